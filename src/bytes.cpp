/*
 * Implements the three checked readers with one shared little-endian loop; each fails before
 * touching the data whenever fits() rejects the range.
 */
#include "bytes.h"

#include <fmt/format.h>

namespace bytes {
namespace {

util::Result<std::uint32_t> read_le(util::ByteView data, std::uint64_t offset, unsigned size) {
  if (!fits(data, offset, size))
    return util::fail(fmt::format("read past end at {:#x}", offset));
  std::uint32_t v = 0;
  // Byte i lands at bit 8 * i, so bytes 0x34, 0x12 give 0x1234.
  for (unsigned i = 0; i < size; ++i) v |= std::uint32_t{data[offset + i]} << (8 * i);
  return v;
}

}  // namespace

util::Result<std::uint32_t> read_u8(util::ByteView data, std::uint64_t offset) { return read_le(data, offset, 1); }
util::Result<std::uint32_t> read_u16(util::ByteView data, std::uint64_t offset) { return read_le(data, offset, 2); }
util::Result<std::uint32_t> read_u32(util::ByteView data, std::uint64_t offset) { return read_le(data, offset, 4); }

}  // namespace bytes
