/*
 * Each test builds a translation file with TranslationBuilder and runs patchfile::apply over a
 * content folder in a temporary root. The builder lists each output file with an optional
 * reference file, its copy and literal operations and its expected bytes. The Patchfile fixture
 * records progress calls, and its tests check the rebuilt "patch" folder, the "patch.partial"
 * staging folder and the error text. support::FileFaults makes chosen renames, syncs or removes
 * fail, to show that a failed swap leaves the old folder whole and keeps the player's entries. The
 * other tests cover expand_reference's walk through archives, LZ entries and scrambled scripts,
 * parse_header, read_leb128, and the order in which apply reports errors.
 */
#include "patchfile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "extract/lz.h"
#include "extract/rom.h"
#include "script.h"
#include "support/archive.h"
#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/file_fault.h"
#include "support/lz.h"
#include "support/test_folder.h"
#include "support/translation.h"

namespace {

namespace fs = std::filesystem;
using support::copy_op;
using support::join;
using support::literal_op;
using support::TranslationBuilder;
using util::Bytes;

Bytes text(std::string_view s) { return support::bytes_of(s); }

Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
  // The iterator offsets are cast to a signed type; the caller keeps at + n within b.
  return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

// A scrambled script file whose plain text is `plain` (bytes 0-7 are its head).
Bytes scrambled_script(std::string_view magic, const Bytes& plain_body) {
  Bytes plain = text(magic);
  // These four bytes fill out the 8-byte head after the 4-byte magic, so the body starts at byte
  // 8, which the copy offsets below rely on.
  plain.insert(plain.end(), {0x21, 0x5A, 0x93, 0x07});
  plain.insert(plain.end(), plain_body.begin(), plain_body.end());
  return script::descramble(plain);  // the same call scrambles
}

Bytes read(const fs::path& p) {
  // A failed read marks the test failed and returns empty bytes, so the comparison that follows
  // fails instead of the test crashing.
  auto r = util::read_file(p);
  EXPECT_TRUE(r.has_value()) << p;
  return r ? *r : Bytes{};
}

std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    out.insert(fs::relative(e.path(), folder).generic_string() + (e.is_directory() ? "/" : ""));
  return out;
}

class Patchfile : public ::testing::Test {
 protected:
  support::TestFolder root;
  fs::path content = root / "content";
  fs::path patch = root / "patch";
  // One entry per progress call: the stage text, how many files are done, and the total.
  std::vector<std::tuple<std::string, std::size_t, std::size_t>> calls;

  // Only the content folder exists at the start; the patch folder and its staging folder are left
  // for apply to create.
  void SetUp() override { fs::create_directories(content); }
  void put(const std::string& rel, const Bytes& data) { support::write_test_file(content / rel, data); }
  // The staging folder is derived from the patch path, "patch.partial" beside it, which the tests
  // below look for under root.
  util::Status apply(const Bytes& translation) {
    return patchfile::apply(content, translation, patch,
                            [&](std::string_view s, std::size_t done, std::size_t total) {
                              calls.emplace_back(std::string(s), done, total);
                            });
  }
  std::string error_of(const Bytes& translation) {
    auto s = apply(translation);
    // Success is folded into "ok", so a whole table of cases can be checked by comparing strings.
    return s ? "ok" : s.error();
  }
};

