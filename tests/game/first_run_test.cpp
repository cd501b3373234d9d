/*
 * Tests game::ensure_content, which makes sure the user folder holds content read from the
 * player's cartridge file plus a patch folder, asking through the dialogs only when needed. The
 * FirstRun fixture gives each test a fresh folder and a ScriptedDialogs whose queued answers and
 * files play the player's part; ensure() passes an optional game file as if given on the command
 * line. Small cartridges built with CartBuilder let the tests check the manifest's SHA-1 of the
 * cartridge, the questions and dialogs shown, what survives a cancelled or failed reading, and the
 * asset indexes built afterwards.
 */
#include "game/first_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "extract/content.h"
#include "game/app.h"
#include "game/fakes.h"
#include "present/present.h"
#include "support/cartridge.h"
#include "support/file_fault.h"
#include "support/nitro_files.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using util::Bytes;

// A cartridge of this game that extracts quickly: a plain code image and a few card files.
Bytes game_rom(std::uint32_t seed = 1, std::string code = "KXTJ") {
  support::CodeImageDef def;
  def.size = 0x116400;
  def.packed = false;
  // The seed varies the code image's bytes, so cartridges built with seeds 1 and 2 hash
  // differently.
  def.seed = seed;
  support::CartBuilder c;
  // "KXTJ" is the code the tests accept; any other code, such as "ABCJ", makes the cartridge
  // another game's.
  c.code = std::move(code);
  c.arm9 = support::build_code_image(def).stored;
  // Three 64-byte card files, data/f0.bin to data/f2.bin, whose contents also follow the seed.
  for (std::uint32_t i = 0; i < 3; ++i) c.add("data/f" + std::to_string(i) + ".bin", support::pattern(64, i + seed));
  return c.build();
}

// The same with a texture file and a screen with its character file among the card's files.
Bytes game_rom_with_assets() {
  support::CodeImageDef def;
  def.size = 0x116400;
  def.packed = false;
  support::CartBuilder c;
  c.arm9 = support::build_code_image(def).stored;
  support::Nns3dBuilder tex;
  tex.textures = {{.name = "d", .format = 7, .texels = support::pattern(128, 1)}};
  // The index test below expects this texture under the key "chr/face/d": the file's path without
  // its extension, then the texture's name.
  c.add("chr/face.nsbtx", tex.build());
  c.add("bg/1.ncgr", support::ncgr_file({.tiles = support::pattern(256, 2)}));
  // The screen in bg/2 pairs with the character file bg/1 in the plane index built from these
  // files.
  c.add("bg/2.nscr", support::nscr_file({.map = support::pattern(2048, 3)}));
  return c.build();
}

std::string rom_sha1_in(const fs::path& content) {
  auto m = extract::read_manifest(content);
  return m ? m->rom_sha1 : "<none>";
}

class FirstRun : public ::testing::Test {
 protected:
  support::TestFolder root;
  // user lies under the test folder, and content under user, matching the paths ensure_content
  // fills.
  fs::path user = root / "tandem";
  fs::path content = user / "content";
  fakes::ScriptedDialogs dialogs;

  // The returned path can be queued as a dialog's file or passed as the command-line game file.
  fs::path put_rom(const std::string& name, const Bytes& bytes) {
    fakes::put(root / name, bytes);
    return root / name;
  }
  // No argument means no game file on the command line, so a question and a file dialog are
  // expected.
  util::Result<fs::path> ensure(std::optional<fs::path> rom = std::nullopt) {
    return game::ensure_content(user, dialogs, std::move(rom));
  }
};

