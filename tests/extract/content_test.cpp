/*
 * Tests that extract::extract turns a cartridge image into a content folder: the card files and
 * header regions are copied under fs/, archives are unpacked and scripts descrambled under
 * assets/, and the code image and voice-table pack are written under engine/, with a manifest
 * beside them. The work is built in a sibling ".partial" folder and swapped in only after every
 * step succeeds. The remaining tests cover progress reports, refusals, injected file-system faults
 * during the swap, path normalisation, the voice-table pack on its own, and reading back the
 * manifest and checking folder completeness.
 */
#include "extract/content.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "extract/code.h"
#include "support/archive.h"
#include "support/content_folder.h"
#include "support/file_fault.h"
#include "support/cartridge.h"
#include "support/test_folder.h"

namespace {

// Returns a const reference to one shared full cartridge, so tests read it without rebuilding it
// and cannot change it.
const support::FullCartridge& content_cart() { return support::shared_full_cartridge(); }

namespace fs = std::filesystem;
using extract::ExtractError;
using support::put_u32;
using util::Bytes;

// One progress report; the defaulted equality lets whole report sequences be compared with a
// single EXPECT_EQ.
struct Call {
  std::string stage;
  std::uint64_t done, total;
  bool operator==(const Call&) const = default;
};

// Collects every progress report in order, for tests that check the exact sequence.
struct Recorder {
  std::vector<Call> calls;
  // The lambda captures this, so the Recorder must outlive the extract call. The stage is copied
  // into a std::string because the string_view is only guaranteed for the duration of the
  // callback.
  extract::Progress callback() {
    return [this](std::string_view s, std::uint64_t d, std::uint64_t t) { calls.push_back({std::string(s), d, t}); };
  }
};


// Yields "<missing>" when the read fails, so a missing file shows up as a readable mismatch
// instead of a dereference of an empty result.
std::string text_of(const fs::path& p) {
  auto b = util::read_file(p);
  return b ? std::string(b->begin(), b->end()) : "<missing>";
}

// Every file and empty folder under root, as sorted relative paths (folders end in "/").
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  // Only empty folders are recorded; a folder with contents shows up through its files. This is
  // how "none.arc/" appears as an unpacked archive with no entries.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = e.path().lexically_relative(root).generic_string();
    if (e.is_directory()) {
      if (fs::is_empty(e.path())) out.push_back(rel + "/");
    } else {
      out.push_back(rel);
    }
  }
  // Iteration order of directory_iterator is unspecified, so the list is sorted before comparison.
  std::sort(out.begin(), out.end());
  return out;
}

