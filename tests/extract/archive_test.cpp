/*
 * Tests extract::unpack_archive, which reads a container of records (offset, size, optional name)
 * and writes each entry under a folder as an index, a name and an extension. It recurses into
 * nested containers and decompresses LZ entries whose record and header sizes agree. It stops with
 * a Damaged error on a broken table or an exhausted ArchiveBudget. Archives come from
 * support::ArchiveBuilder and are then patched with put_u32 at known record positions. The unpack
 * helper runs them into a MemorySink and reduces the outcome to "ok" or the error text. Other
 * tests write into a real TestFolder, or count with a CountingSink.
 */
#include "extract/archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/archive.h"
#include "support/cartridge.h"
#include "support/lz.h"
#include "support/test_folder.h"

namespace {

using support::ArchiveBuilder;
using support::bytes_of;
using support::MemorySink;
using util::Bytes;

// Lays the magic over the start of a pattern seeded by the size, so that archive_extension can
// recognise the entry's type.
Bytes with_magic(std::string_view magic, std::size_t size = 32) {
  Bytes b = support::pattern(size, static_cast<std::uint32_t>(size));
  std::copy(magic.begin(), magic.end(), b.begin());
  return b;
}

// Unpacks into memory under "out"; returns the failure text or "ok".
struct Unpacked {
  MemorySink sink;
  std::uint64_t count = 0;
  std::string result;
};
// The default budget is the full kMaxArchiveOutput; tests of the limits pass a smaller one.
Unpacked unpack(const Bytes& archive, std::uint64_t budget = extract::kMaxArchiveOutput) {
  Unpacked u;
  extract::ArchiveBudget b{budget};
  auto r = extract::unpack_archive(archive, "out", u.count, u.sink, b);
  u.result = r ? "ok" : r.error().text;
  if (!r) {
    // Every failure that goes through this helper is expected to be of kind Damaged.
    EXPECT_EQ(r.error().kind, extract::ExtractError::Kind::Damaged);
  }
  return u;
}

TEST(Archive, EmptyContainerIsAnEmptyFolder) {
  support::TestFolder tmp;
  Bytes empty = ArchiveBuilder{}.build();
  std::uint64_t count = 0;
  // The missing parents a/b/c are created even when the container has no records.
  ASSERT_TRUE(extract::unpack_archive(empty, tmp / "a/b/c", count));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "a/b/c"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "a/b/c"));
  EXPECT_EQ(count, 0u);
}

TEST(Archive, WritesEntriesByIndexNameAndContent) {
  support::TestFolder tmp;
  ArchiveBuilder a;
  // The name keeps only the part after the last backslash or slash. A duplicate name is kept apart
  // by its index prefix. A name with nothing after its last separator, or an empty name, leaves
  // only the index. An extension from the magic is added unless the name already has it: RGCN
  // keeps "x.NCGR", while RLCN makes "x.NCGR.nclr".
  a.add("a\\b\\x.NCGR", with_magic("RGCN"))
      .add("a\\b\\x.NCGR", with_magic("RLCN"))
      .add("dir/sub/", with_magic("RNFN"))
      .add("plain.dat", bytes_of("hi"))
      .add("", with_magic("0XTB"));
  // The counter starts at 5 and the five entries bring it to 10.
  std::uint64_t count = 5;
  ASSERT_TRUE(extract::unpack_archive(a.build(), tmp / "arc", count));
  EXPECT_EQ(count, 10u);  // the counter is added to, not reset
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tmp / "arc")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0000_x.NCGR", "0001_x.NCGR.nclr", "0002.nftr", "0003_plain.dat.bin",
                                             "0004.nsbtx"}));
  EXPECT_EQ(util::read_file(tmp / "arc/0003_plain.dat.bin"), bytes_of("hi"));
}