TEST_F(Patchfile, RebuildsFilesIntoTheStagedPatchFolder) {
  const Bytes card = support::pattern(300, 7);
  put("fs/data/msg.bin", card);
  const Bytes text_json = text(R"({"proportional": true})");
  // The result takes ranges from the reference: 50 bytes from 10, then the literal, 3 bytes from
  // 0, and the very last byte, 299.
  const Bytes translated = join({slice(card, 10, 50), text("Hello"), slice(card, 0, 3), slice(card, 299, 1)});
  TranslationBuilder t;
  t.add("text.json", std::nullopt, literal_op(text_json), text_json)
      .add("fs/data/msg.bin", "fs/data/msg.bin",
           join({copy_op(10, 50), literal_op(text("Hello")), copy_op(0, 3), copy_op(299, 1), literal_op({})}),
           translated);
  ASSERT_EQ(error_of(t.build()), "ok");
  EXPECT_EQ(read(patch / "text.json"), text_json);
  EXPECT_EQ(read(patch / "fs/data/msg.bin"), translated);
  // fs/data/ is created for the nested output file.
  EXPECT_EQ(listing(patch), (std::set<std::string>{"text.json", "fs/", "fs/data/", "fs/data/msg.bin"}));
  // A successful apply leaves no staging folder behind.
  EXPECT_FALSE(fs::exists(root / "patch.partial"));
  using Call = std::tuple<std::string, std::size_t, std::size_t>;
  // There is one call per file, after each is written: done runs 1 and 2, and the total stays 2.
  EXPECT_EQ(calls, (std::vector<Call>{{"Applying the translation", 1, 2}, {"Applying the translation", 2, 2}}));
}

TEST_F(Patchfile, EmptyListAndEmptyFiles) {
  TranslationBuilder t;
  ASSERT_EQ(error_of(t.build()), "ok");
  // Even an empty file list produces a patch folder with an fs/ folder.
  EXPECT_EQ(listing(patch), (std::set<std::string>{"fs/"}));  // complete without any card file
  // No files means no progress calls at all.
  EXPECT_TRUE(calls.empty());

  TranslationBuilder e;
  // With no operations and no reference file, the expected result is empty bytes.
  e.add("text.json", std::nullopt, {}, {});  // no operations, no reference: the empty file
  ASSERT_EQ(error_of(e.build()), "ok");
  EXPECT_EQ(fs::file_size(patch / "text.json"), 0u);
  EXPECT_TRUE(fs::is_directory(patch / "fs"));
}

TEST_F(Patchfile, ReapplyingKeepsThePlayersEntries) {
  // hires/ and notes.txt belong to the player; fs/old.bin, text.json and .source are replaced by
  // whatever the new translation brings.
  support::write_test_file(patch / "hires/tex/a.png", text("png"));
  support::write_test_file(patch / "notes.txt", text("mine"));
  support::write_test_file(patch / "fs/old.bin", text("old"));
  support::write_test_file(patch / "text.json", text("{}"));
  support::write_test_file(patch / ".source", text(std::string(40, 'a')));
  TranslationBuilder t;
  t.add("fs/new.bin", std::nullopt, literal_op(text("new")), text("new"));
  ASSERT_EQ(error_of(t.build()), "ok");
  // fs/old.bin, text.json and .source are gone, since this translation has none of them; the
  // player's entries survive untouched.
  EXPECT_EQ(listing(patch),
            (std::set<std::string>{"fs/", "fs/new.bin", "hires/", "hires/tex/", "hires/tex/a.png", "notes.txt"}));
  EXPECT_EQ(read(patch / "hires/tex/a.png"), text("png"));
}

TEST_F(Patchfile, StaleStagingIsRemovedAndFailuresLeaveTheOldFolder) {
  // This staging folder is left over from an earlier run and must not leak into the new one.
  support::write_test_file(root / "patch.partial/fs/stale.bin", text("x"));
  support::write_test_file(root / "patch.partial/text.json", text("{}"));
  support::write_test_file(patch / "fs/keep.bin", text("keep"));
  TranslationBuilder t;
  t.add("fs/a.bin", std::nullopt, literal_op(text("a")), text("a"))
      .add("fs/b.bin", std::nullopt, literal_op(text("b")), text("not b"));
  EXPECT_EQ(error_of(t.build()),
            "fs/b.bin: the result does not match (is the ROM the same release the translation was made for?)");
  // The stale entries are gone and a.bin was written before the failure, which shows the staging
  // folder is cleared first and filled in file order.
  EXPECT_EQ(listing(root / "patch.partial"), (std::set<std::string>{"fs/", "fs/a.bin"}));
  // The failure stops before the swap, so the live patch folder keeps its old contents.
  EXPECT_EQ(listing(patch), (std::set<std::string>{"fs/", "fs/keep.bin"}));
}

