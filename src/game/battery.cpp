/*
 * Keeps the battery save on disk. The save lives at a path from an option or in a saves folder
 * beside the content folder. It loads as a fixed-size image padded with 0xFF, is written back
 * atomically when dirty and SaveTimer allows, and is exported or imported through dialogs. An
 * import checks the chosen file, strips a .dsv footer, asks first, stops the game, keeps the
 * current save as a backup and only then replaces it. Failures are shown or printed rather than
 * raised, and writes go through the given FileSystem.
 */
#include "game/battery.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "util.h"

namespace game {

namespace {

// A save file to be copied is normally kBackupSize bytes; the bound only keeps a stray huge file
// from being read into memory.
constexpr std::uint64_t kMaxCopySize = 64u << 20;

constexpr std::string_view kTooSmall = "That file is too small to be a Tandem+ save.";
constexpr std::string_view kTooLarge = "That file is too large to be a Tandem+ save.";

// The extension is compared without regard to case, so "GAME.DSV" counts.
bool is_dsv(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".dsv";
}

// The image inside an imported file, or the refusal to show.
util::Result<util::ByteView> import_data(const std::filesystem::path& path, util::ByteView file) {
  // A .dsv must be longer than its footer. The footer is cut off only when the file's last bytes
  // match kDsvFooterText; otherwise the whole file is the image. The image must then lie between
  // kMinImportSize and kBackupSize. The result views into file, so file must outlive it.
  util::ByteView data = file;
  if (is_dsv(path)) {
    if (file.size() <= kDsvFooterSize) return util::fail(std::string(kTooSmall));
    const auto tail = file.last(kDsvFooterText.size());
    if (std::equal(tail.begin(), tail.end(), kDsvFooterText.begin(), kDsvFooterText.end(),
                   [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); }))
      data = file.first(file.size() - kDsvFooterSize);
  }
  if (data.size() < kMinImportSize) return util::fail(std::string(kTooSmall));
  if (data.size() > kBackupSize) return util::fail(std::string(kTooLarge));
  return data;
}

// Stops on any failure except a missing save, which needs no backup. A save that cannot be copied
// (one the run refused: unreadable, or far larger than any save) is moved to the backup's place as
// it is, so that the import can still replace it and the file is kept.
util::Status keep_backup(const std::filesystem::path& save, const std::filesystem::path& backup, FileSystem& fs) {
  // A readable save is copied atomically to the backup, so the save itself stays in place until
  // the import writes over it.
  auto current = read_file_bounded(save, kMaxCopySize);
  if (current) return util::write_file_atomic(backup, *current, fs);
  if (current.error().code == ENOENT) return {};
  if (fs.rename(save.c_str(), backup.c_str()) != 0)
    return util::fail(fmt::format("{}: {}", save.string(), std::error_code(errno, std::generic_category()).message()));
  return {};
}

}  // namespace

// canonical resolves the folder so that its parent is the real one even for a relative path such
// as ".". Example: content at /games/x/content puts the save in /games/x/saves. A folder at the
// root has no parent for saves.
util::Result<std::filesystem::path> default_save_path(const std::filesystem::path& content) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(content, ec);
  if (ec) return util::fail(fmt::format("{}: {}", content.string(), ec.message()));
  if (canonical == canonical.root_path()) return util::fail(fmt::format("{} has no parent folder", canonical.string()));
  const std::filesystem::path saves = canonical.parent_path() / "saves";
  std::filesystem::create_directories(saves, ec);
  if (ec) return util::fail(fmt::format("{}: {}", saves.string(), ec.message()));
  return saves / "tandem.sav";
}

std::optional<std::filesystem::path> find_save_path(const std::optional<std::string>& save_option,
                                                    const std::filesystem::path& content, Dialogs& dialogs) {
  // An explicit option is taken as given; its folder is neither checked nor created.
  if (save_option) return std::filesystem::path(*save_option);
  auto path = default_save_path(content);
  if (path) return *path;
  util::diag("no battery save: {}\n", path.error());
  dialogs.message("Tandem+", fmt::format("There is no place to keep the battery save ({}), so progress made in "
                                         "this session will not be kept.",
                                         path.error()));
  return std::nullopt;
}

