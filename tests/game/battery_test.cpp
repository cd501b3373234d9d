/*
 * Tests the battery save end to end: importing a chosen file with size checks and the .dsv footer,
 * keeping the old save as a backup, exporting, loading at start, finding the save path, saving
 * when dirty, and the periodic save timer. fakes::ScriptedDialogs hands out queued file choices
 * and answers and records every message, question, chooser title, filter and proposed name.
 * fakes::FailingFileSystem makes one numbered write or rename fail, which the expected messages
 * show as "No space left on device". Each case works inside its own support::TestFolder, and
 * stderr is captured where the code prints.
 */
#include "game/battery.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using fakes::pattern;
using fakes::put;
using fakes::read_bytes;


// The footer is kDsvFooterSize zero bytes, ending in kDsvFooterText unless footer_text is false.
// The table's 4096 + 122 case shows the footer is 122 bytes long.
util::Bytes with_footer(util::Bytes image, bool footer_text = true) {
  util::Bytes footer(game::kDsvFooterSize, 0);
  if (footer_text)
    std::copy(game::kDsvFooterText.begin(), game::kDsvFooterText.end(), footer.end() - game::kDsvFooterText.size());
  image.insert(image.end(), footer.begin(), footer.end());
  return image;
}

// A save of 512 KiB, a new 8 KiB file to import, and dialogs that choose it and confirm.
struct ImportScene {
  support::TestFolder dir;
  fs::path save = dir / "tandem.sav";
  fs::path backup = dir / "tandem.sav.bak";
  fakes::ScriptedDialogs dialogs;
  // The scripted dialogs choose new.sav and then answer yes to the confirmation.
  ImportScene() {
    put(save, pattern(524288, 1));
    put(dir / "new.sav", pattern(8192, 2));
    dialogs.files.push_back(dir / "new.sav");
    dialogs.answers.push_back(true);
  }
};

constexpr const char* kTooSmall = "Import|That file is too small to be a Tandem+ save.";
constexpr const char* kTooLarge = "Import|That file is too large to be a Tandem+ save.";

TEST(Save, ImportSizeTable) {
  struct Case {
    const char* name;
    util::Bytes file;
    std::string refusal;      // empty: imported
    std::size_t saved_bytes;  // what the save then holds: the file's first bytes
  };
  // The accepted sizes run from 4096 to 524288 bytes. A .dsv file whose last bytes hold the footer
  // text loses the footer, case-insensitively, as a.DSV shows. A footer of zeros is kept as data,
  // giving 4096 + 122. Only the final extension counts, so a.sav.dsv.sav keeps its footer and
  // comes to 524410 bytes, which is too large.
  const std::vector<Case> cases = {
      {"a.sav", pattern(4096, 1), "", 4096},
      {"a.sav", pattern(4095, 1), kTooSmall, 0},
      {"a.bin", pattern(524288, 2), "", 524288},
      {"a.SAV", pattern(524289, 2), kTooLarge, 0},
      {"a.sav", pattern(600000, 2), kTooLarge, 0},
      {"a.DSV", with_footer(pattern(524288, 3)), "", 524288},
      {"a.dsv", with_footer(pattern(8192, 3)), "", 8192},
      {"a.dsv", pattern(8192, 4), "", 8192},
      {"a.dsv", with_footer(pattern(4096, 3), false), "", 4096 + 122},
      {"a.dsv", with_footer(pattern(4095, 3)), kTooSmall, 0},
      {"a.dsv", pattern(100, 5), kTooSmall, 0},
      {"a.dsv", pattern(122, 5), kTooSmall, 0},
      {"a.dsv", with_footer(pattern(1, 5)), kTooSmall, 0},
      {"a.dsv", with_footer(pattern(524289, 6)), kTooLarge, 0},
      {"a.sav.dsv.sav", with_footer(pattern(524288, 3)), kTooLarge, 0},  // only a dsv file has a footer
  };
  for (const auto& c : cases) {
    support::TestFolder dir;
    const fs::path save = dir / "saves" / "tandem.sav";
    fs::create_directories(save.parent_path());
    // A distinct old save, so the test can check both that a refusal leaves it alone and that an
    // import backs it up unchanged.
    const util::Bytes old = pattern(524288, 99);
    put(save, old);
    put(dir / c.name, c.file);
    fakes::ScriptedDialogs dialogs;
    dialogs.files.push_back(dir / c.name);
    dialogs.answers.push_back(true);
    // The stop callback must run exactly once for an import and never for a refusal.
    int stops = 0;
    testing::internal::CaptureStderr();
    const auto result = game::import_save(save, dialogs, [&] { ++stops; });
    testing::internal::GetCapturedStderr();
    const std::string what = std::string(c.name) + " of " + std::to_string(c.file.size());
    if (c.refusal.empty()) {
      EXPECT_EQ(result, game::ImportResult::Imported) << what;
      EXPECT_EQ(stops, 1) << what;
      // The save now holds the first saved_bytes of the chosen file, which drops a stripped
      // footer.
      EXPECT_EQ(read_bytes(save), util::Bytes(c.file.begin(), c.file.begin() + c.saved_bytes)) << what;
      EXPECT_EQ(read_bytes(dir / "saves" / "tandem.sav.bak"), old) << what;
      EXPECT_TRUE(dialogs.messages.empty()) << what;
    } else {
      EXPECT_EQ(result, game::ImportResult::NothingDone) << what;
      EXPECT_EQ(stops, 0) << what;
      EXPECT_EQ(dialogs.messages, std::vector<std::string>{c.refusal}) << what;
      EXPECT_TRUE(dialogs.questions.empty()) << what;
      EXPECT_EQ(read_bytes(save), old) << what;
      EXPECT_FALSE(fs::exists(dir / "saves" / "tandem.sav.bak")) << what;
    }
  }
}