// Names directly under root, sorted; tests use it to prove that no ".partial" or ".old" folder is
// left beside the content folder.
std::vector<std::string> top_level(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A quick cartridge: a plain static image just big enough for the voice tables and n files.
support::CartBuilder quick_cart(std::size_t files, std::uint32_t static_size = 0x116400) {
  // The image is stored unpacked. The default size 0x116400 is exactly the end of the second
  // voice-table slice the full test reads, so a smaller size makes table extraction fail.
  support::CodeImageDef def;
  def.size = static_size;
  def.packed = false;
  support::CartBuilder c;
  c.arm9 = support::build_code_image(def).stored;
  // Names run f/000.bin, f/001.bin, and so on. Each file is 8 bytes seeded by its index, so no two
  // files have the same contents.
  for (std::size_t i = 0; i < files; ++i) c.add(fmt::format("f/{:03}.bin", i), support::pattern(8, static_cast<std::uint32_t>(i)));
  return c;
}

TEST(Extract, FullCartridgeGivesTheWholeContentFolder) {
  support::TestFolder tmp;
  support::CartLayout layout;
  // Building with a layout records where the FAT, FNT, overlay table, files and signature were
  // placed, so the expected regions can be cut from the same image.
  Bytes rom = content_cart().cart.build(&layout);
  Recorder rec;
  auto r = extract::extract(tmp / "content", rom, rec.callback());
  ASSERT_TRUE(r) << extract::format_error(r.error());
  const fs::path c = tmp / "content";

  // Only "content" may remain at the top level after success.
  EXPECT_EQ(top_level(tmp.path()), std::vector<std::string>{"content"});  // no staging or old folder left
  EXPECT_EQ(tree(c), (std::vector<std::string>{
                         "assets/arc/none.arc/",
                         "assets/arc/pack.arc/0000_bg.NCGR",
                         "assets/arc/pack.arc/0001_pal.nclr",
                         "assets/arc/pack.arc/0002_nested/0000_font.NFTR",
                         "assets/arc/pack.arc/0002_nested/0001.bin",
                         "assets/arc/pack.arc/0003_talk.sbin",
                         "assets/arc/pack.arc/0004.bin",
                         "assets/data/empty.bin",
                         "assets/data/plain.bin",
                         "assets/script/UP.SBIN",
                         "assets/script/keep.bin",
                         "assets/script/raw.sbin",
                         "assets/script/s1.sbin",
                         "assets/script/t2.txrc",
                         "engine/dtcm.bin",
                         "engine/g7221.pack",
                         "engine/itcm.bin",
                         "engine/memory_map.json",
                         "engine/ov00.bin",
                         "engine/ov01.bin",
                         "engine/ov07.bin",
                         "engine/ov123.bin",
                         "engine/static.bin",
                         "fs/arc/none.arc",
                         "fs/arc/pack.arc",
                         "fs/arm9.bin",
                         "fs/data/empty.bin",
                         "fs/data/plain.bin",
                         "fs/fat.bin",
                         "fs/fnt.bin",
                         "fs/header.bin",
                         "fs/index.json",
                         "fs/ovt9.bin",
                         "fs/rom.json",
                         "fs/script/UP.SBIN",
                         "fs/script/keep.bin",
                         "fs/script/raw.sbin",
                         "fs/script/s1.sbin",
                         "fs/script/t2.txrc",
                         "fs/signature.bin",
                         "manifest.json",
                     }));

  // Card files as stored; the header regions.
  for (const auto& [path, data] : content_cart().cart.files) EXPECT_EQ(util::read_file(c / "fs" / path), data) << path;
  // Copies n bytes starting at offset at from the built image.
  auto region = [&](std::size_t at, std::size_t n) { return Bytes(rom.begin() + at, rom.begin() + at + n); };
  // The header region is the first 0x4000 (16384) bytes; rom.json below records arm9.bin as
  // starting right after it, at 16384.
  EXPECT_EQ(util::read_file(c / "fs/header.bin"), region(0, 0x4000));
  EXPECT_EQ(util::read_file(c / "fs/fat.bin"), region(layout.fat_offset, layout.fat_size));
  EXPECT_EQ(util::read_file(c / "fs/fnt.bin"), region(layout.fnt_offset, layout.fnt_size));
  EXPECT_EQ(util::read_file(c / "fs/ovt9.bin"), region(layout.ovt_offset, layout.ovt_size));
  // The signature is 136 bytes starting at layout.used_size.
  EXPECT_EQ(util::read_file(c / "fs/signature.bin"), region(layout.used_size, 136));
  EXPECT_EQ(util::read_file(c / "fs/arm9.bin"), content_cart().code.stored);

  // The JSON texts, exactly.
  std::string index = "[";
  // The expected index.json is one array of [id, "path", start, end] per card file, in cart.files
  // order. A comma is added once the text is longer than the opening "[", giving for example
  // [[1,"a",s,e],[2,"b",s,e]].
  for (const auto& [path, data] : content_cart().cart.files) {
    auto [start, end] = layout.files.at(path);
    index += fmt::format("{}[{},\"{}\",{},{}]", index.size() > 1 ? "," : "", layout.ids.at(path), path, start, end);
  }
  index += "]";
  EXPECT_EQ(text_of(c / "fs/index.json"), index);
  // rom.json lists each header region as [offset, size], with keys in alphabetical order and no
  // spaces.
  EXPECT_EQ(text_of(c / "fs/rom.json"),
            fmt::format("{{\"arm9.bin\":[16384,{}],\"fat.bin\":[{},{}],\"fnt.bin\":[{},{}],\"header.bin\":[0,16384],"
                        "\"ovt9.bin\":[{},{}],\"signature.bin\":[{},136]}}",
                        content_cart().code.stored.size(), layout.fat_offset, layout.fat_size, layout.fnt_offset,
                        layout.fnt_size, layout.ovt_offset, layout.ovt_size, layout.used_size));
  // The manifest is pretty-printed with two-space indents and sorted keys. "files": 9 equals the
  // nine card files copied under fs/, and archive_entries equals the six files unpacked under
  // pack.arc.
  EXPECT_EQ(text_of(c / "manifest.json"), fmt::format("{{\n"
                                                      "  \"extractor_version\": 6,\n"
                                                      "  \"rom\": {{\n"
                                                      "    \"game_code\": \"KXTJ\",\n"
                                                      "    \"sha1\": \"{}\",\n"
                                                      "    \"size\": {},\n"
                                                      "    \"title\": \"TANDEM PLUS\"\n"
                                                      "  }},\n"
                                                      "  \"stages\": {{\n"
                                                      "    \"archive_entries\": 6,\n"
                                                      "    \"fs\": {{\n"
                                                      "      \"files\": 9\n"
                                                      "    }}\n"
                                                      "  }}\n"
                                                      "}}",
                                                      extract::sha1_hex(rom), rom.size()));

  // Archives unpacked, LZ entries expanded, scripts descrambled only where name and magic agree.
  auto bg = util::read_file(c / "assets/arc/pack.arc/0000_bg.NCGR");
  // bg is expected at its expanded size of 5000 bytes with the "RGCN" magic first, showing that
  // the LZ entry was decompressed.
  ASSERT_TRUE(bg);
  EXPECT_EQ(bg->size(), 5000u);
  EXPECT_EQ(std::string(bg->begin(), bg->begin() + 4), "RGCN");
  EXPECT_EQ(text_of(c / "assets/arc/pack.arc/0002_nested/0000_font.NFTR"), "RNFNfont");
  auto plain_script = [](std::string_view head, std::string_view text) {
    return std::string(head) + std::string(text);
  };
  EXPECT_EQ(text_of(c / "assets/arc/pack.arc/0003_talk.sbin"),
            plain_script("SBIN\x11\x22\x33\x07", "hello from a script inside an archive"));
  EXPECT_EQ(text_of(c / "assets/script/s1.sbin"), plain_script(std::string_view("SBIN\x01\x02\x03\x05", 8), "the first script's text"));
  EXPECT_EQ(text_of(c / "assets/script/t2.txrc"), plain_script("TXRC\xC8\x64\x32\xFB", "a text resource, scrambled"));
  // raw.sbin does not start with a script magic, so it is copied unchanged.
  EXPECT_EQ(text_of(c / "assets/script/raw.sbin"), "not a scrambled script");
  // keep.bin and UP.SBIN are expected byte-identical to their fs/ copies, so neither is
  // descrambled.
  EXPECT_EQ(util::read_file(c / "assets/script/keep.bin"), util::read_file(c / "fs/script/keep.bin"));
  EXPECT_EQ(util::read_file(c / "assets/script/UP.SBIN"), util::read_file(c / "fs/script/UP.SBIN"));

  // The code image and the voice tables taken from it.
  EXPECT_EQ(util::read_file(c / "engine/static.bin"), content_cart().code.plain);
  auto pack = util::read_file(c / "engine/g7221.pack");
  ASSERT_TRUE(pack);
  // The expected size is a 24-byte header, 128 bytes (0xFBC80 - 0xFBC00) and 13824 bytes (0x116400
  // - 0x112E00): 24 + 128 + 13824 = 13976.
  ASSERT_EQ(pack->size(), 13976u);
  Bytes head = {'T', 'D', 'T', 'B', 2, 0, 0, 0, 0x00, 0xBC, 0x0F, 0x02, 0x80, 0, 0, 0, 0x00, 0x2E, 0x11, 0x02, 0x00, 0x36, 0, 0};
  EXPECT_EQ(Bytes(pack->begin(), pack->begin() + 24), head);
  const auto& s = content_cart().code.plain;
  // The slices follow the header in order: first the 128-byte table, then the 13824-byte one, each
  // copied straight from the unpacked static image.
  EXPECT_EQ(Bytes(pack->begin() + 24, pack->begin() + 152), Bytes(s.begin() + 0xFBC00, s.begin() + 0xFBC80));
  EXPECT_EQ(Bytes(pack->begin() + 152, pack->end()), Bytes(s.begin() + 0x112E00, s.begin() + 0x116400));

  // Copying reports start at 0 of the 9 card files, and the last report is always "Done" 1 of 1.
  EXPECT_EQ(rec.calls.front(), (Call{"Copying game files", 0, 9}));
  EXPECT_EQ(rec.calls.back(), (Call{"Done", 1, 1}));
  // The manifest read back gives extractor version 6 and the SHA-1 of the whole image.
  EXPECT_EQ(extract::read_manifest(c), (extract::ManifestInfo{6, extract::sha1_hex(rom)}));
  EXPECT_TRUE(extract::content_complete(c));
}

// With 130 files, copying is reported at 0, 64 and 128 and unpacking at 0, 32, 64, 96 and 128.
// Neither stage reports 130 of 130; the code stage reports 0 of 1 and then comes "Done".
TEST(Extract, ProgressOfA130FileCartridge) {
  support::TestFolder tmp;
  Recorder rec;
  ASSERT_TRUE(extract::extract(tmp / "content", quick_cart(130).build(), rec.callback()));
  std::vector<Call> want;
  for (std::uint64_t i : {0, 64, 128}) want.push_back({"Copying game files", i, 130});
  for (std::uint64_t i : {0, 32, 64, 96, 128}) want.push_back({"Unpacking archives", i, 130});
  want.push_back({"Reading the game's code", 0, 1});
  want.push_back({"Done", 1, 1});
  EXPECT_EQ(rec.calls, want);
}

TEST(Extract, StagingReplacesTheOldFolderOnlyAtTheEnd) {
  support::TestFolder tmp;
  const fs::path content = tmp / "content";
  support::write_test_file(content / "old.txt", support::bytes_of("old"));
  support::write_test_file(tmp / "content.partial/stale.txt", support::bytes_of("stale"));
  bool checked = false;
  auto progress = [&](std::string_view stage, std::uint64_t, std::uint64_t) {
    // The check runs during the code stage, after the card files are copied but before the swap.
    if (stage != "Reading the game's code") return;
    checked = true;
    EXPECT_TRUE(fs::exists(content / "old.txt"));
    // A stale staging folder from an earlier run is cleared before new work goes in, while the old
    // content folder is still in place.
    EXPECT_FALSE(fs::exists(tmp / "content.partial/stale.txt"));
    EXPECT_TRUE(fs::exists(tmp / "content.partial/fs/index.json"));
  };
  ASSERT_TRUE(extract::extract(content, quick_cart(2).build(), progress));
  EXPECT_TRUE(checked);
  // After success the old folder's contents are gone; the new folder holds only what was
  // extracted.
  EXPECT_FALSE(fs::exists(content / "old.txt"));
  EXPECT_TRUE(fs::exists(content / "manifest.json"));
  EXPECT_EQ(top_level(tmp.path()), std::vector<std::string>{"content"});
}

TEST(Extract, RefusedRomTouchesNothing) {
  support::TestFolder tmp;
  support::write_test_file(tmp / "content.partial/keep.txt", support::bytes_of("x"));
  auto other = quick_cart(1);
  // A game code other than the expected "KXTJ" makes the image the wrong ROM.
  other.code = "ABCD";
  Recorder rec;
  auto r = extract::extract(tmp / "content", other.build(), rec.callback());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ExtractError::wrong_rom("game code ABCD"));
  // The refusal happens before any file-system change and before any progress report: the staging
  // folder keeps its file and no content folder is made.
  EXPECT_TRUE(fs::exists(tmp / "content.partial/keep.txt"));
  EXPECT_FALSE(fs::exists(tmp / "content"));
  EXPECT_TRUE(rec.calls.empty());

  support::TestFolder clean;
  // 0x3FFF bytes is one short of the 0x4000-byte header, so the image is refused and the folder
  // stays empty.
  EXPECT_FALSE(extract::extract(clean / "content", Bytes(0x3FFF, 0), rec.callback()));
  EXPECT_TRUE(fs::is_empty(clean.path()));
}