TEST(Archive, RecordsWithoutNameField) {
  // name_field = 0 makes the builder write 12-byte records with no name, so entries are named by
  // index alone.
  for (std::uint32_t first_data : {12u, 8u}) {
    ArchiveBuilder a;
    a.name_field = 0;
    a.add("ignored", bytes_of("xyz")).add("ignored", with_magic("RGCN"));
    Bytes arc = a.build();
    if (first_data != 12) {
      // A first data offset of 12 or less still means 12-byte records (record 0 then reads
      // one byte of the header).
      support::put_u32(arc, 12, first_data);
      // Record 0's size becomes 1, so entry 0 is a single byte read from the header area.
      support::put_u32(arc, 16, 1);
    }
    auto u = unpack(arc);
    ASSERT_EQ(u.result, "ok");
    EXPECT_EQ(u.sink.names(), (std::vector<std::string>{"out/0000.bin", "out/0001.ncgr"}));
  }
}

TEST(Archive, EveryExtensionOfTheTable) {
  const std::pair<const char*, const char*> table[] = {
      {"0ACB", "nsbca"}, {"0AMB", "nsbma"}, {"0APB", "nsbtp"}, {"0CVB", "nsbva"}, {"0DMB", "nsbmd"},
      {"0TAB", "nsbta"}, {"0XTB", "nsbtx"}, {"RCMN", "nmcr"},  {"RCSN", "nscr"},  {"RECN", "ncer"},
      {"RGCN", "ncgr"},  {"RLCN", "nclr"},  {"RNAN", "nanr"},  {"RNFN", "nftr"},  {"SBIN", "sbin"},
      {"TERM", "term"},  {"BMD0", "bin"},   {"BTX0", "bin"},   {"rgcn", "bin"},
  };
  // Only the exact four bytes in the table count: lowercase "rgcn" and other magics fall back to
  // "bin".
  for (auto [magic, ext] : table) EXPECT_EQ(extract::archive_extension(bytes_of(magic)), ext) << magic;
  EXPECT_EQ(extract::archive_extension(bytes_of("RGC")), "bin");
  // Data shorter than four bytes, including empty data, also gets "bin".
  EXPECT_EQ(extract::archive_extension({}), "bin");
}

TEST(Archive, LzEntriesAreDecompressedWhenRecordAndHeaderAgree) {
  // The run of 7s gives the compressors something to shrink, so the packed and plain forms differ.
  Bytes plain = with_magic("RCSN", 3000);
  std::fill(plain.begin() + 100, plain.begin() + 2000, 7);
  Bytes lz10 = support::encode_lz10(plain);
  Bytes broken = lz10;
  broken.resize(broken.size() / 2);
  ArchiveBuilder a;
  a.add_lz10("a", plain).add_lz11("b", plain);
  // The third field is the unpacked size the record states. Each of the following records breaks
  // one condition, so it is written exactly as stored.
  a.records.push_back({"zero", lz10, 0});                                          // unpacked size 0
  a.records.push_back({"other", lz10, 2999});                                      // sizes disagree
  a.records.push_back({"broken", broken, 3000});                                   // decoding fails
  a.records.push_back({"typed", Bytes{0x12, 0xB8, 0x0B, 0, 1, 2, 3}, 3000});      // another type
  a.records.push_back({"tiny", Bytes{0x10, 3, 0}, 3});                             // under 4 bytes
  auto u = unpack(a.build());
  ASSERT_EQ(u.result, "ok");
  ASSERT_EQ(u.sink.files.size(), 7u);
  // Only the first two entries are decompressed; the "RCSN" magic of the plain bytes gives them
  // the nscr extension.
  EXPECT_EQ(u.sink.files[0], std::pair(std::string("out/0000_a.nscr"), plain));
  EXPECT_EQ(u.sink.files[1], std::pair(std::string("out/0001_b.nscr"), plain));
  EXPECT_EQ(u.sink.files[2].second, lz10);
  EXPECT_EQ(u.sink.files[3].second, lz10);
  EXPECT_EQ(u.sink.files[4].second, broken);
  // The raw compressed bytes carry no known magic, so the broken entry falls back to ".bin".
  EXPECT_EQ(u.sink.files[4].first, "out/0004_broken.bin");
  EXPECT_EQ(u.sink.files[5].second, (Bytes{0x12, 0xB8, 0x0B, 0, 1, 2, 3}));
  EXPECT_EQ(u.count, 7u);
}