// The old patch folder with the player's own entries beside the translation's.
class PatchSwap : public Patchfile {
 protected:
  // before is the live folder as SetUp leaves it; after is what a successful apply of
  // translation() leaves, with the player's hires/, mods/ and notes.txt kept.
  const std::set<std::string> before{".source", "fs/", "fs/old.bin", "hires/", "hires/a.png",
                                     "mods/", "mods/m.txt", "notes.txt", "text.json"};
  const std::set<std::string> after{"fs/", "fs/new.bin", "hires/", "hires/a.png", "mods/", "mods/m.txt", "notes.txt"};
  void SetUp() override {
    Patchfile::SetUp();
    support::write_test_file(patch / "hires/a.png", text("png"));
    support::write_test_file(patch / "mods/m.txt", text("mod"));
    support::write_test_file(patch / "notes.txt", text("mine"));
    support::write_test_file(patch / "fs/old.bin", text("old"));
    support::write_test_file(patch / "text.json", text("{}"));
    support::write_test_file(patch / ".source", text(std::string(40, 'a')));
  }
  Bytes translation() const {
    TranslationBuilder t;
    t.add("fs/new.bin", std::nullopt, literal_op(text("new")), text("new"));
    return t.build();
  }
  // Matches any entry in root whose name begins with prefix, so a folder such as "patch.old" with
  // any suffix is caught.
  bool beside(std::string_view prefix) const {
    for (const auto& e : fs::directory_iterator(root.path()))
      if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
  }
};

TEST_F(PatchSwap, AFailedMoveOfThePlayersEntriesGivesThemBack) {
  {
    // The second rename fails; this FileFaults lives only in this block, so the apply after it
    // runs without faults.
    support::FileFaults faults(support::fail_nth(util::FileStep::Rename, 2));
    EXPECT_NE(error_of(translation()), "ok");
  }
  // Whatever had already been moved is brought back, so the folder looks as it did before.
  EXPECT_EQ(listing(patch), before);
  ASSERT_EQ(error_of(translation()), "ok");  // a later application loses nothing either
  EXPECT_EQ(listing(patch), after);
  EXPECT_EQ(read(patch / "hires/a.png"), text("png"));
}

TEST_F(PatchSwap, EntriesLeftInAStaleStagingGoBackToThePlayer) {
  {
    // The second move fails and so does the move back of the first, which stays in the staging folder.
    support::FileFaults faults(support::fail_nth(util::FileStep::Rename, 2, true));
    EXPECT_NE(error_of(translation()), "ok");
  }
  ASSERT_TRUE(fs::exists(root / "patch.partial"));
  // The next apply finds that stale staging folder, returns the stranded entry to the player, and
  // completes.
  ASSERT_EQ(error_of(translation()), "ok");
  EXPECT_EQ(listing(patch), after);
  EXPECT_FALSE(fs::exists(root / "patch.partial"));
}

TEST_F(PatchSwap, EveryFailedStepOfTheSwapLeavesTheOldFolderWhole) {
  const fs::path staging = root / "patch.partial";
  // Each rule breaks one step of the swap, matched by the step kind and the name of the path.
  const std::pair<const char*, support::FileFaults::Rule> failures[] = {
      {"flush of the new folder", support::fail_named(util::FileStep::Sync, "patch.partial")},
      {"old folder moved aside", support::fail_named(util::FileStep::Rename, "patch")},
      {"new folder moved in", support::fail_named(util::FileStep::Rename, "patch.partial")},
  };
  for (const auto& [what, rule] : failures) {
    {
      support::FileFaults faults(rule);
      EXPECT_NE(error_of(translation()), "ok") << what;
    }
    EXPECT_EQ(listing(patch), before) << what;
    // No failure may leave a moved-aside folder next to the patch folder.
    EXPECT_FALSE(beside("patch.old")) << what;
  }
}