TEST(Extract, FailureLeavesThePreviousFolderAndTheStaging) {
  support::TestFolder tmp;
  support::write_test_file(tmp / "content/old.txt", support::bytes_of("old"));
  // 0x1163FF is one byte short of 0x116400, the end of the second table slice.
  auto c = quick_cart(3, 0x1163FF);  // one byte short of the second voice table
  auto r = extract::extract(tmp / "content", c.build(), [](std::string_view, std::uint64_t, std::uint64_t) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(extract::format_error(r.error()), "the ROM looks damaged (voice tables)");
  EXPECT_EQ(text_of(tmp / "content/old.txt"), "old");
  // The staging folder is kept with what was written before the failure; static.bin is there but
  // the manifest is not, and the old content folder is untouched.
  EXPECT_TRUE(fs::exists(tmp / "content.partial/engine/static.bin"));
  EXPECT_FALSE(fs::exists(tmp / "content.partial/manifest.json"));
}

TEST(Extract, VoiceTablePack) {
  Bytes image = support::pattern(0x116400, 3);
  auto pack = extract::build_table_pack(image);
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->size(), 13976u);
  // 0x1163FF cuts the second slice by one byte, 0xFBC7F cuts the first slice (which ends at
  // 0xFBC80) by one byte, and 0 is an empty image; each must fail as damaged voice tables.
  for (std::size_t n : {0x1163FFu, 0xFBC7Fu, 0u}) {
    auto r = extract::build_table_pack(util::ByteView(image).first(n));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error(), ExtractError::damaged("voice tables"));
  }
}

