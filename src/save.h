// Formats of the game's battery save side: the LZ10 decoder that the BIOS decompression call uses.
#pragma once

#include <optional>

#include "util.h"

namespace save {

// LZ10 data (type byte 0x10, 24-bit size D, then flag groups). Returns every byte produced: a last
// back-reference may run up to 17 bytes past D. None when the data is shorter than 4 bytes, has
// another type, ends early, or refers back before the start of the output.
std::optional<util::Bytes> decompress_lz10(util::ByteView data);

}  // namespace save
