// The first run and the content check at every start without a content folder on the command line:
// the game's files are read once from the player's own cartridge dump into the content folder (again
// when an older version wrote them or some are missing), and the built-in translation is applied into
// the patch folder unless the folder already comes from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game/dialogs.h"
#include "util.h"

namespace game {

// The failure text that means the player chose no game file: start-up ends quietly.
inline constexpr std::string_view kNoGameFileChosen = "no game file chosen";

inline constexpr std::string_view kWelcome = "Welcome! Tandem+ needs the game's files before it can start.";
inline constexpr std::string_view kReadAgain =
    "This version of Tandem+ reads the game's files differently, so they need to be read again.";

// Asks the player for the ROM (unless `rom` already names the file to read), checks that it is this
// game (another game's file: "Not Tandem+", and the file dialog opens again), and reads it into the
// content folder. "no game file chosen" when the player cancels.
util::Status choose_rom_and_extract(const std::filesystem::path& content, std::string_view reason, Dialogs& dialogs,
                                    std::optional<std::filesystem::path> rom = std::nullopt);

// Makes the user folder, makes sure its content folder is current (reading the ROM as above when it is
// missing, old or incomplete) and that the translation is applied; gives the content folder. Old
// folders left beside the content or patch folder by an interrupted swap are removed once the folder
// is complete.
// `rom`: a game file named on the command line, read without asking when the content must be made.
util::Result<std::filesystem::path> ensure_content(const std::filesystem::path& user_folder, Dialogs& dialogs,
                                                   std::optional<std::filesystem::path> rom = std::nullopt);

}  // namespace game