TEST(Save, ImportAsksWithTheRealBackupName) {
  struct Case {
    const char* save;
    const char* backup;
  };
  // The backup name replaces the save's extension with .sav and then appends .bak: mine.dat
  // becomes mine.sav.bak, and plain becomes plain.sav.bak.
  for (const Case c : {Case{"tandem.sav", "tandem.sav.bak"}, Case{"mine.dat", "mine.sav.bak"}, Case{"plain", "plain.sav.bak"}}) {
    support::TestFolder dir;
    const fs::path save = dir / c.save;
    EXPECT_EQ(game::backup_path(save), dir / c.backup);
    put(save, pattern(524288, 1));
    put(dir / "new.sav", pattern(8192, 2));
    fakes::ScriptedDialogs dialogs;
    dialogs.files.push_back(dir / "new.sav");
    // Answering no must leave the game running and the save unchanged, while the question still
    // names the real backup path.
    dialogs.answers.push_back(false);
    int stops = 0;
    EXPECT_EQ(game::import_save(save, dialogs, [&] { ++stops; }), game::ImportResult::NothingDone);
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0], "Import save|Replace the current save with this one? The current save is kept as " +
                                        (dir / c.backup).string() + ", and the game restarts.");
    EXPECT_EQ(dialogs.choosers, std::vector<std::string>{"Import a Tandem+ save"});
    ASSERT_EQ(dialogs.filters.size(), 1u);
    EXPECT_EQ(dialogs.filters[0].name, "DS save");
    EXPECT_EQ(dialogs.filters[0].extensions, (std::vector<std::string>{"sav", "SAV", "dsv", "bin"}));
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(read_bytes(save), pattern(524288, 1));
  }
}

TEST(Save, ImportStopsTheGameBeforeKeepingTheBackup) {
  ImportScene s;
  // The game's final save, written while it stops, is what the backup must hold.
  auto stop = [&] { ASSERT_TRUE(game::write_save(s.save, pattern(524288, 3))); };
  EXPECT_EQ(game::import_save(s.save, s.dialogs, stop), game::ImportResult::Imported);
  EXPECT_EQ(read_bytes(s.backup), pattern(524288, 3));
  EXPECT_EQ(read_bytes(s.save), pattern(8192, 2));
}

TEST(Save, ImportWhoseBackupFailsReplacesNothing) {
  // Whichever of these writes fails, the game has already stopped once. The result is StoppedOnly,
  // and both the save and an earlier backup stay whole.
  for (int fail_write : {1, 3}) {
    ImportScene s;
    put(s.backup, pattern(4096, 7));  // an earlier backup stays whole too
    fakes::FailingFileSystem failing;
    failing.fail_write = fail_write;
    int stops = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(game::import_save(s.save, s.dialogs, [&] { ++stops; }, failing), game::ImportResult::StoppedOnly);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stops, 1);
    ASSERT_EQ(s.dialogs.messages.size(), 1u);
    // The backup path appears twice: once in the sentence and once as the prefix of the system
    // error.
    EXPECT_EQ(s.dialogs.messages[0], "Import|The current save could not be kept as " + s.backup.string() +
                                         ", so nothing was replaced: " + s.backup.string() +
                                         ": No space left on device");
    EXPECT_EQ(read_bytes(s.save), pattern(524288, 1));
    EXPECT_EQ(read_bytes(s.backup), pattern(4096, 7));
  }
}