TEST_F(FirstRun, ReadsTheChosenGameFileAndAppliesTheTranslationOnce) {
  const Bytes rom = game_rom();
  dialogs.answers = {true};
  dialogs.files = {put_rom("mine.nds", rom)};
  auto got = ensure();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, content);
  ASSERT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(dialogs.questions[0],
            "Tandem+|Welcome! Tandem+ needs the game's files before it can start.\n\nChoose your Tandem+ game file "
            "(the .nds dump of your own cartridge). It is read once into the game's folder; nothing is changed in it.");
  ASSERT_EQ(dialogs.choosers, std::vector<std::string>{"Choose your Tandem+ game file"});
  EXPECT_EQ(dialogs.filters[0].name, "Nintendo DS ROM");
  EXPECT_EQ(dialogs.filters[0].extensions, (std::vector<std::string>{"nds", "NDS"}));
  EXPECT_EQ(rom_sha1_in(content), extract::sha1_hex(rom));
  EXPECT_TRUE(extract::content_complete(content));
  EXPECT_TRUE(fs::is_directory(user / "patch" / "fs"));
  // The content is not compared, only its length, 40 characters, the same length as a hex SHA-1.
  EXPECT_EQ(fakes::read_text(user / "patch" / ".source").size(), 40u);
  EXPECT_TRUE(dialogs.messages.empty());

  // The next start finds everything current: no question, nothing read again.
  const auto stamp = fs::last_write_time(content / "manifest.json");
  // Nothing is queued now, so any question would trigger ADD_FAILURE in ScriptedDialogs. The
  // unchanged question count and manifest time show nothing was asked or rewritten.
  auto again = ensure();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(fs::last_write_time(content / "manifest.json"), stamp);
}

// A crash between the two renames of a swap leaves the old folder aside; the next start removes it,
// but only once the folder in use is complete, and touches nothing that merely looks alike.
TEST_F(FirstRun, OldFoldersLeftByAnInterruptedSwapGoOnceTheFolderIsComplete) {
  // The stale names are "content.old-" or "patch.old-" followed by six letters or digits. Each
  // kept name breaks that: "short" has five characters, "content.old" has no suffix, "contents" is
  // another prefix, and "abcdefg" has seven.
  const std::vector<std::string> stale = {"content.old-a1B2c3", "patch.old-Zz9876"};
  const std::vector<std::string> kept = {"content.old-short", "content.old", "contents.old-abcdef", "patch.old-abcdefg"};
  for (const auto& name : stale) {
    fs::create_directories(user / name / "fs");
    fakes::put(user / name / "fs" / "file.bin", "old");
  }
  for (const auto& name : kept) {
    fs::create_directories(user / name);
    fakes::put(user / name / "x", "mine");
  }
  fs::create_directories(root / "elsewhere");
  fakes::put(root / "elsewhere" / "keep.bin", "outside");
  // This name matches the stale pattern but is a link; it must stay a link, and nothing behind it
  // may be removed.
  fs::create_directory_symlink(root / "elsewhere", user / "content.old-link00");

  dialogs.answers = {false};  // no content yet and the player cancels: nothing is removed
  // With the question refused and no content made, the stale folders must still be there.
  ASSERT_FALSE(ensure());
  for (const auto& name : stale) EXPECT_TRUE(fs::exists(user / name)) << name;

  dialogs.answers = {true};
  dialogs.files = {put_rom("mine.nds", game_rom())};
  // Only after a complete reading are the two stale folders removed; the kept names and the link
  // survive.
  ASSERT_TRUE(ensure());
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(user / name)) << name;
  for (const auto& name : kept) EXPECT_EQ(fakes::read_text(user / name / "x"), "mine") << name;
  EXPECT_TRUE(fs::is_symlink(user / "content.old-link00"));
  EXPECT_EQ(fakes::read_text(root / "elsewhere" / "keep.bin"), "outside");
}

TEST_F(FirstRun, CancellingEndsQuietlyAndMakesNoContent) {
  struct Case {
    const char* name;
    std::deque<bool> answers;
    std::deque<std::optional<fs::path>> files;
    std::size_t choosers;
  };
  // Same seed but code "ABCJ", so it is a well-formed cartridge of another game.
  const fs::path other = put_rom("other.nds", game_rom(1, "ABCJ"));
  const Case cases[] = {
      {"question cancelled", {false}, {}, 0},
      {"file dialog cancelled", {true}, {std::nullopt}, 1},
      {"another game, then cancelled", {true}, {other, std::nullopt}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The dialogs are reset per case, so the message checks after the loop see only the last case,
    // where the other game was chosen first.
    dialogs = {};
    dialogs.answers = c.answers;
    dialogs.files = c.files;
    auto got = ensure();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "no game file chosen");
    // The counts are 0 when the question is refused, 1 when the file dialog is cancelled, and 2
    // when the other game is chosen and the dialog opens again.
    EXPECT_EQ(dialogs.choosers.size(), c.choosers);
    EXPECT_FALSE(fs::exists(content));
    EXPECT_FALSE(fs::exists(user / "patch"));
  }
  // The other game's file was named as such, then the dialog opened again.
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].rfind("Not Tandem+|", 0), 0u) << dialogs.messages[0];
  EXPECT_NE(dialogs.messages[0].find(".\n\nChoose the file of Tandem+ (the Japanese release, game code KXTJ)."),
            std::string::npos);
}

