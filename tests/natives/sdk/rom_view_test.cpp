/*
 * Each test builds a small extracted card in a temporary folder, sometimes with a "patch" folder
 * beside it, and opens it with sdk::open_rom_view. It then checks the view's region list, where
 * the replacement area starts, and the bytes that read_rom and read_rom_into return. TD_NO_PATCH
 * is set or cleared through a scoped EnvVar before each open, so every case picks whether patch
 * files are used. Across the tests, unmapped, missing, short or unreadable parts read as zeros,
 * and patched files and the rewritten table are held in memory.
 */
#include "natives/sdk/rom_view.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/env_var.h"
#include "support/named_pipe.h"
#include "support/test_folder.h"

namespace {

using support::Bytes;
using support::ContentFolder;
using support::pattern;

// TD_NO_PATCH for one test: a value sets it, none clears it.
support::EnvVar no_patch(std::optional<std::string> value) { return support::EnvVar("TD_NO_PATCH", std::move(value)); }

// Keeps the view's own region order, so a comparison also checks that regions are sorted by start.
std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_of(const sdk::RomView& view) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const auto& r : view.regions) out.emplace_back(r.start, r.end);
  return out;
}

// A region whose source holds shared bytes was built in memory, as replacements and a rewritten
// table are; any other source is read from a file in the content folder.
bool in_memory(const sdk::RomRegion& r) { return std::holds_alternative<std::shared_ptr<const Bytes>>(r.source); }

// The caller keeps at + n within b; nothing here checks it.
Bytes slice(const Bytes& b, std::size_t at, std::size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

// Three files with a gap before the last; "c" ends the card at 0x1234500.
ContentFolder far_card() {
  // small_card packs these at 0x400 (a to 0x440, b to 0x460), and c is then moved far out to
  // 0x1234400, so the card ends at 0x1234500 and the replacement area lands well above every file.
  auto c = support::small_card({{"a.bin", pattern(0x40, 1)}, {"dir/b.bin", pattern(0x20, 2)}, {"c.bin", pattern(0x100, 3)}});
  c.files[2].start = 0x1234400;
  // Without this the table written to fs/fat.bin would still name c's packed offset and disagree
  // with the moved file.
  c.update_allocation_table();
  return c;
}

TEST(RomView, WithoutThePatchTheCardIsAsExtracted) {
  // b's odd size 0x21 ends at 0x461, which pushes c up to the next 4-byte boundary, 0x464, and
  // shows the layout is read back rather than assumed.
  auto card = support::small_card({{"a.bin", pattern(0x40, 1)}, {"dir/b.bin", pattern(0x21, 2)}, {"c.bin", pattern(0x80, 3)}});
  struct Case {
    const char* what;
    const char* env_value;  // TD_NO_PATCH, or none
    bool patch_folder;
  } cases[] = {
      {"TD_NO_PATCH set", "1", true},
      {"TD_NO_PATCH set but empty", "", true},
      {"no patch folder", nullptr, false},
  };
  // Each case gets a fresh folder and its own environment value, so no case can see another's
  // patch folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::TestFolder dir;
    card.write(dir / "content");
    if (c.patch_folder) support::write_patch(dir / "patch", {{"a.bin", pattern(0x300, 9)}});
    // The EnvVar is kept in a named local so TD_NO_PATCH stays set through open_rom_view; a null
    // env_value becomes nullopt, which clears the variable.
    auto env = no_patch(c.env_value ? std::optional<std::string>(c.env_value) : std::nullopt);
    auto view = sdk::open_rom_view(dir / "content");
    using R = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // Header 0..0x200, then a table of three 8-byte entries at 0x200..0x218, then the files as the
    // card lays them out.
    EXPECT_EQ(ranges_of(view), (R{{0, 0x200}, {0x200, 0x218}, {0x400, 0x440}, {0x440, 0x461}, {0x464, 0x4E4}}));
    for (const auto& r : view.regions) EXPECT_FALSE(in_memory(r));
    EXPECT_TRUE(view.replaced_paths.empty());
    EXPECT_EQ(view.replacement_area_start, sdk::kNoReplacementArea);
    // Reading to 0x600 runs past c's end at 0x4E4, so the tail also checks that unmapped bytes
    // come back as zeros.
    EXPECT_EQ(sdk::read_rom(view, 0, 0x600), card.card_bytes(0x600));
    EXPECT_EQ(sdk::read_rom(view, 0x200, 0x18), card.allocation_table());
  }
}