TEST(Archive, NestedContainersBecomeFolders) {
  ArchiveBuilder inner;
  inner.add("deep.ncgr", with_magic("RGCN")).add("", bytes_of("x"));
  ArchiveBuilder middle;
  // The name "in\\ner" keeps only "ner", which becomes the nested container's folder name.
  middle.add("one", bytes_of("1")).add_lz10("in\\ner", inner.build());
  Bytes empty13 = ArchiveBuilder{}.build();
  empty13.push_back(0);
  Bytes just12 = ArchiveBuilder{}.build();
  // A bare 12-byte empty container is written as the file 0002_f.bin, while the 13-byte one
  // becomes the empty folder 0001_e.
  ASSERT_EQ(just12.size(), 12u);
  ArchiveBuilder outer;
  outer.add("m", middle.build()).add("e", empty13).add("f", just12);
  auto u = unpack(outer.build());
  ASSERT_EQ(u.result, "ok");
  EXPECT_EQ(u.sink.names(), (std::vector<std::string>{"out/0000_m/0000_one.bin", "out/0000_m/0001_ner/0000_deep.ncgr",
                                                      "out/0000_m/0001_ner/0001.bin", "out/0002_f.bin"}));
  // Folders are made in the order they are reached, and an empty container still gets its folder.
  EXPECT_EQ(u.sink.folders, (std::vector<std::string>{"out", "out/0000_m", "out/0000_m/0001_ner", "out/0001_e"}));
  EXPECT_EQ(u.count, 4u);  // containers themselves are not counted
}

TEST(Archive, DamagedTables) {
  ArchiveBuilder two;
  two.add("a", bytes_of("aaaa")).add("b", bytes_of("bbbb"));
  Bytes good = two.build();

  ArchiveBuilder unnamed;
  unnamed.name_field = 0;
  unnamed.add("", bytes_of("aaaa")).add("", bytes_of("bbbb"));
  Bytes cut_table = unnamed.build();
  support::put_u32(cut_table, 12, 0);  // record 0 takes the magic; a data offset of 0 keeps 12-byte records
  cut_table.resize(12 + 12 + 5);       // record 1's fixed bytes are cut
  Bytes past_end = good;
  // With the default name field a record is 32 bytes, so record 1 starts at 12 + 32 and its size
  // word is 4 bytes later. A size of 5 reaches one byte past the end.
  support::put_u32(past_end, 12 + 32 + 4, 5);  // record 1: stored size one past the end
  Bytes wraps = good;
  // 0xFFFFFFF0 + 0x20 = 0x100000010, which wraps to 0x10 in 32 bits; the entry must still be
  // rejected.
  support::put_u32(wraps, 12 + 32, 0xFFFFFFF0);  // offset + size wraps in 32 bits
  support::put_u32(wraps, 12 + 32 + 4, 0x20);
  // Five bytes cannot hold the 12-byte header.
  Bytes count_cut = bytes_of("\x18\x56\x01\x00\x02");
  Bytes short_with_entries = good;
  // At 14 bytes the header still claims entries, but the record table is cut.
  short_with_entries.resize(14);
  Bytes first_data_past_end = ArchiveBuilder{}.add("a", {}).build();
  support::put_u32(first_data_past_end, 12, 200);  // its name field would reach offset 200 too
  first_data_past_end.resize(64);
  struct Case {
    const char* what;
    Bytes data;
    const char* result;
    std::size_t written;
  } cases[] = {
      {"record table cut", cut_table, "archive record table", 1},
      {"entry past the end", past_end, "archive entry outside its archive", 1},
      {"offset near 4 GiB", wraps, "archive entry outside its archive", 1},
      {"count cut off", count_cut, "archive record table", 0},
      {"entries but under 16 bytes", short_with_entries, "archive record table", 0},
      {"first data offset past the end", first_data_past_end, "archive entry outside its archive", 0},
  };
  // written is how many entries were finished before the failure, and the counter must agree with
  // it.
  for (const auto& c : cases) {
    auto u = unpack(c.data);
    EXPECT_EQ(u.result, c.result) << c.what;
    EXPECT_EQ(u.sink.files.size(), c.written) << c.what;
    EXPECT_EQ(u.count, c.written) << c.what;
  }
}