TEST_F(PatchSwap, OldFolderIsMovedAsideAndOnlyThenRemoved) {
  support::FileFaults faults;
  faults.set(support::fail_named(util::FileStep::Remove, "patch.old"));
  // Only the removal of the moved-aside old folder fails; apply still returns ok, since the new
  // folder is already in place.
  ASSERT_EQ(error_of(translation()), "ok");  // only a warning: the new folder is in place
  EXPECT_EQ(listing(patch), after);          // no .source: the old one went with the old folder
  // The new folder's files were flushed before it was moved in.
  std::vector<std::string> order;
  // Only sync steps and steps on the staging folder are kept, in the order they ran.
  for (const auto& [step, path] : faults.steps)
    if (step == util::FileStep::Sync || path.filename() == "patch.partial")
      order.push_back(fmt::format("{} {}", static_cast<int>(step), path.filename().string()));
  // The last entry names the root folder, so only a sync can pass the filter; the sequence is a
  // flush of the staging folder, one other step on it, then a flush of the folder that holds both.
  EXPECT_EQ(order, (std::vector<std::string>{"3 patch.partial", "1 patch.partial", "3 " + root.path().filename().string()}));
}

TEST_F(PatchSwap, APatchPathEndingInDotStagesBesideIt) {
  // A path ending in "/." must still stage beside the folder, not inside it.
  patch = root / "patch/.";
  ASSERT_EQ(error_of(translation()), "ok");
  EXPECT_EQ(listing(root / "patch"), after);
  EXPECT_FALSE(fs::exists(root / "patch.partial"));
  // A name ending in ".partial" would clash with the staging name, so apply rejects it.
  patch = root / "patch.partial";
  EXPECT_EQ(error_of(translation()), (root / "patch.partial").string() +
                                         R"(: a folder whose name ends in ".partial" or ".old" cannot be used)");
}

TEST_F(Patchfile, CopiesReachIntoArchiveEntriesAndScripts) {
  const Bytes packed_plain = support::pattern(200, 1);
  const Bytes script_plain = text("The quick brown fox says hello to the speaker.");
  const Bytes nested_script_plain = text("Nested line of text");
  // The nested archive holds a script of its own, so the walk has to go two levels deep.
  const Bytes nested = support::ArchiveBuilder{}.add("n.sbin", scrambled_script("SBIN", nested_script_plain)).build();
  const Bytes stored = support::pattern(40, 2);
  support::ArchiveBuilder a;
  a.add_lz10("packed.bin", packed_plain)
      .add("talk.txrc", scrambled_script("TXRC", script_plain))
      .add("nested.bin", nested)
      .add("stored.bin", stored);
  const Bytes archive = a.build();
  put("fs/arc.bin", archive);

  // What the reference should be: the archive, the unpacked entry, the script's plain text, and the
  // nested script's plain text; the stored entry and the nested container add nothing themselves.
  const Bytes txrc_plain = script::descramble(scrambled_script("TXRC", script_plain));
  const Bytes sbin_plain = script::descramble(scrambled_script("SBIN", nested_script_plain));
  // Each add returns the offset where its bytes begin in the expanded reference, and those offsets
  // are what the copy operations below address.
  support::ReferenceModel model;
  model.add(archive);
  auto packed_at = model.add(packed_plain);
  auto script_at = model.add(txrc_plain);
  auto nested_at = model.add(sbin_plain);

  Bytes expanded;
  // Passing true puts the archive's own bytes first in the expanded reference.
  patchfile::expand_reference(archive, true, expanded);
  EXPECT_EQ(expanded, model.bytes());

  const Bytes result = join({slice(packed_plain, 20, 100), slice(txrc_plain, 8, 9), slice(nested_script_plain, 0, 6)});
  TranslationBuilder t;
  t.add("fs/arc.bin", "fs/arc.bin",
        join({copy_op(packed_at + 20, 100), copy_op(script_at + 8, 9), copy_op(nested_at + 8, 6)}), result);
  ASSERT_EQ(error_of(t.build()), "ok");
  EXPECT_EQ(read(patch / "fs/arc.bin"), result);
}

