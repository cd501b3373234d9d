// The game card's address space, rebuilt from the content folder: every header region and card
// file at its ROM offset, and (unless switched off) the translated files of the patch folder placed
// after the card's last byte with the allocation table rewritten to point at them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "util.h"

namespace sdk {

struct RomRegion {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // one past the last offset
  // A file of the content folder, read on demand (the region's first byte at the file's offset 0),
  // or bytes the view owns (a replaced file, the rewritten allocation table). The bytes are shared
  // so that copies of the view stay cheap.
  std::variant<std::filesystem::path, std::shared_ptr<const util::Bytes>> source;
};

inline constexpr std::uint32_t kNoReplacementArea = 0xFFFFFFFF;

struct RomView {
  std::vector<RomRegion> regions;           // sorted by start; equal starts keep their creation order
  std::vector<std::string> replaced_paths;  // card paths the patch folder replaced, in index order
  std::uint32_t replacement_area_start = kNoReplacementArea;  // where the first replacement lies
};

// Never fails: missing or malformed inputs leave parts of the address space unmapped (zeros).
// The patch folder is `patch` beside the content folder; the environment variable TD_NO_PATCH
// (any value) leaves it out.
RomView open_rom_view(const std::filesystem::path& content_folder);

// Exactly `length` bytes from ROM offset `offset`; what no region covers reads as zero. The end is
// offset + length in 32 bits: a range that passes 0xFFFFFFFF wraps and reads as zeros.
util::Bytes read_rom(const RomView& view, std::uint32_t offset, std::uint32_t length);
// The same into a caller's buffer of any size (the end is offset + out.size() in 32 bits), so that a
// long read the game asks for can be done in bounded pieces. Every byte of `out` is written.
void read_rom_into(const RomView& view, std::uint32_t offset, std::span<std::uint8_t> out);

// Removes every region whose start equals `offset`.
void remove_region_at(RomView& view, std::uint32_t offset);

}  // namespace sdk