TEST(Archive, FilesWrittenBeforeAFailureStay) {
  support::TestFolder tmp;
  ArchiveBuilder two;
  two.add("a", bytes_of("aaaa")).add("b", bytes_of("bbbb"));
  Bytes bad = two.build();
  // Record 1 gets a size of 0x7FFFFFFF, far past the archive's end.
  support::put_u32(bad, 12 + 32 + 4, 0x7FFFFFFF);
  std::uint64_t count = 0;
  auto r = extract::unpack_archive(bad, tmp / "x", count);
  ASSERT_FALSE(r);
  EXPECT_EQ(extract::format_error(r.error()), "the ROM looks damaged (archive entry outside its archive)");
  // The entry written before the failure stays on disk, and the counter reflects it.
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "x/0000_a.bin"));
  EXPECT_EQ(count, 1u);
}

TEST(Archive, NamesNeverLeaveTheFolder) {
  ArchiveBuilder a;
  a.name_field = 12;
  // A 12-byte name field leaves no room for a terminator, so "twelve_chars" fills it exactly.
  a.add("..", bytes_of("1")).add(".", bytes_of("2")).add("x/..", bytes_of("3")).add("/", bytes_of("4"));
  a.add(std::string("ab\0cd", 5), bytes_of("5")).add("\xE9t\xE9.bin", bytes_of("6")).add("twelve_chars", bytes_of("7"));
  auto u = unpack(a.build());
  ASSERT_EQ(u.result, "ok");
  // Dot names become "...bin" or "..bin" after the index prefix, so none is a bare "." or ".."
  // component. The NUL cuts "ab\0cd" to "ab", and the single bytes 0xE9 come out as UTF-8 C3 A9.
  EXPECT_EQ(u.sink.names(), (std::vector<std::string>{"out/0000_...bin", "out/0001_..bin", "out/0002_...bin",
                                                      "out/0003.bin", "out/0004_ab.bin", "out/0005_\xC3\xA9t\xC3\xA9.bin",
                                                      "out/0006_twelve_chars.bin"}));
  for (const auto& f : u.sink.files) EXPECT_TRUE(util::safe_relative_path(f.first)) << f.first;
}

// Wraps one leaf entry in the given number of containers.
Bytes nest(unsigned levels) {
  Bytes arc = ArchiveBuilder{}.add("leaf", bytes_of("x")).build();
  for (unsigned i = 0; i < levels; ++i) arc = ArchiveBuilder{}.add("n", arc).build();
  return arc;
}

TEST(Archive, NestingAndSizeAreBounded) {
  auto ok = unpack(nest(extract::kMaxArchiveDepth));
  EXPECT_EQ(ok.result, "ok");
  // Only the leaf file counts; the containers around it add nothing.
  EXPECT_EQ(ok.count, 1u);
  EXPECT_EQ(unpack(nest(extract::kMaxArchiveDepth + 1)).result, "archives nested too deep");

  // Three records share one LZ11 entry that expands 64 KiB each: the budget stops the third.
  Bytes big(65536, 0x42);
  ArchiveBuilder a;
  a.add_lz11("a", big);
  // The copies point at the same stored bytes, so one stored entry yields three 64 KiB outputs.
  a.records.push_back(a.records[0]);
  a.records.push_back(a.records[0]);
  // The top folder costs kMinEntryCost, so the budget is that cost plus the bytes. One byte short
  // stops the third entry after two have been written.
  const std::uint64_t folder = extract::kMinEntryCost;
  auto u = unpack(a.build(), folder + 3 * 65536 - 1);
  EXPECT_EQ(u.result, "archive contents too large");
  EXPECT_EQ(u.count, 2u);
  EXPECT_EQ(unpack(a.build(), folder + 3 * 65536).result, "ok");
}