TEST(Save, ImportWhoseWriteFailsKeepsTheOldSave) {
  ImportScene s;
  fakes::FailingFileSystem failing;
  // The first rename puts the backup in place; the second, of the new save, fails.
  failing.fail_rename = 2;
  testing::internal::CaptureStderr();
  // This failure is reported on stderr. The backup already holds a copy of the old save, and the
  // save itself is untouched.
  EXPECT_EQ(game::import_save(s.save, s.dialogs, [] {}, failing), game::ImportResult::StoppedOnly);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Import: The save could not be written: " + s.save.string() + ": No space left on device\n");
  EXPECT_EQ(read_bytes(s.save), pattern(524288, 1));
  EXPECT_EQ(read_bytes(s.backup), pattern(524288, 1));
}

// A save the run refused (too large to copy, or not a file that can be read) is no obstacle: it is
// moved to the backup's place as it is and the import replaces it. A failed move replaces nothing.
TEST(Save, ImportReplacesARefusedSaveAndKeepsItAsTheBackup) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    int fail_rename;
  };
  // The first two cases are a 65 MiB file (68157440 bytes) and a folder. The third fails its first
  // rename, so the oversized save stays and no backup appears.
  const std::vector<Case> cases = {
      {"far too large", [](const fs::path& p) { put(p, "x"); fs::resize_file(p, std::uint64_t{65} << 20); }, 0},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); put(p / "inside", "kept"); }, 0},
      {"move fails", [](const fs::path& p) { put(p, "x"); fs::resize_file(p, std::uint64_t{65} << 20); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImportScene s;
    // The 512 KiB save made by ImportScene is removed, so make() can build the refused save in its
    // place.
    fs::remove(s.save);
    c.make(s.save);
    // Recorded beforehand, because a successful import moves the folder away.
    const bool folder = fs::is_directory(s.save);
    fakes::FailingFileSystem failing;
    failing.fail_rename = c.fail_rename;
    testing::internal::CaptureStderr();
    const auto result = game::import_save(s.save, s.dialogs, [] {}, failing);
    testing::internal::GetCapturedStderr();
    if (c.fail_rename) {
      EXPECT_EQ(result, game::ImportResult::StoppedOnly);
      EXPECT_EQ(fs::file_size(s.save), std::uint64_t{65} << 20);
      EXPECT_FALSE(fs::exists(s.backup));
      continue;
    }
    EXPECT_EQ(result, game::ImportResult::Imported);
    EXPECT_EQ(read_bytes(s.save), pattern(8192, 2));
    // The folder arrives at the backup path with its contents, so it is moved, not copied.
    if (folder)
      EXPECT_EQ(fakes::read_text(s.backup / "inside"), "kept");
    else
      EXPECT_EQ(fs::file_size(s.backup), std::uint64_t{65} << 20);
  }
}

TEST(Save, ImportWithoutSaveYetMakesTheFolder) {
  support::TestFolder dir;
  // Two missing parent folders are expected to be created. With no old save there is no backup.
  const fs::path save = dir / "not" / "there" / "x.sav";
  put(dir / "new.sav", pattern(4096, 2));
  fakes::ScriptedDialogs dialogs;
  dialogs.files.push_back(dir / "new.sav");
  dialogs.answers.push_back(true);
  EXPECT_EQ(game::import_save(save, dialogs, [] {}), game::ImportResult::Imported);
  EXPECT_EQ(read_bytes(save), pattern(4096, 2));
  EXPECT_FALSE(fs::exists(game::backup_path(save)));
}