LoadedSave load_save(const std::filesystem::path& path, Dialogs& dialogs) {
  util::diag("battery save: {}\n", path.string());
  // A shorter file fills only the front of the image, and the rest stays 0xFF. A missing file
  // keeps write_path so the first save creates it. Any other failure clears write_path, so the
  // file that could not be read is never written over.
  LoadedSave loaded{util::Bytes(kBackupSize, 0xFF), path};
  auto file = read_file_bounded(path, kBackupSize);
  if (file) {
    std::copy(file->begin(), file->end(), loaded.image.begin());
    return loaded;
  }
  if (file.error().code == ENOENT) {
    util::diag("{}: no save yet; starting with an empty one\n", path.string());
    return loaded;
  }
  loaded.write_path.reset();
  const std::string why = file.error().code == EFBIG
                              ? fmt::format("it is larger than a Tandem+ save ({} bytes)", kBackupSize)
                              : fmt::format("it could not be read: {}", file.error().text);
  show_message(dialogs, "Tandem+",
               fmt::format("The battery save {} was not loaded because {}. The game starts with an empty save, "
                           "progress will not be kept, and the file is left as it is.",
                           path.string(), why));
  return loaded;
}

bool write_save(const std::filesystem::path& path, util::ByteView image, FileSystem& fs) {
  if (auto s = util::write_file_atomic(path, image, fs); !s) {
    util::diag("could not write the save: {}\n", s.error());
    return false;
  }
  return true;
}

void save_if_dirty(const std::optional<std::filesystem::path>& path, util::ByteView image, bool& dirty,
                   FileSystem& fs) {
  if (dirty && path && write_save(*path, image, fs)) dirty = false;
}

bool SaveTimer::due(bool dirty, Clock::time_point now) {
  // True at most once per kInterval and only while dirty; last_ moves only when it returns true.
  if (!dirty || now - last_ <= kInterval) return false;
  last_ = now;
  return true;
}

std::filesystem::path backup_path(const std::filesystem::path& save) {
  std::filesystem::path backup = save;
  // "game.sav" becomes "game.sav.bak", and a save without an extension also gets ".sav.bak".
  backup.replace_extension("sav.bak");
  return backup;
}

void export_save(const std::filesystem::path& save, Dialogs& dialogs, FileSystem& fs) {
  std::error_code ec;
  const auto st = std::filesystem::status(save, ec);
  // A save that is missing, or whose status cannot be read, is reported before any file dialog
  // opens.
  if (ec || !std::filesystem::exists(st)) {
    show_message(dialogs, "Export", "There is no save yet.");
    return;
  }
  const auto target = dialogs.save_file("Export the Tandem+ save", "tandem.sav");
  if (!target) return;
  if (auto s = copy_file_durable(save, *target, kMaxCopySize, fs); !s)
    show_message(dialogs, "Export", fmt::format("The save could not be written: {}", s.error()));
}

ImportResult import_save(const std::filesystem::path& save, Dialogs& dialogs, const std::function<void()>& stop_game,
                         FileSystem& fs) {
  const auto chosen = dialogs.open_file("Import a Tandem+ save", FileFilter{"DS save", {"sav", "SAV", "dsv", "bin"}});
  if (!chosen) return ImportResult::NothingDone;
  // The bound allows a full-size image plus a .dsv footer; anything larger comes back as EFBIG.
  auto file = read_file_bounded(*chosen, kBackupSize + kDsvFooterSize);
  if (!file) {
    show_message(dialogs, "Import", file.error().code == EFBIG ? kTooLarge : "That file could not be read.");
    return ImportResult::NothingDone;
  }
  auto data = import_data(*chosen, *file);
  if (!data) {
    show_message(dialogs, "Import", data.error());
    return ImportResult::NothingDone;
  }
  const std::filesystem::path backup = backup_path(save);
  if (!dialogs.ok_cancel("Import save", fmt::format("Replace the current save with this one? The current save is "
                                                    "kept as {}, and the game restarts.",
                                                    backup.string())))
    return ImportResult::NothingDone;

  // The game is stopped before any file is touched. Every failure after this returns StoppedOnly,
  // so the caller knows the game was stopped even though nothing was replaced.
  stop_game();
  if (auto s = keep_backup(save, backup, fs); !s) {
    show_message(dialogs, "Import",
                 fmt::format("The current save could not be kept as {}, so nothing was replaced: {}", backup.string(),
                             s.error()));
    return ImportResult::StoppedOnly;
  }
  std::error_code ec;
  // This creates the save's folder when it is missing; a failure here shows up through the write
  // below.
  if (save.has_parent_path()) std::filesystem::create_directories(save.parent_path(), ec);
  if (auto s = util::write_file_atomic(save, *data, fs); !s) {
    show_message(dialogs, "Import", fmt::format("The save could not be written: {}", s.error()));
    return ImportResult::StoppedOnly;
  }
  return ImportResult::Imported;
}

}  // namespace game