TEST(PatchfileReference, ExpansionEdgeCases) {
  auto expand = [](const Bytes& data, bool self) {
    Bytes out;
    patchfile::expand_reference(data, self, out);
    return out;
  };
  const Bytes script = scrambled_script("SBIN", text("abc"));
  // With the self flag the raw script comes first, then its plain text; without it only the plain
  // text.
  EXPECT_EQ(expand(script, true), join({script, script::descramble(script)}));
  EXPECT_EQ(expand(script, false), script::descramble(script));
  // Seven bytes are shorter than the 8-byte head, so nothing is expanded.
  EXPECT_EQ(expand(text("SBIN123"), false), Bytes{});  // too short for a script

  Bytes empty_container(16, 0);
  support::put_u32(empty_container, 0, 0x00015618);  // count 0
  EXPECT_EQ(expand(empty_container, false), Bytes{});
  // A count of 1 needs a 12-byte header plus a 12-byte record; 13 to 15 bytes cut into that
  // record, so nothing is expanded.
  for (std::size_t n : {13u, 14u, 15u}) {
    Bytes cut(n, 0);
    support::put_u32(cut, 0, 0x00015618);
    support::put_u16(cut, 4, 1);
    EXPECT_EQ(expand(cut, false), Bytes{}) << n;
  }

  // A record table that runs past the end ends the walk; the entries before it still count. Record 0
  // is empty at offset 0 (so records are 12 bytes apart); records 1 and 2 hold the 8-byte script at
  // 48; record 3 would end at 60, past the container's 56 bytes.
  const Bytes tiny = scrambled_script("TXRC", {});
  Bytes cut(56, 0);
  support::put_u32(cut, 0, 0x00015618);
  support::put_u16(cut, 4, 5);
  for (std::size_t rec : {24u, 36u}) {
    support::put_u32(cut, rec, 48);
    support::put_u32(cut, rec + 4, 8);
  }
  std::copy(tiny.begin(), tiny.end(), cut.begin() + 48);
  EXPECT_EQ(expand(cut, false), join({tiny, tiny}));  // a script's head stays as it is
  // An entry that runs past the container's end ends the walk too.
  support::put_u32(cut, 36 + 4, 9);
  EXPECT_EQ(expand(cut, false), tiny);

  // An LZ entry is unpacked only when its record gives the size its stream declares.
  const Bytes plain = support::pattern(64, 3);
  support::ArchiveBuilder a;
  // A name field of 0 makes the first record sit right after the 12-byte header, so its third word
  // is at 12 + 8.
  a.name_field = 0;
  a.add_lz10("", plain);
  Bytes archive = a.build();
  EXPECT_EQ(expand(archive, false), plain);
  // The record now declares 63 bytes while the stream gives 64, so the entry is left packed and
  // adds nothing.
  support::put_u32(archive, 12 + 8, 63);
  EXPECT_EQ(expand(archive, false), Bytes{});
  // A declared size of 0 is refused the same way.
  support::put_u32(archive, 12 + 8, 0);
  EXPECT_EQ(expand(archive, false), Bytes{});
}

TEST(PatchfileReference, EntryThatUnpacksToItselfAddsNothing) {
  // LZ10 data that decompresses to exactly its own 31 bytes (found by a search over streams).
  const Bytes self_unpacking{0x10, 0x1f, 0x00, 0x00, 0x00, 0x10, 0x1f, 0x00, 0x00, 0x00, 0x10,
                             0x1f, 0x00, 0x89, 0x20, 0x04, 0x89, 0x20, 0x04, 0x00, 0x02, 0x00,
                             0x02, 0x00, 0x01, 0x10, 0x01, 0x10, 0x01, 0x10, 0x01};
  ASSERT_EQ(extract::decompress_lz(self_unpacking), self_unpacking);
  const Bytes script = scrambled_script("SBIN", text("after it"));
  support::ArchiveBuilder a;
  // The record's size, 31, matches what the stream declares, so the unpacked entry would be
  // accepted if it differed from its input.
  a.records.push_back({"same.bin", self_unpacking, 31});
  a.add("talk.sbin", script);
  Bytes out;
  patchfile::expand_reference(a.build(), false, out);
  EXPECT_EQ(out, script::descramble(script));  // the walk goes on to the next entry
}