TEST(RomView, ReplacementsGoAfterTheCardAndTheTableIsRewritten) {
  support::TestFolder dir;
  auto card = far_card();
  card.write(dir / "content");
  Bytes new_a = pattern(0x300, 7), new_c = pattern(0x10, 8);
  // The patch lists c before a, and unknown.bin names no card file.
  support::write_patch(dir / "patch", {{"c.bin", new_c}, {"a.bin", new_a}, {"unknown.bin", pattern(4, 1)}});
  // Clearing TD_NO_PATCH is what lets the patch folder be used.
  auto env = no_patch(std::nullopt);
  auto view = sdk::open_rom_view(dir / "content");

  // The numbers here each land on the next 0x200 boundary: the card end 0x1234500 rounds up to
  // 0x1234600 for a, and a's end at 0x1234900 rounds up to 0x1234A00 for c.
  EXPECT_EQ(view.replacement_area_start, 0x1234600u);
  // unknown.bin is dropped, and a comes before c even though the patch named c first.
  EXPECT_EQ(view.replaced_paths, (std::vector<std::string>{"a.bin", "c.bin"}));  // index order
  // The patch folder sits beside the content folder, also when its path ends in a separator.
  EXPECT_EQ(sdk::open_rom_view(dir / "content" / "").replaced_paths, view.replaced_paths);
  // The rewritten table, served in place of fs/fat.bin: a at 0x1234600, c at 0x1234A00.
  Bytes table = sdk::read_rom(view, 0x200, 0x18);
  EXPECT_EQ(support::get_u32(table, 0), 0x1234600u);
  EXPECT_EQ(support::get_u32(table, 4), 0x1234900u);
  EXPECT_EQ(slice(table, 8, 8), slice(card.allocation_table(), 8, 8));  // b untouched
  EXPECT_EQ(support::get_u32(table, 16), 0x1234A00u);
  // c's new end is its start 0x1234A00 plus the replacement's 0x10 bytes.
  EXPECT_EQ(support::get_u32(table, 20), 0x1234A10u);

  EXPECT_EQ(sdk::read_rom(view, 0x1234600, 0x300), new_a);
  EXPECT_EQ(sdk::read_rom(view, 0x1234A00, 0x10), new_c);
  EXPECT_EQ(sdk::read_rom(view, 0x1234900, 0x100), Bytes(0x100, 0));  // padding between them
  // The replaced files' regions were removed, so reading where a and c used to be finds nothing
  // mapped there.
  EXPECT_EQ(sdk::read_rom(view, 0x400, 0x40), Bytes(0x40, 0));        // old places are unmapped
  EXPECT_EQ(sdk::read_rom(view, 0x1234400, 0x100), Bytes(0x100, 0));
  EXPECT_EQ(sdk::read_rom(view, 0x440, 0x20), card.files[1].bytes);
  // The header region is still served from the card file.
  EXPECT_EQ(sdk::read_rom(view, 0, 0x200), card.regions[0].bytes);

  // Regions stay sorted by start, the replacements and the table held in memory.
  for (std::size_t i = 1; i < view.regions.size(); ++i) EXPECT_LE(view.regions[i - 1].start, view.regions[i].start);
  // Three in memory: the rewritten table and the two replacement files.
  std::size_t held = std::count_if(view.regions.begin(), view.regions.end(), in_memory);
  EXPECT_EQ(held, 3u);
}

