// Bounds-checked little-endian readers over byte strings, for every file reader of the program.
#pragma once

#include <cstdint>

#include "util.h"

namespace bytes {

// Each fails with "read past end at {:#x}" (the offset) instead of reading outside the data;
// offset + size is tested without overflow.
util::Result<std::uint32_t> read_u8(util::ByteView data, std::uint64_t offset);
util::Result<std::uint32_t> read_u16(util::ByteView data, std::uint64_t offset);
util::Result<std::uint32_t> read_u32(util::ByteView data, std::uint64_t offset);

}  // namespace bytes
