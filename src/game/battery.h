// The battery save on disk: where it lives, loading it at start-up, writing it back while the game
// runs, and the Import and Export actions. The file is the cartridge's backup image, byte for byte.
// These functions work on plain values (the image bytes, the dirty flag): the machine thread hands
// in what its machine holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "game/dialogs.h"
#include "game/files.h"
#include "util.h"

namespace game {

// The backup memory of the cartridge: 4 Mbit.
inline constexpr std::size_t kBackupSize = 512 * 1024;
// The smallest file an import takes.
inline constexpr std::size_t kMinImportSize = 4096;
// Another emulator's save format ("dsv"): the image followed by a footer ending with this text.
inline constexpr std::size_t kDsvFooterSize = 122;
inline constexpr std::string_view kDsvFooterText = "|-DESMUME SAVE-|";

// tandem.sav in the folder "saves" beside the content folder (the parent of its canonical path),
// creating "saves"; a failure carries the reason.
util::Result<std::filesystem::path> default_save_path(const std::filesystem::path& content);

// The save path of this run: the --save value, else the default. Without one it prints
// "no battery save: {reason}" and tells the player once that progress will not be kept.
std::optional<std::filesystem::path> find_save_path(const std::optional<std::string>& save_option,
                                                    const std::filesystem::path& content, Dialogs& dialogs);

struct LoadedSave {
  util::Bytes image;  // always kBackupSize bytes
  // Where the run writes the save: the path, or none when the file there must be left alone.
  std::optional<std::filesystem::path> write_path;
};

// Prints "battery save: {path}" and reads the file. A shorter file is padded with 0xFF (the blank
// value of the memory). No file: "{path}: no save yet; starting with an empty one". A file larger
// than kBackupSize, or one that cannot be read, is not loaded and never written over: the player is
// told and the run starts with an empty save that is not written.
LoadedSave load_save(const std::filesystem::path& path, Dialogs& dialogs);

// Writes the image through a temporary sibling; a failure prints "could not write the save: {}".
bool write_save(const std::filesystem::path& path, util::ByteView image, FileSystem& fs = real_file_system());

// With a path and the dirty flag set: writes, and clears the flag only when the write succeeded.
void save_if_dirty(const std::optional<std::filesystem::path>& path, util::ByteView image, bool& dirty,
                   FileSystem& fs = real_file_system());

// The machine thread's periodic save: while the image is dirty, once more than two seconds have
// passed since the last check that fired.
class SaveTimer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kInterval = std::chrono::seconds{2};
  explicit SaveTimer(Clock::time_point now) : last_(now) {}
  // True when a save is due now; it then counts as fired whether or not the write succeeds.
  bool due(bool dirty, Clock::time_point now);

 private:
  Clock::time_point last_;
};

// The save path with its extension replaced by "sav.bak" (tandem.sav -> tandem.sav.bak).
std::filesystem::path backup_path(const std::filesystem::path& save);

// Export Save: copies the save file to a place the player chooses.
void export_save(const std::filesystem::path& save, Dialogs& dialogs, FileSystem& fs = real_file_system());

enum class ImportResult {
  NothingDone,  // cancelled or refused before the game was touched: it runs on
  Imported,     // the game was stopped and the new save written: restart the program
  StoppedOnly,  // the game was stopped but nothing was replaced: restart to carry on from the old save
};

// Import Save: asks for a file and checks it, confirms with the player, then calls stop_game (which
// ends the game with its final save, so no later write of the old image can follow), copies the
// current save to its backup (moves it there when it cannot be read, as a save the run refused) and
// only then writes the new one.
ImportResult import_save(const std::filesystem::path& save, Dialogs& dialogs, const std::function<void()>& stop_game,
                         FileSystem& fs = real_file_system());

}  // namespace game