TEST(RomView, ReplacementPastTheTableIsIgnored) {
  support::TestFolder dir;
  auto card = support::small_card({{"a.bin", pattern(0x40, 1)}});
  // Its id, 99, is past the table's single entry, so the patch has no table slot to rewrite for
  // it.
  card.files.push_back({99, "late.bin", 0x800, pattern(0x10, 2)});  // id beyond the 1-entry table
  card.write(dir / "content");
  support::write_patch(dir / "patch", {{"late.bin", pattern(0x30, 5)}});
  auto env = no_patch(std::nullopt);
  auto view = sdk::open_rom_view(dir / "content");
  EXPECT_TRUE(view.replaced_paths.empty());
  // late.bin ends at 0x810, which rounds up to 0xA00.
  EXPECT_EQ(view.replacement_area_start, 0xA00u);  // the area was laid out, nothing placed in it
  EXPECT_EQ(sdk::read_rom(view, 0x800, 0x10), card.files[1].bytes);
  EXPECT_EQ(sdk::read_rom(view, 0xA00, 0x30), Bytes(0x30, 0));
  // Nothing was replaced, so the table is still read from the file and no region is built in
  // memory.
  for (const auto& r : view.regions) EXPECT_FALSE(in_memory(r));  // fs/fat.bin still serves the table
}

TEST(RomView, ReplacingAnEmptyFileKeepsTheFileThatSharesItsStart) {
  support::TestFolder dir;
  auto card = support::small_card({{"empty.bin", {}}, {"next.bin", pattern(0x40, 4)}});
  // This check is what the test depends on: small_card gives a zero-length file the same start as
  // the file after it.
  ASSERT_EQ(card.files[0].start, card.files[1].start);
  card.write(dir / "content");
  Bytes translated = pattern(0x12, 6);
  support::write_patch(dir / "patch", {{"empty.bin", translated}});
  auto env = no_patch(std::nullopt);
  auto view = sdk::open_rom_view(dir / "content");
  EXPECT_EQ(view.replaced_paths, (std::vector<std::string>{"empty.bin"}));
  // Removing the empty file's region must not take next.bin's region with it, even though both
  // begin at the same offset.
  EXPECT_EQ(sdk::read_rom(view, card.files[1].start, 0x40), card.files[1].bytes);
  EXPECT_EQ(sdk::read_rom(view, view.replacement_area_start, 0x12), translated);
}

// With TD_NO_PATCH set the view keeps the card layout, where empty.bin and next.bin both start at
// 0x400.
TEST(RomView, RemoveRegionAtRemovesEveryRegionWithThatStart) {
  support::TestFolder dir;
  auto card = support::small_card({{"empty.bin", {}}, {"next.bin", pattern(0x40, 4)}, {"last.bin", pattern(8, 5)}});
  card.write(dir / "content");
  auto env = no_patch("1");
  auto view = sdk::open_rom_view(dir / "content");
  // Both regions starting at 0x400 go, the empty one and next.bin's; last.bin's region from 0x440
  // to 0x448 stays.
  sdk::remove_region_at(view, 0x400);
  using R = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(ranges_of(view), (R{{0, 0x200}, {0x200, 0x218}, {0x440, 0x448}}));
  EXPECT_EQ(sdk::read_rom(view, 0x400, 0x40), Bytes(0x40, 0));
}

// Reference for any read: the card's bytes where the range stays below 2^32, zeros where it wraps.
Bytes expected_read(const Bytes& card, std::uint32_t offset, std::uint32_t length) {
  // The output starts as zeros, so any byte the card does not cover stays zero.
  Bytes out(length, 0);
  // If the end passes 2^32 the whole read is zeros; for example 0xFFFFFFF0 + 0x420 is 0x100000410.
  // A read ending exactly at 2^32 goes on into the loop.
  if (std::uint64_t{offset} + length > 0x100000000) return out;
  // The index is 64-bit, so offset + i is computed in 64 bits and cannot wrap back to the low
  // addresses.
  for (std::uint64_t i = 0; i < length; ++i)
    if (offset + i < card.size()) out[i] = card[offset + i];
  return out;
}