// Tens of thousands of records naming one 4-byte LZ entry whose header claims 16 MiB: each record costs
// the walk at least an extracted entry's minimum, so a few such containers use up the expansion's
// budget and the entries after them are not expanded; with fewer, the walk reaches them.
TEST(PatchfileReference, RecordsNamingOneTinyEntryEachCostTheMinimum) {
  constexpr std::uint32_t kRecords = 65535;
  // The inner container holds 65535 records followed by one 4-byte entry that every record points
  // to.
  Bytes inner(12 + 12 * kRecords + 4, 0);
  support::put_u32(inner, 0, 0x00015618);
  support::put_u16(inner, 4, kRecords);
  const std::uint32_t entry = 12 + 12 * kRecords;
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    support::put_u32(inner, 12 + 12 * i, entry);
    support::put_u32(inner, 12 + 12 * i + 4, 4);
    // Each record declares 0xFFFFFF, the size the entry's LZ header claims.
    support::put_u32(inner, 12 + 12 * i + 8, 0xFFFFFF);
  }
  support::put_u32(inner, entry, 0xFFFFFF10);  // LZ10 claiming 16 MiB, with no stream
  const Bytes hello = {0x10, 10, 0, 0, 0, 'H', 'E', 'L', 'L', 'O', 'W', 'O', 'R', 0, 'L', 'D'};  // literals only
  // With 3 copies of the inner container the walk still reaches the last entry; with 5 the budget
  // runs out first.
  for (const auto& [copies, reached] : {std::pair{3u, true}, std::pair{5u, false}}) {
    const std::uint32_t count = copies + 1;
    const std::uint32_t first = 12 + 12 * count;
    Bytes outer(first, 0);
    support::put_u32(outer, 0, 0x00015618);
    support::put_u16(outer, 4, static_cast<std::uint16_t>(count));
    for (std::uint32_t i = 0; i < copies; ++i) {
      support::put_u32(outer, 12 + 12 * i, first);
      support::put_u32(outer, 12 + 12 * i + 4, static_cast<std::uint32_t>(inner.size()));
    }
    // The last record points just past the inner copy, at the literal-only LZ stream.
    support::put_u32(outer, 12 + 12 * copies, first + static_cast<std::uint32_t>(inner.size()));
    support::put_u32(outer, 12 + 12 * copies + 4, static_cast<std::uint32_t>(hello.size()));
    // 10 is the length of "HELLOWORLD", which matches the stream's header, so the entry is
    // unpacked.
    support::put_u32(outer, 12 + 12 * copies + 8, 10);
    outer.insert(outer.end(), inner.begin(), inner.end());
    outer.insert(outer.end(), hello.begin(), hello.end());
    Bytes out;
    patchfile::expand_reference(outer, false, out);
    EXPECT_EQ(out, reached ? text("HELLOWORLD") : Bytes{}) << copies;
  }
}

TEST(PatchfileReference, ContainersThatHoldThemselvesStop) {
  // Every record covers the whole container: the walk ends after a bounded number of levels.
  Bytes self(64 * 1024, 0);
  support::put_u32(self, 0, 0x00015618);
  support::put_u16(self, 4, 4);
  for (int i = 0; i < 4; ++i) {
    support::put_u32(self, 12 + i * 12, 0);
    support::put_u32(self, 12 + i * 12 + 4, static_cast<std::uint32_t>(self.size()));
  }
  support::put_u32(self, 12, 0);  // first offset 0: stride 12
  Bytes out;
  patchfile::expand_reference(self, true, out);
  // Only the bytes the self flag adds appear; the levels nested inside add nothing.
  EXPECT_EQ(out, self);
}