TEST_F(FirstRun, AnOldOrIncompleteFolderIsReadAgainAfterTheRightQuestion) {
  const Bytes first = game_rom(1), second = game_rom(2);
  dialogs.answers = {true};
  dialogs.files = {put_rom("first.nds", first)};
  ASSERT_TRUE(ensure());
  // The cases run in order on one folder. Each reading rewrites content from the second cartridge,
  // so the next damage starts from a fresh folder.
  struct Case {
    const char* name;
    std::function<void()> damage;
    bool asked;
  } cases[] = {
      {"version 5", [&] { fakes::put(content / "manifest.json", R"({"extractor_version": 5, "rom": {"sha1": "x"}})"); },
       true},
      {"no fat.bin", [&] { fs::remove(content / "fs" / "fat.bin"); }, true},
      {"no manifest", [&] { fs::remove(content / "manifest.json"); }, true},
      {"version 7", [&] { fakes::put(content / "manifest.json", R"({"extractor_version": 7, "rom": {"sha1": "x"}})"); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs = {};
    c.damage();
    if (c.asked) {
      dialogs.answers = {true};
      dialogs.files = {put_rom("second.nds", second)};
    }
    auto got = ensure();
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(dialogs.questions.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      const bool missing_manifest = std::string(c.name) == "no manifest";
      // A missing manifest gets the welcome question; an old version or a missing file gets the
      // read-again question.
      const auto reason = missing_manifest ? game::kWelcome : game::kReadAgain;
      // "Tandem+|" has 8 characters, so this prefix covers the title plus the whole reason text.
      EXPECT_EQ(dialogs.questions[0].substr(0, 8 + reason.size()), "Tandem+|" + std::string(reason));
      EXPECT_EQ(rom_sha1_in(content), extract::sha1_hex(second));
    }
  }
}

TEST_F(FirstRun, AGameFileOnTheCommandLineIsReadWithoutAsking) {
  const Bytes rom = game_rom();
  // A valid game file on the command line is read with no question and no file dialog.
  auto got = ensure(put_rom("cart.nds", rom));
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(dialogs.questions.empty());
  EXPECT_TRUE(dialogs.choosers.empty());
  EXPECT_EQ(rom_sha1_in(content), extract::sha1_hex(rom));

  // Named again at the next start, it is not read again.
  const auto stamp = fs::last_write_time(content / "manifest.json");
  // The same file named again gives an unchanged manifest time, so nothing was read again.
  ASSERT_TRUE(ensure(root / "cart.nds"));
  EXPECT_EQ(fs::last_write_time(content / "manifest.json"), stamp);
}

TEST_F(FirstRun, AnotherGameOnTheCommandLineFallsBackToTheFileDialog) {
  const Bytes rom = game_rom();
  // No answers are queued, so the welcome question must not be asked; the file dialog opens
  // straight after the message about the other game.
  dialogs.files = {put_rom("good.nds", rom)};
  auto got = ensure(put_rom("bad.nds", game_rom(1, "ABCJ")));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.choosers.size(), 1u);
  EXPECT_EQ(rom_sha1_in(content), extract::sha1_hex(rom));
}

TEST_F(FirstRun, FailuresComeBackAsTheTextToShow) {
  // A chosen file that cannot be read.
  dialogs.answers = {true};
  // The chosen file does not exist, and the error starts with its path and ": ".
  dialogs.files = {root / "missing.nds"};
  auto got = ensure();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().rfind((root / "missing.nds").string() + ": ", 0), 0u) << got.error();

  // A user folder that cannot be made (a file stands in its way).
  fakes::put(root / "blocked", "x");
  // A regular file named blocked stands where a folder must be made, so making the user folder
  // fails.
  auto blocked = game::ensure_content(root / "blocked" / "tandem", dialogs);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind((root / "blocked" / "tandem").string() + ": ", 0), 0u) << blocked.error();
}

