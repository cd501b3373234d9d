/*
 * Takes the user-folder lock at start-up and turns a clash with another running copy into a
 * message for the player and a failure.
 */
#include "game/instance.h"

#include <fmt/format.h>

namespace game {

util::Result<FolderLock> lock_user_folder(const std::filesystem::path& folder, std::chrono::milliseconds wait,
                                          Dialogs& dialogs) {
  auto lock = lock_folder(folder, wait);
  if (lock) return std::move(*lock);
  // Unavailable means locking is impossible here, not a clash, so an empty lock lets the run go
  // on. Every other failure is taken as another copy holding the folder.
  if (lock.error().kind == LockFailure::Unavailable) return FolderLock{};
  const std::string text = fmt::format(
      "Tandem+ is already running with the game folder {}. Only one copy can keep the save, so this one ends.",
      folder.string());
  show_message(dialogs, "Tandem+", text);
  return util::fail(text);
}

}  // namespace game