TEST(PatchfileHeader, ReadsTheHead) {
  const Bytes ops = support::zlib_compress(literal_op(text("x")));
  // raw builds the head, the JSON header and the already-compressed operation stream as given.
  auto file = patchfile::parse_header(TranslationBuilder::raw(R"({"files": [], "version": 3})", ops));
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->header["version"], 3);
  EXPECT_EQ(file->operations, ops);

  auto error = [](const Bytes& b) {
    auto f = patchfile::parse_header(b);
    return f ? "ok" : f.error();
  };
  Bytes cut = TranslationBuilder::raw("{}", {});
  // This overwrites the word at offset 8 with 3, more than the two JSON bytes that follow, which
  // parse_header reports as a cut header.
  support::put_u32(cut, 8, 3);
  Bytes bad_magic = TranslationBuilder::raw("{}", {});
  // Changing byte 7 of the head is enough for the magic to be refused.
  bad_magic[7] = '2';
  EXPECT_EQ(error({}), "not a Tandem+ translation file");
  EXPECT_EQ(error(text("TDDELTA1\2\0\0")), "not a Tandem+ translation file");
  EXPECT_EQ(error(bad_magic), "not a Tandem+ translation file");
  EXPECT_EQ(error(cut), "header cut short");
  // A JSON error keeps the parser's own message.
  EXPECT_EQ(error(TranslationBuilder::raw("{\"files\": [", {})), util::parse_json("{\"files\": [").error());
}

TEST(PatchfileNumbers, Leb128) {
  struct Case {
    Bytes in;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {{0x00}, 0},
      {{0x7F}, 127},
      {{0x80, 0x01}, 128},
      {support::leb128(0xFFFFFFFFFFFFFFFFull), 0xFFFFFFFFFFFFFFFFull},  // ten bytes, last 0x01
      {{0x80}, std::nullopt},                                           // runs past the end
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, std::nullopt},  // bit 64 set
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, std::nullopt},  // eleven bytes
  };
  for (const auto& c : cases) {
    std::size_t at = 0;
    // On success the cursor must have moved past every byte it read.
    EXPECT_EQ(patchfile::read_leb128(c.in, at), c.value);
    if (c.value) {
      EXPECT_EQ(at, c.in.size());
    }
  }
}

