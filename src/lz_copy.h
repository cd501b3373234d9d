// The one LZ10 and LZ11 decoder, which the card's archives and the BIOS decompression call share, and
// its back-reference copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "util.h"

namespace lzcopy {

// Room a decoder leaves past its output for the 8-byte chunks of a copy, so the copy loop never
// tests each byte.
inline constexpr std::size_t kSlack = 32;

// out[0..len) = out[-dist..-dist+len) one byte after another, as the formats define it (a copy may
// repeat bytes it has just written). Chunks of 8 give the same bytes whenever dist >= 8; the chunks
// may write up to 7 bytes past len, which the caller's slack absorbs.
inline void copy_back(std::uint8_t* out, std::size_t dist, std::size_t len) {
  const std::uint8_t* src = out - dist;
  if (dist >= 8) {
    for (std::size_t k = 0; k < len; k += 8) std::memcpy(out + k, src + k, 8);
  } else if (dist == 1) {
    std::memset(out, *src, len);
  } else {
    for (std::size_t k = 0; k < len; ++k) out[k] = src[k];
  }
}

enum class Format { Lz10, Lz11 };

// The stream (type byte, 24-bit size D, then flag groups with literals and back references in the
// format's token form) decoded until D bytes are out. With cut_at_size a last back reference that runs
// past D is cut there; without it every byte it gives is kept. None when the data is shorter than 4
// bytes, ends early or refers back before the output's start. The type byte is the caller's to check.
std::optional<util::Bytes> decode(util::ByteView data, Format format, bool cut_at_size);

}  // namespace lzcopy