TEST(Extract, HeaderRegionsCutAtTheRomsEnd) {
  auto c = quick_cart(1);
  Bytes rom = c.build();
  support::TestFolder tmp;
  Bytes cut = rom;
  // The header word at 0x80 gives where the signature starts. Moving it to 10 bytes before the end
  // leaves only 10 of the 136 bytes, and extraction is expected to keep those 10 while rom.json
  // still records 136.
  put_u32(cut, 0x80, static_cast<std::uint32_t>(rom.size() - 10));  // signature runs past the end
  ASSERT_TRUE(extract::extract(tmp / "a", cut, [](std::string_view, std::uint64_t, std::uint64_t) {}));
  EXPECT_EQ(util::read_file(tmp / "a/fs/signature.bin")->size(), 10u);
  auto places = nlohmann::json::parse(text_of(tmp / "a/fs/rom.json"));
  EXPECT_EQ(places["signature.bin"], (nlohmann::json{rom.size() - 10, 136}));

  Bytes past = rom;
  // A start one byte past the end has no bytes at all, and that is refused as damaged.
  put_u32(past, 0x80, static_cast<std::uint32_t>(rom.size() + 1));
  auto r = extract::extract(tmp / "b", past, [](std::string_view, std::uint64_t, std::uint64_t) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ExtractError::damaged("signature.bin outside the image"));
}