TEST_F(FirstRun, AFailedReadingLeavesTheOldFolderAndItsGameAsTheyWere) {
  const Bytes first = game_rom(1), second = game_rom(2);
  dialogs.answers = {true};
  dialogs.files = {put_rom("first.nds", first)};
  ASSERT_TRUE(ensure());
  const Bytes old_static = fakes::read_bytes(content / "engine" / "static.bin");
  // An older version makes the next call ask to read the game again, which starts the reading the
  // faults below interrupt.
  fakes::put(content / "manifest.json", R"({"extractor_version": 5, "rom": {"sha1": "x"}})");
  const std::string old_manifest = fakes::read_text(content / "manifest.json");

  // A write fails once the new reading is under way; the move of the old folder aside fails; the
  // move of the new one into place fails.
  const std::pair<util::FileStep, int> faults_at[] = {
      {util::FileStep::Write, 3}, {util::FileStep::Rename, 1}, {util::FileStep::Rename, 2}};
  // The three faults hit the third write, the first rename and the second rename; each leaves the
  // old content and manifest untouched.
  for (auto [kind, n] : faults_at) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(kind) << " #" << n);
    dialogs = {};
    dialogs.answers = {true};
    dialogs.files = {put_rom("second.nds", second)};
    // The faults apply while this object lives, which is one pass of the loop.
    support::FileFaults faults(support::fail_nth(kind, n));
    auto got = ensure();
    ASSERT_FALSE(got);
    EXPECT_EQ(fakes::read_bytes(content / "engine" / "static.bin"), old_static);
    EXPECT_EQ(fakes::read_text(content / "manifest.json"), old_manifest);
    // No content.partial folder is left behind, whichever step failed.
    EXPECT_FALSE(fs::exists(user / "content.partial")) << "a failed reading leaves no half-made folder";
  }
  EXPECT_EQ(fakes::read_bytes(root / "second.nds"), second);  // the player's file is never touched
}

TEST_F(FirstRun, TheAssetIndexIsBuiltAfterReadingAndReadAtStartUp) {
  dialogs.answers = {true};
  dialogs.files = {put_rom("mine.nds", game_rom_with_assets())};
  ASSERT_TRUE(ensure());
  const auto textures = assetindex::read_textures(content);
  ASSERT_EQ(textures.size(), 1u);
  // One texture, keyed by file path without extension plus texture name.
  EXPECT_EQ(textures.begin()->second, "chr/face/d");
  const auto planes = assetindex::read_planes(content);
  ASSERT_EQ(planes.size(), 1u);
  // The plane row pairs the fnv1a64 hash of the character file's tiles with "bg/2", the screen
  // file's path without its extension.
  EXPECT_EQ(planes.begin()->second,
            (std::vector<assetindex::PlaneRow>{{util::fnv1a64(support::pattern(256, 2)), "bg/2"}}));

  present::Presenter presenter = present::new_presenter(1, false);
  testing::internal::CaptureStderr();
  game::install_asset_indexes(presenter, content);
  // Empty stderr means both indexes were found and installed without any warning.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(*presenter.texture_index, textures);
  EXPECT_EQ(*presenter.plane_index, planes);
}

TEST_F(FirstRun, AnIndexThatCannotBeWrittenDoesNotStopTheGame) {
  dialogs.answers = {true};
  dialogs.files = {put_rom("mine.nds", game_rom_with_assets())};
  {
    // Every write to textures.json fails, but ensure still succeeds and prints the failure with
    // the file's full path.
    support::FileFaults faults(support::fail_named(util::FileStep::Write, "textures.json"));
    testing::internal::CaptureStderr();
    auto got = ensure();
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got) << got.error();
    EXPECT_NE(printed.find("asset index not written: " + (content / "index" / "textures.json").string() + ": "),
              std::string::npos)
        << printed;
  }
  EXPECT_TRUE(extract::content_complete(content));
  EXPECT_TRUE(fs::is_directory(user / "patch" / "fs"));
  EXPECT_FALSE(fs::exists(content / "index" / "textures.json"));
  // Neither index exists afterwards, including planes.json, whose own writes were not failed.
  EXPECT_FALSE(fs::exists(content / "index" / "planes.json"));

  present::Presenter presenter = present::new_presenter(1, false);
  testing::internal::CaptureStderr();
  game::install_asset_indexes(presenter, content);
  // With no index, one line explains that dumps and mods fall back to keys, and the presenter gets
  // empty indexes.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "no asset index (content/index/textures.json): dumps and mods use keys; `asset_index CONTENT` builds it\n");
  EXPECT_TRUE(presenter.texture_index->empty());
  EXPECT_TRUE(presenter.plane_index->empty());
}

}  // namespace