TEST(Save, ImportCancelledOrUnreadable) {
  support::TestFolder dir;
  const fs::path save = dir / "tandem.sav";
  fakes::ScriptedDialogs dialogs;
  // A cancelled choice is silent. The folder and the missing file each give one stderr line and
  // one dialog message, hence two of each.
  dialogs.files.push_back(std::nullopt);
  dialogs.files.push_back(dir.path());  // a folder cannot be read as a file
  dialogs.files.push_back(dir / "missing.sav");
  int stops = 0;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(game::import_save(save, dialogs, [&] { ++stops; }), game::ImportResult::NothingDone);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Import: That file could not be read.\nImport: That file could not be read.\n");
  EXPECT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(stops, 0);
}

TEST(Save, Export) {
  support::TestFolder dir;
  const fs::path save = dir / "tandem.sav";
  fakes::ScriptedDialogs dialogs;
  testing::internal::CaptureStderr();
  // With no save there is only the message, and no file chooser is shown.
  game::export_save(save, dialogs);
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Export|There is no save yet."});
  EXPECT_TRUE(dialogs.choosers.empty());

  put(save, pattern(524288, 4));
  put(dir / "out.sav", pattern(10, 1));
  // A cancelled chooser leaves the existing out.sav untouched.
  dialogs.files.push_back(std::nullopt);
  game::export_save(save, dialogs);
  EXPECT_EQ(read_bytes(dir / "out.sav"), pattern(10, 1));

  dialogs.files.push_back(dir / "out.sav");
  fakes::FailingFileSystem failing;
  // The failed second write leaves the old out.sav and no out.sav.tmp behind.
  failing.fail_write = 2;
  game::export_save(save, dialogs, failing);
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[1],
            "Export|The save could not be written: " + (dir / "out.sav").string() + ": No space left on device");
  EXPECT_EQ(read_bytes(dir / "out.sav"), pattern(10, 1));
  EXPECT_FALSE(fs::exists(dir / "out.sav.tmp"));

  dialogs.files.push_back(dir / "out.sav");
  game::export_save(save, dialogs);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_bytes(dir / "out.sav"), pattern(524288, 4));
  // Three choosers were shown, one for each call after the first, and each proposed the save's own
  // file name.
  EXPECT_EQ(dialogs.choosers, std::vector<std::string>(3, "Export the Tandem+ save"));
  EXPECT_EQ(dialogs.proposed_names, std::vector<std::string>(3, "tandem.sav"));
}

TEST(Save, LoadTable) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::size_t loaded;  // bytes of the file in the image; the rest is 0xFF
    bool writable;
    std::string line;  // what is printed after the "battery save" line ("{path}" stands for the path)
  };
  // A missing or empty file gives an image of 0xFF, and the game may save over it. Content that is
  // too large, or a path that cannot be read, gives no write path and one dialog.
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, 0, true, "{path}: no save yet; starting with an empty one\n"},
      {"8 KiB", [](const fs::path& p) { put(p, pattern(8192, 1)); }, 8192, true, ""},
      {"empty", [](const fs::path& p) { put(p, util::ByteView{}); }, 0, true, ""},
      {"whole", [](const fs::path& p) { put(p, pattern(524288, 1)); }, 524288, true, ""},
      {"one byte too long", [](const fs::path& p) { put(p, pattern(524289, 1)); }, 0, false,
       "Tandem+: The battery save {path} was not loaded because it is larger than a Tandem+ save (524288 bytes). "
       "The game starts with an empty save, progress will not be kept, and the file is left as it is.\n"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, 0, false,
       "Tandem+: The battery save {path} was not loaded because it could not be read: Is a directory. "
       "The game starts with an empty save, progress will not be kept, and the file is left as it is.\n"},
  };
  for (const auto& c : cases) {
    support::TestFolder dir;
    const fs::path path = dir / "tandem.sav";
    c.make(path);
    const auto before = fs::is_regular_file(path) ? read_bytes(path) : util::Bytes{};
    fakes::ScriptedDialogs dialogs;
    testing::internal::CaptureStderr();
    const auto loaded = game::load_save(path, dialogs);
    const std::string err = testing::internal::GetCapturedStderr();
    std::string want = "battery save: {path}\n" + c.line;
    // Every {path} is replaced with the real path before comparing.
    for (std::size_t at; (at = want.find("{path}")) != std::string::npos;) want.replace(at, 6, path.string());
    EXPECT_EQ(err, want) << c.what;
    util::Bytes image = pattern(c.loaded, 1);
    // The first `loaded` bytes come from the file, and the rest up to kBackupSize is 0xFF.
    image.resize(game::kBackupSize, 0xFF);
    EXPECT_EQ(loaded.image, image) << c.what;
    EXPECT_EQ(loaded.write_path.has_value(), c.writable) << c.what;
    EXPECT_EQ(dialogs.messages.size(), c.writable ? 0u : 1u) << c.what;
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(read_bytes(path), before) << c.what;
    }
    // A refused file stays as it was through the run's final save.
    bool dirty = true;
    // Without a write path the final save does nothing and stays dirty, so a refused file is never
    // overwritten.
    game::save_if_dirty(loaded.write_path, loaded.image, dirty);
    EXPECT_EQ(dirty, !c.writable) << c.what;
    if (!c.writable && fs::is_regular_file(path)) {
      EXPECT_EQ(read_bytes(path), before) << c.what;
    }
  }
}

