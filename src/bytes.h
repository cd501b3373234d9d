// Bounds-checked little-endian readers over byte strings, for every file reader of the program.
#pragma once

#include <cstdint>

#include "util.h"

namespace bytes {

// True when size bytes from offset lie inside the data; no sum can overflow.
inline bool fits(util::ByteView data, std::uint64_t offset, std::uint64_t size) {
  return offset <= data.size() && size <= data.size() - offset;
}

// Little-endian values at an offset the caller has already checked with fits().
inline std::uint16_t u16_at(util::ByteView data, std::uint64_t at) {
  return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}
inline std::uint32_t u32_at(util::ByteView data, std::uint64_t at) {
  return std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8 | std::uint32_t{data[at + 2]} << 16 |
         std::uint32_t{data[at + 3]} << 24;
}

// Each fails with "read past end at {:#x}" (the offset) instead of reading outside the data;
// offset + size is tested without overflow.
util::Result<std::uint32_t> read_u8(util::ByteView data, std::uint64_t offset);
util::Result<std::uint32_t> read_u16(util::ByteView data, std::uint64_t offset);
util::Result<std::uint32_t> read_u32(util::ByteView data, std::uint64_t offset);

}  // namespace bytes
