// The translation step of start-up: the translation file built into the program is applied into
// the player's patch folder once, and again whenever the folder does not come from this file.
#pragma once

#include <filesystem>
#include <string_view>

#include "util.h"

namespace game {

// The translation file (TDDELTA1) the program carries, embedded at build time.
util::ByteView builtin_translation();

// Applies `translation` from the content folder into the patch folder unless the folder's .source
// holds exactly the translation's SHA-1 (40 lowercase hex digits) and the folder has its fs folder.
// Before applying it prints "applying the translation ({name})"; after success it writes .source.
// A failure is the text to show the player: "The translation could not be applied: {}".
util::Status ensure_translation(const std::filesystem::path& content, const std::filesystem::path& patch,
                                util::ByteView translation, std::string_view name = "the built-in translation");

}  // namespace game