TEST(RomView, ReadsAcrossRegionsGapsAndEnds) {
  support::TestFolder dir;
  auto card = support::small_card({{"a.bin", pattern(0x41, 1)}, {"b.bin", pattern(0x20, 2)}, {"c.bin", pattern(0x30, 3)}});
  card.files[2].start = 0x500;  // a gap from 0x468 to 0x500
  card.update_allocation_table();
  card.write(dir / "content");
  auto env = no_patch("1");
  auto view = sdk::open_rom_view(dir / "content");
  // The card's bytes up to 0x600 are the reference that every case below is compared against.
  const Bytes whole = card.card_bytes(0x600);
  struct Case {
    const char* what;
    std::uint32_t offset, length;
  } cases[] = {
      {"whole card and beyond", 0, 0x600},
      {"end of a into start of b", 0x430, 0x20},
      {"end of b, the gap, start of c", 0x460, 0xB0},
      {"inside the gap", 0x470, 0x10},
      {"header into table", 0x1F0, 0x20},
      {"zero length", 0x410, 0},
      {"wholly past the last region", 0x530, 0x40},
      {"far past the card", 0x80000000, 0x10},
      {"last bytes of the space", 0xFFFFFFF0, 0x10},
      {"wrapping past 0xFFFFFFFF", 0xFFFFFFF0, 0x420},
      {"wrapping from the top", 0xFFFFFFFF, 0x2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes got = sdk::read_rom(view, c.offset, c.length);
    EXPECT_EQ(got, expected_read(whole, c.offset, c.length));
  }
  // This checks the wrapping read directly, so the rule holds even if expected_read changed.
  EXPECT_EQ(sdk::read_rom(view, 0xFFFFFFF0, 0x420), Bytes(0x420, 0));
}

TEST(RomView, FilledSpansMatchWholeReadsPieceByPiece) {
  support::TestFolder dir;
  auto card = support::small_card({{"a.bin", pattern(0x1001, 1)}, {"b.bin", pattern(0x777, 2)}});
  card.write(dir / "content");
  support::write_patch(dir / "patch", {{"a.bin", pattern(0x903, 3)}});
  auto env = no_patch(std::nullopt);
  auto view = sdk::open_rom_view(dir / "content");
  // The whole read includes the relocated a, so the pieces below must also reach into the
  // in-memory replacement.
  const Bytes whole = sdk::read_rom(view, 0, 0x3000);
  // Pieces of an awkward size, written over a dirty buffer: every byte must be set.
  Bytes pieces;
  std::vector<std::uint8_t> buffer(0x155);
  // 0x155 does not divide 0x3000, so pieces cross region edges at many points; the last piece
  // starts at 0x2FF4 and is only 0xC bytes long.
  for (std::uint32_t at = 0; at < 0x3000; at += 0x155) {
    // The buffer is refilled with 0xCC before each piece, so any byte that read_rom_into leaves
    // unset shows up as a mismatch.
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xCC});
    // The span is cut to the bytes left before 0x3000, so the last read is the 0xC-byte tail.
    std::span<std::uint8_t> part(buffer.data(), std::min<std::size_t>(buffer.size(), 0x3000 - at));
    sdk::read_rom_into(view, at, part);
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(slice(whole, view.replacement_area_start, 0x903), pattern(0x903, 3));
}

TEST(RomView, MissingAndShortFilesReadAsZeros) {
  support::TestFolder dir;
  auto card = support::small_card({{"a.bin", pattern(0x40, 1)}, {"b.bin", pattern(0x40, 2)}});
  // The region claims 0x100 bytes at 0x1000, but its file holds only 0x80.
  card.regions.push_back({"arm9.bin", 0x1000, 0x100, pattern(0x80, 3)});  // the ROM was cut short
  card.write(dir / "content");
  // b.bin's region stays in the view, but its file is gone.
  std::filesystem::remove(dir / "content/fs/b.bin");
  auto env = no_patch("1");
  auto view = sdk::open_rom_view(dir / "content");
  EXPECT_EQ(sdk::read_rom(view, 0x440, 0x40), Bytes(0x40, 0));
  Bytes arm9 = sdk::read_rom(view, 0x1000, 0x100);
  EXPECT_EQ(slice(arm9, 0, 0x80), pattern(0x80, 3));
  EXPECT_EQ(slice(arm9, 0x80, 0x80), Bytes(0x80, 0));
  // a still reads normally next to the missing b.
  EXPECT_EQ(sdk::read_rom(view, 0x400, 0x40), pattern(0x40, 1));
}

