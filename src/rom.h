// The game's code as extraction left it: the static image with its overlays, and the one reader of
// words of the static image that natives and the scene flow use to find the game's globals.
#pragma once

#include <cstdint>
#include <filesystem>
#include <unordered_map>

#include "util.h"

namespace rom {

// An overlay whose file and load address were both found.
struct OverlayImage {
  std::uint32_t load_address = 0;
  util::Bytes bytes;  // the decompressed overlay file, whole
};

// What the memory map says of an overlay besides its bytes; each field 0 when the map lacks it.
struct OverlayInfo {
  std::uint32_t bss_size = 0;
  std::uint32_t sinit_start = 0;
  std::uint32_t sinit_end = 0;
};

struct EngineImage {
  util::Bytes static_image;
  std::uint32_t static_base = 0;  // guest address of static_image[0]
  std::unordered_map<std::uint32_t, OverlayImage> overlays;
  std::unordered_map<std::uint32_t, OverlayInfo> overlay_infos;  // one per overlay of the memory map
  std::filesystem::path content_folder;
};

// The little-endian word at guest address `address` of the static image, or the failure
// "address {:#x} outside the static image" when any of its four bytes lies outside. Start-up readers
// use this form, so that a foreign or damaged content folder is reported to the player.
util::Result<std::uint32_t> find_static_word(const EngineImage& image, std::uint32_t address);

// The same word for natives: the game's code is fixed, so an address outside the image means a wrong
// constant in this program, and the failure stops (util::fatal).
std::uint32_t read_static_word(const EngineImage& image, std::uint32_t address);

}  // namespace rom