// Counts what an unpacking would make, keeping nothing.
struct CountingSink : extract::ArchiveSink {
  std::uint64_t files = 0, folders = 0;
  extract::ExtractResult<void> make_folder(const std::filesystem::path&) override {
    ++folders;
    return {};
  }
  extract::ExtractResult<void> write_file(const std::filesystem::path&, util::ByteView) override {
    ++files;
    return {};
  }
};

// A container of n unnamed records that all point at the same bytes.
Bytes shared_records(const Bytes& entry, std::uint32_t n) {
  // A 12-byte header plus 12-byte records, with the data placed right after the table, which is
  // where every record's offset points.
  Bytes a(12 + 12 * n, 0);
  support::put_u32(a, 0, extract::kArchiveMagic);
  // The record count is written as a little-endian 16-bit value at bytes 4 and 5.
  a[4] = static_cast<std::uint8_t>(n);
  a[5] = static_cast<std::uint8_t>(n >> 8);
  for (std::uint32_t i = 0; i < n; ++i) {
    support::put_u32(a, 12 + 12 * i, static_cast<std::uint32_t>(a.size()));
    support::put_u32(a, 16 + 12 * i, static_cast<std::uint32_t>(entry.size()));
  }
  a.insert(a.end(), entry.begin(), entry.end());
  return a;
}

TEST(Archive, EmptyEntriesAndFoldersCostTheirMinimum) {
  // Six levels of 16 records sharing one nested container: about 1.3 KB that would make 16^6
  // (16.7 million) empty files.
  Bytes bomb = shared_records({}, 16);
  for (int level = 0; level < 5; ++level) bomb = shared_records(bomb, 16);
  ASSERT_LT(bomb.size(), 1500u);
  CountingSink sink;
  extract::ArchiveBudget budget;
  std::uint64_t count = 0;
  auto r = extract::unpack_archive(bomb, "out", count, sink, budget);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), extract::ExtractError::damaged("archive contents too large"));
  EXPECT_LE(sink.files, extract::kMaxArchiveFiles);
  // Every file and folder is charged at least kMinEntryCost, so the bytes budget caps how many can
  // be made even when all are empty.
  EXPECT_LE((sink.files + sink.folders) * extract::kMinEntryCost, extract::kMaxArchiveOutput);
  EXPECT_EQ(count, sink.files);

  // Caps on their own, with bytes to spare.
  for (auto [files, folders] : {std::pair<std::uint64_t, std::uint64_t>{100, 1000}, {1000, 3}}) {
    CountingSink small;
    // The bytes budget is unlimited, so whichever of the file and folder caps is reached first has
    // to end the run.
    extract::ArchiveBudget capped{~0ull, files, folders};
    std::uint64_t n = 0;
    EXPECT_FALSE(extract::unpack_archive(bomb, "out", n, small, capped));
    EXPECT_LE(small.files, files);
    EXPECT_LE(small.folders, folders);
    EXPECT_TRUE(small.files == files || small.folders == folders);
  }
}

TEST(Archive, FolderThatCannotBeMadeIsAnIoError) {
  support::TestFolder tmp;
  ASSERT_TRUE(util::write_file(tmp / "file", bytes_of("x")));
  std::uint64_t count = 0;
  // The parent path is a regular file, so making the folder fails. The error kind is Io rather
  // than Damaged.
  auto r = extract::unpack_archive(ArchiveBuilder{}.add("a", bytes_of("1")).build(), tmp / "file/sub", count);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, extract::ExtractError::Kind::Io);
}

}  // namespace
