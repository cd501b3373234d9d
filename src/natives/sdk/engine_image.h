// Loads the game's code from the content folder at every start: the memory map, the static image
// and every overlay whose file and load address are present.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "rom.h"
#include "util.h"

namespace sdk {

// Fails with "memory_map.json: {}" or "static.bin: {}" (the system's error text), the JSON parser's
// own text, or "memory_map: static.base", in that order of checking. A missing or malformed overlay
// is not a failure: that overlay just has no image.
util::Result<rom::EngineImage> load_engine_image(const std::filesystem::path& content_folder);

// The overlay id of a memory-map key "ov" followed by an unsigned 32-bit decimal number (an optional
// "+", then at least one digit, nothing else); none for every other key.
std::optional<std::uint32_t> overlay_id_of_key(std::string_view key);

}  // namespace sdk