TEST(Extract, ContentPathIsNormalisedBeforeItsSiblingsAreTaken) {
  support::TestFolder tmp;
  const fs::path base = tmp.path();
  // The trailing slash, "." and ".." are removed before the suffix is swapped. The last extension
  // is replaced, not appended to, so my.data becomes my.partial.
  EXPECT_EQ(extract::staging_folder(base / "content/"), base / "content.partial");
  EXPECT_EQ(extract::staging_folder(base / "x/../content/."), base / "content.partial");
  EXPECT_EQ(extract::staging_folder(base / "my.data"), base / "my.partial");
  // A relative folder is made absolute against the current directory.
  EXPECT_EQ(extract::normalised_folder("content"), fs::current_path() / "content");
  EXPECT_EQ(extract::normalised_folder(base / "content//"), base / "content");
  // The patch and saves folders sit beside the content folder, however the path was written.
  EXPECT_EQ(extract::sibling_folder(base / "content/", "patch"), base / "patch");
  EXPECT_EQ(extract::sibling_folder(base / "a/../content/.", "saves"), base / "saves");
  EXPECT_EQ(extract::sibling_folder("content", "patch"), fs::current_path() / "patch");
  // The root and the empty path have no parent to put a sibling in, so no sibling is given.
  EXPECT_EQ(extract::sibling_folder("/", "patch"), std::nullopt);
  EXPECT_EQ(extract::sibling_folder("", "patch"), std::nullopt);

  ASSERT_TRUE(extract::extract(base / "content/", quick_cart(1).build(), [](std::string_view, std::uint64_t, std::uint64_t) {}));
  EXPECT_TRUE(fs::exists(base / "content/manifest.json"));
  // Had the trailing slash been kept, the staging name would have come out as "content/.partial";
  // neither that nor a leftover content.partial may remain.
  EXPECT_FALSE(fs::exists(base / "content/.partial"));
  EXPECT_FALSE(fs::exists(base / "content.partial"));
}

