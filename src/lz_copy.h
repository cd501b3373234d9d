// The back-reference copy that the LZ decoders share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

}  // namespace lzcopy
