// One running copy per user folder: two copies would write the same save and settings.
#pragma once

#include <chrono>
#include <filesystem>

#include "game/dialogs.h"
#include "game/files.h"
#include "util.h"

namespace game {

// Locks the user folder for the rest of the run. When another copy holds it, the player is told
// once ("Tandem+ is already running ...") and the failure comes back: the program then ends with
// status 1. A folder that cannot be locked for another reason (it does not exist yet, the file
// system has no locks) gives an empty lock and the run goes on.
util::Result<FolderLock> lock_user_folder(const std::filesystem::path& folder, std::chrono::milliseconds wait,
                                          Dialogs& dialogs);

}  // namespace game