TEST(Extract, FoldersBesideTheContentFolderAreNeverTaken) {
  support::TestFolder tmp;
  auto quiet = [](std::string_view, std::uint64_t, std::uint64_t) {};
  // A folder of the player's named like the old scheme's aside folder is left alone.
  support::write_test_file(tmp / "content.old/mine.txt", support::bytes_of("mine"));
  support::write_test_file(tmp / "content/old.txt", support::bytes_of("old"));
  ASSERT_TRUE(extract::extract(tmp / "content", quick_cart(1).build(), quiet));
  // Success moves no folder other than content and its staging, so a player's content.old
  // survives.
  EXPECT_EQ(text_of(tmp / "content.old/mine.txt"), "mine");
  EXPECT_EQ(top_level(tmp.path()), (std::vector<std::string>{"content", "content.old"}));
  // A content folder that would be its own staging or aside folder is refused before anything.
  for (const char* name : {"x.partial", "x.old", "x.old/"}) {
    auto r = extract::extract(tmp / name, quick_cart(1).build(), quiet);
    ASSERT_FALSE(r) << name;
    // The error names the normalised absolute path, not the path as given.
    EXPECT_EQ(r.error(), ExtractError::io(extract::normalised_folder(tmp / name).string() +
                                          R"(: a folder whose name ends in ".partial" or ".old" cannot be used)"));
  }
  EXPECT_EQ(top_level(tmp.path()), (std::vector<std::string>{"content", "content.old"}));
}

TEST(Extract, EveryFailedStepOfTheSwapLeavesTheOldFolder) {
  auto quiet = [](std::string_view, std::uint64_t, std::uint64_t) {};
  // Each rule fails one step of the swap: flushing the staging folder, renaming the old content
  // folder aside, or renaming the staging folder into place.
  const std::pair<const char*, support::FileFaults::Rule> failures[] = {
      {"flush of the new folder", support::fail_named(util::FileStep::Sync, "content.partial")},
      {"old folder moved aside", support::fail_named(util::FileStep::Rename, "content")},
      {"new folder moved in", support::fail_named(util::FileStep::Rename, "content.partial")},
  };
  for (const auto& [what, rule] : failures) {
    support::TestFolder tmp;
    support::write_test_file(tmp / "content/old.txt", support::bytes_of("old"));
    support::FileFaults faults(rule);
    auto r = extract::extract(tmp / "content", quick_cart(1).build(), quiet);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().kind, ExtractError::Kind::Io) << what;
    // The failure's system message must appear in the error text.
    EXPECT_NE(r.error().text.find("Input/output error"), std::string::npos) << r.error().text;
    // Under the third rule the old folder has already been moved aside, so this expects it back
    // under its own name with only old.txt in it.
    EXPECT_EQ(tree(tmp / "content"), std::vector<std::string>{"old.txt"}) << what;
    // The staging folder is kept after each failure, next to the restored old folder.
    EXPECT_EQ(top_level(tmp.path()), (std::vector<std::string>{"content", "content.partial"})) << what;
  }
}