// A named pipe where a card file belongs reads as a missing file does, without waiting for a writer
// (the card reads run on the machine thread, in the middle of the game's frame).
TEST(RomView, ANamedPipeAmongTheCardFilesReadsAsZeros) {
  support::TestFolder dir;
  auto card = support::small_card({{"a.bin", pattern(0x40, 1)}, {"b.bin", pattern(0x40, 2)}});
  card.write(dir / "content");
  const std::filesystem::path pipe = dir / "content/fs/b.bin";
  std::filesystem::remove(pipe);
  // The pipe takes the exact path of b.bin, so b's region now points at a FIFO with no writer.
  ASSERT_TRUE(support::make_pipe(pipe));
  auto env = no_patch("1");
  const auto view = sdk::open_rom_view(dir / "content");
  Bytes read;
  // ends_without_a_writer runs the read while watching the pipe, and the test fails if the read
  // waits for a writer on it.
  ASSERT_TRUE(support::ends_without_a_writer([&] { read = sdk::read_rom(view, 0x400, 0x80); }, {pipe}));
  EXPECT_EQ(slice(read, 0, 0x40), pattern(0x40, 1));
  EXPECT_EQ(slice(read, 0x40, 0x40), Bytes(0x40, 0));
}

// Broken or odd rom and index JSON must still give a usable view, with fewer or empty regions
// instead of a failure.
TEST(RomView, MalformedListsGiveFewerRegions) {
  struct Case {
    const char* what;
    std::string rom_json, index_json;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  } cases[] = {
      {"neither parses", "{", "[", {}},
      {"wrong top-level types", "[]", "{}", {}},
      {"odd members and elements",
       R"({"header.bin":[0,512],"fat.bin":"x","signature.bin":[],"arm9.bin":[-5,1.5]})",
       R"([[0,"a.bin",1024,1088],5,[],[1,7,1100,1200],[2,"b.bin","x",2048]])",
       {{0, 0}, {0, 0x200}, {0, 0}, {0, 0x800}, {0x400, 0x440}}},
      {"offsets cut to 32 bits", R"({"header.bin":[4294967808,16]})", R"([[0,"a.bin",4294968320,4294968336]])",
       {{0x200, 0x210}, {0x400, 0x410}}},
      {"names that would leave the folder",
       R"({"../content/fs/a.bin":[0,64],"":[0,1],"header.bin":[0,512]})",
       R"([[0,"../fs/a.bin",1024,1088],[1,"/etc/hostname",0,16],[2,"a//b",0,4],[3,"a.bin",1024,1088]])",
       {{0, 0x200}, {0x400, 0x440}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::TestFolder dir;
    auto card = support::small_card({{"a.bin", pattern(0x40, 1)}});
    card.rom_json = c.rom_json;
    card.index_json = c.index_json;
    card.write(dir / "content");
    auto env = no_patch(std::nullopt);
    auto view = sdk::open_rom_view(dir / "content");
    // Expected ranges are given in the view's own region order.
    EXPECT_EQ(ranges_of(view), c.ranges);
    // None of these cases yields a "fat.bin" region, so no replacement area is laid out, even
    // though the patch is allowed.
    EXPECT_EQ(view.replacement_area_start, sdk::kNoReplacementArea);  // no "fat.bin" region
    (void)sdk::read_rom(view, 0, 0x500);
  }
}

}  // namespace
