// The game's ARM9 program as the card stores it: the static image with its packed tail, the
// autoload blocks for the two tightly coupled memories, and the overlays. Written into the content
// folder's engine/ as plain images with a memory map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "extract/rom.h"
#include "util.h"

namespace extract {

// The DS system library's module parameters carry this word at their offset 0x1C.
inline constexpr std::uint32_t kModuleParamsMagic = 0xDEC00621;
inline constexpr std::uint32_t kStaticBase = 0x02000000;
inline constexpr std::uint32_t kItcmAddress = 0x01FF8000;
inline constexpr std::uint32_t kDtcmAddress = 0x027E0000;
inline constexpr std::uint32_t kOverlayPacked = 0x01000000;

struct AutoloadBlock {
  std::string name;  // "itcm", "dtcm", or "other" for any other address
  util::Bytes bytes;
  std::uint32_t address = 0;
  std::uint32_t bss = 0;
};

// The static image: the ARM9 program unpacked when its module parameters say it is packed.
ExtractResult<util::Bytes> read_arm9(util::ByteView rom);

// The autoload blocks that the module parameters of the static image list, in table order.
// Refused as damaged when the table or a block lies outside the image.
ExtractResult<std::vector<AutoloadBlock>> write_autoloads(util::ByteView rom, util::ByteView static_image);

// Writes static.bin, itcm.bin, dtcm.bin, one ov{:02}.bin per overlay and memory_map.json into the
// existing folder engine. Returns the static image, which the voice tables are taken from.
ExtractResult<util::Bytes> write_code_image(util::ByteView rom, const std::filesystem::path& engine);

}  // namespace extract