TEST_F(Patchfile, ErrorsInTheOrderOfTheChecks) {
  put("fs/ref.bin", support::pattern(16, 9));
  const Bytes no_ops = support::zlib_compress({});
  auto with = [](std::string_view header, const Bytes& ops) {
    return TranslationBuilder::raw(header, support::zlib_compress(ops));
  };
  const std::string empty_sha = extract::sha1_hex({});
  // Wraps one file's JSON in a files list and compresses ops as its operation stream.
  auto one = [&](std::string_view file_json, const Bytes& ops) {
    return with(std::string(R"({"files": [)") + std::string(file_json) + "]}", ops);
  };
  auto upper = [](std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  };
  const std::string dont_fit = "fs/x.bin: operations do not fit the game's files";
  const std::string mismatch = "fs/x.bin: the result does not match (is the ROM the same release the translation was made for?)";
  // "ops" is the byte length of the stream, and ref is inserted as raw JSON, so "null" means no
  // reference file.
  auto file = [&](std::string_view ref, const Bytes& ops, std::string_view sha) {
    return one(fmt::format(R"({{"path": "fs/x.bin", "ref": {}, "ops": {}, "sha1": "{}"}})", ref, ops.size(), sha), ops);
  };
  struct Case {
    Bytes translation;
    std::string text;
  } cases[] = {
      {text("TDDELTA"), "not a Tandem+ translation file"},
      {TranslationBuilder::raw("[", text("not zlib")), util::parse_json("[").error()},  // JSON before the stream
      {TranslationBuilder::raw("[]", text("not zlib")), "translation file damaged: incorrect header check"},
      {TranslationBuilder::raw("[]", {}), "translation file damaged: unexpected end of data"},
      {TranslationBuilder::raw("[]", slice(support::zlib_compress(text("abcdef")), 0, 6)),
       "translation file damaged: unexpected end of data"},
      {TranslationBuilder::raw("[]", no_ops), "no file list"},
      {TranslationBuilder::raw("{}", no_ops), "no file list"},
      {TranslationBuilder::raw(R"({"files": {}})", no_ops), "no file list"},
      {one("5", {}), "file without a path"},
      {one(R"({"ops": 0})", {}), "file without a path"},
      {one(R"({"path": 1, "ops": 0})", {}), "file without a path"},
      {one(R"({"path": "fs/a..b", "ops": 0})", {}), "bad path in the translation file: fs/a..b"},
      {one(R"({"path": "/fs/a", "ops": "x"})", {}), "bad path in the translation file: /fs/a"},
      {one(R"({"path": "fs//a", "ops": 0})", {}), "bad path in the translation file: fs//a"},
      {one(R"({"path": "fs/a\u0000b", "ops": 0})", {}), std::string("bad path in the translation file: fs/a\0b", 40)},
      {one(R"({"path": "fs/a"})", {}), "file without operations"},
      {one(R"({"path": "fs/a", "ops": -1})", {}), "file without operations"},
      {one(R"({"path": "fs/a", "ops": 1.5})", {}), "file without operations"},
      {one(R"({"path": "fs/a", "ops": 1e0})", {}), "file without operations"},
      {one(R"({"path": "fs/a", "ops": "1"})", {}), "file without operations"},
      {one(R"({"path": "fs/a", "ops": 3})", {0, 0}), "operations cut short"},
      {one(R"({"path": "fs/a", "ops": 0, "ref": "../fs/ref.bin"})", {}), "bad path in the translation file: ../fs/ref.bin"},
      {one(R"({"path": "fs/a", "ops": 0, "ref": "/etc/passwd"})", {}), "bad path in the translation file: /etc/passwd"},
      {one(R"({"path": "fs/a", "ops": 0, "ref": "fs/missing.bin"})", {}),
       "fs/missing.bin: No such file or directory (extract the game first)"},
      {one(R"({"path": "fs/a", "ops": 0, "ref": "fs"})", {}), "fs: Is a directory (extract the game first)"},
      {file("null", {0x80}, empty_sha), dont_fit},                          // a number runs past the end
      {file("null", {0x07, 'a', 'b'}, empty_sha), dont_fit},                // literal of 3 with 2 bytes
      {file("null", {0x02}, empty_sha), dont_fit},                          // copy without its offset
      {file("null", copy_op(0, 1), empty_sha), dont_fit},                   // copy from the empty reference
      {file(R"("fs/ref.bin")", copy_op(10, 7), empty_sha), dont_fit},       // past the reference's end
      {file(R"("fs/ref.bin")", join({support::leb128(2), support::leb128(~0ull)}), empty_sha), dont_fit},
      {file("null", Bytes(11, 0x81), empty_sha), dont_fit},                 // a number of eleven bytes
      {file("null", literal_op(text("a")), extract::sha1_hex(text("b"))), mismatch},
      {file("null", literal_op(text("a")), upper(extract::sha1_hex(text("a")))), mismatch},
      {one(R"({"path": "fs/x.bin", "ops": 0})", {}), mismatch},  // no digest at all
      {one(R"({"path": "fs/x.bin", "ops": 0, "sha1": 5})", {}), mismatch},
      {file("null", {}, empty_sha), "ok"},
      {one(fmt::format(R"({{"path": "fs", "ops": 0, "sha1": "{}"}})", empty_sha), {}),
       "cannot create " + (root / "patch.partial/fs").string() + ": Is a directory"},
  };
  // Each case runs in the same fixture, so a successful case leaves its patch folder for the next;
  // the error cases stop before any swap.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.translation), c.text);
}

}  // namespace