TEST(Extract, AnOldFolderThatCannotBeRemovedIsOnlyAWarning) {
  support::TestFolder tmp;
  support::write_test_file(tmp / "content/old.txt", support::bytes_of("old"));
  // Removing the aside folder fails, yet extraction still succeeds and the new folder is complete.
  support::FileFaults faults(support::fail_named(util::FileStep::Remove, "content.old"));
  ASSERT_TRUE(extract::extract(tmp / "content", quick_cart(1).build(), [](std::string_view, std::uint64_t, std::uint64_t) {}));
  EXPECT_TRUE(extract::content_complete(tmp / "content"));
  EXPECT_FALSE(fs::exists(tmp / "content/old.txt"));
  // The new folder's files reach the disk before it is moved in.
  std::size_t flushed = faults.steps.size(), moved = faults.steps.size();
  for (std::size_t i = 0; i < faults.steps.size(); ++i) {
    const auto& [step, path] = faults.steps[i];
    if (path.filename() != "content.partial") continue;
    if (step == util::FileStep::Sync) flushed = std::min(flushed, i);
    if (step == util::FileStep::Rename) moved = std::min(moved, i);
  }
  EXPECT_LT(flushed, moved);
  // This also proves a rename of content.partial was recorded at all, since "not seen" equals the
  // step count.
  EXPECT_LT(moved, faults.steps.size());
}

TEST(Manifest, ReadBackOrNone) {
  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::optional<extract::ManifestInfo> want;
  } cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"not JSON", "{", std::nullopt},
      {"not an object", "[6]", std::nullopt},
      {"good", R"({"extractor_version": 6, "rom": {"sha1": "abc"}})", extract::ManifestInfo{6, "abc"}},
      {"old", R"({"extractor_version": 5, "rom": {"sha1": ""}})", extract::ManifestInfo{5, ""}},
      {"low 32 bits", R"({"extractor_version": 4294967302, "rom": {"sha1": "x"}})", extract::ManifestInfo{6, "x"}},
      {"no sha1", R"({"extractor_version": 6, "rom": {"title": "x"}})", std::nullopt},
      {"sha1 not a string", R"({"extractor_version": 6, "rom": {"sha1": 1}})", std::nullopt},
      {"rom not an object", R"({"extractor_version": 6, "rom": "x"})", std::nullopt},
      {"negative version", R"({"extractor_version": -1, "rom": {"sha1": "x"}})", std::nullopt},
      {"fractional version", R"({"extractor_version": 6.5, "rom": {"sha1": "x"}})", std::nullopt},
      {"version as text", R"({"extractor_version": "6", "rom": {"sha1": "x"}})", std::nullopt},
  };
  // Each case uses a fresh folder; the "missing" case writes no manifest. The "low 32 bits"
  // version 4294967302 is 2^32 + 6, which reads back as 6.
  for (const auto& c : cases) {
    support::TestFolder tmp;
    if (c.text) support::write_test_file(tmp / "manifest.json", util::as_bytes(*c.text));
    EXPECT_EQ(extract::read_manifest(tmp.path()), c.want) << c.what;
  }
}

TEST(Manifest, ContentCompleteNeedsEveryStartUpFile) {
  const char* needed[] = {"engine/static.bin", "engine/memory_map.json", "fs/arm9.bin", "fs/fat.bin",
                          "fs/index.json",     "fs/rom.json",            "fs/header.bin", "engine/g7221.pack"};
  // skip is compared as a pointer; this works only because every skip value is taken from the same
  // needed array.
  auto fill = [&](const fs::path& root, const char* skip) {
    for (const char* n : needed)
      if (n != skip) support::write_test_file(root / n, support::bytes_of("x"));
  };
  support::TestFolder all;
  fill(all.path(), nullptr);
  EXPECT_TRUE(extract::content_complete(all.path()));
  for (const char* skip : needed) {
    support::TestFolder tmp;
    fill(tmp.path(), skip);
    EXPECT_FALSE(extract::content_complete(tmp.path())) << skip;
    // A folder with the needed file's name does not count as the file.
    fs::create_directories(tmp / skip);  // a folder in its place is no better
    EXPECT_FALSE(extract::content_complete(tmp.path())) << skip;
  }
  support::TestFolder linked;
  fill(linked.path(), "fs/fat.bin");
  support::write_test_file(linked / "elsewhere.bin", support::bytes_of("x"));
  // A symlink to a regular file is accepted in place of the file itself.
  fs::create_symlink(linked / "elsewhere.bin", linked / "fs/fat.bin");
  EXPECT_TRUE(extract::content_complete(linked.path()));
}

}  // namespace
