/*
 * Checks that the data has at least four bytes and the LZ10 type byte before handing it to the
 * shared LZ decoder.
 */
#include "save.h"

#include "lz_copy.h"

namespace save {

std::optional<util::Bytes> decompress_lz10(util::ByteView data) {
  if (data.size() < 4 || data[0] != 0x10) return std::nullopt;
  return lzcopy::decode(data, lzcopy::Format::Lz10, false);
}

}  // namespace save