TEST(Save, PathBesideTheContentFolder) {
  support::TestFolder dir;
  fs::create_directories(dir / "real" / "content");
  // Through the symlink, the save is expected beside the real content folder, in real/saves, and
  // that folder is created.
  fs::create_directory_symlink(dir / "real" / "content", dir / "link");
  fakes::ScriptedDialogs dialogs;
  EXPECT_EQ(game::find_save_path(std::nullopt, dir / "link", dialogs),
            fs::canonical(dir.path()) / "real" / "saves" / "tandem.sav");
  EXPECT_TRUE(fs::is_directory(dir / "real" / "saves"));
  // An explicit setting is returned as given, even one that starts with "--".
  EXPECT_EQ(game::find_save_path(std::string("--odd"), dir / "link", dialogs), fs::path("--odd"));
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST(Save, NoPathIsSaidOnce) {
  support::TestFolder dir;
  fakes::ScriptedDialogs dialogs;
  testing::internal::CaptureStderr();
  EXPECT_EQ(game::find_save_path(std::nullopt, dir / "no-content", dialogs), std::nullopt);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "no battery save: " + (dir / "no-content").string() + ": No such file or directory\n");
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_NE(dialogs.messages[0].find("progress made in this session will not be kept"), std::string::npos);
  // "saves" cannot be made where a file of that name is in the way.
  fs::create_directories(dir / "c");
  put(dir / "saves", pattern(1, 1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(game::find_save_path(std::nullopt, dir / "c", dialogs), std::nullopt);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(dialogs.messages.size(), 2u);
}

TEST(Save, WriteClearsTheFlagOnlyOnSuccess) {
  support::TestFolder dir;
  const fs::path save = dir / "tandem.sav";
  put(save, pattern(524288, 1));
  bool dirty = true;
  fakes::FailingFileSystem failing;
  // Only the first rename fails. The first call keeps the flag set and the old bytes, and the
  // second call succeeds.
  failing.fail_rename = 1;
  testing::internal::CaptureStderr();
  game::save_if_dirty(save, pattern(524288, 2), dirty, failing);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "could not write the save: " + save.string() + ": No space left on device\n");
  EXPECT_TRUE(dirty);
  EXPECT_EQ(read_bytes(save), pattern(524288, 1));
  game::save_if_dirty(save, pattern(524288, 2), dirty, failing);
  EXPECT_FALSE(dirty);
  EXPECT_EQ(read_bytes(save), pattern(524288, 2));
  dirty = true;
  // With no path nothing is written, and the flag stays set.
  game::save_if_dirty(std::nullopt, pattern(524288, 3), dirty);
  EXPECT_TRUE(dirty);
}

TEST(Save, PeriodicSaveAfterMoreThanTwoSeconds) {
  using Clock = game::SaveTimer::Clock;
  const Clock::time_point t0{};
  game::SaveTimer timer(t0);
  // A save is due only when dirty and more than 2 s have passed since the last one. At exactly 2 s
  // it is not. A clean check at 5 s does not reset the timer. The due answer at 2 s + 1 ns resets
  // it, so 3 s is too early, and 5 s, about 3 s later, is due.
  EXPECT_FALSE(timer.due(true, t0 + std::chrono::seconds(2)));
  EXPECT_FALSE(timer.due(false, t0 + std::chrono::seconds(5)));
  EXPECT_TRUE(timer.due(true, t0 + std::chrono::seconds(2) + std::chrono::nanoseconds(1)));
  EXPECT_FALSE(timer.due(true, t0 + std::chrono::seconds(3)));
  EXPECT_TRUE(timer.due(true, t0 + std::chrono::seconds(5)));
}

}  // namespace
