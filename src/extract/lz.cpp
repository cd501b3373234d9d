/*
 * Decodes the card's LZ forms: forward LZ10 and LZ11 streams through lzcopy, chosen by their first
 * byte, and the backward BLZ form of packed code. decompress_blz decodes from the top of the
 * region downwards into the top of one grown buffer, which also holds the unread input.
 */
#include "extract/lz.h"

#include <cstring>

#include "lz_copy.h"

namespace extract {

std::optional<util::Bytes> decompress_lz(util::ByteView data) {
  if (data.size() < 4) return std::nullopt;
  if (data[0] == 0x10) return lzcopy::decode(data, lzcopy::Format::Lz10, true);
  if (data[0] == 0x11) return lzcopy::decode(data, lzcopy::Format::Lz11, true);
  return std::nullopt;
}

ExtractResult<util::Bytes> decompress_blz(util::ByteView data, std::uint64_t region_end) {
  auto bad = [] { return damaged("BLZ stream"); };
  if (region_end < 8 || region_end > data.size()) return bad();
  const std::size_t l = static_cast<std::size_t>(region_end);
  // The 8-byte footer ends at region_end. It holds a 24-bit compressed length, one byte giving how
  // far below region_end reading starts, and a 32-bit count of bytes the output adds.
  const std::size_t r_len = std::size_t{data[l - 8]} | std::size_t{data[l - 7]} << 8 | std::size_t{data[l - 6]} << 16;
  const std::size_t h_len = data[l - 5];
  const std::uint64_t extra = std::uint64_t{data[l - 4]} | std::uint64_t{data[l - 3]} << 8 |
                              std::uint64_t{data[l - 2]} << 16 | std::uint64_t{data[l - 1]} << 24;
  if (std::uint64_t{l} + extra > kMaxDecodedSize) return bad();
  if (h_len > l || r_len > l) return bad();

  const std::size_t total = l + static_cast<std::size_t>(extra);
  util::Bytes buf(total);
  std::memcpy(buf.data(), data.data(), l);
  std::uint8_t* const b = buf.data();
  std::size_t w = total;
  const std::size_t stop = l - r_len;  // the region's start: decoding ends when r comes down to it

  if (h_len < r_len) {
    std::size_t r = l - h_len;
    while (r > stop) {
      unsigned flags = b[--r];
      for (int bit = 0; bit < 8 && r > stop; ++bit, flags <<= 1) {
        if ((flags & 0x80) == 0) {
          if (w == 0) return bad();
          b[--w] = b[--r];
          continue;
        }
        if (r < 2) return bad();
        const std::size_t hi = b[r - 1], lo = b[r - 2];
        r -= 2;
        // hi 0x21 and lo 0x05 give length 2 + 3 = 5 and distance 0x105 + 3 = 264, counted upwards
        // from w.
        const std::size_t len = (hi >> 4) + 3;
        const std::size_t disp = ((hi & 0xF) << 8 | lo) + 3;
        // The byte-by-byte copy fails once w reaches 0 or a source lies past the buffer; the first
        // source is the highest, so both are known before copying.
        if (w < len || w - 1 + disp >= total) return bad();
        // Source and target overlap only when the distance is shorter than the length; then the
        // bytes are copied one at a time downwards, so a short pattern repeats.
        if (disp >= len) {
          std::memcpy(b + w - len, b + w - len + disp, len);
          w -= len;
        } else {
          for (std::size_t k = 0; k < len; ++k, --w) b[w - 1] = b[w - 1 + disp];
        }
      }
    }
  }
  // The output must end exactly at the region's start. When nothing is decoded (h_len not below
  // r_len), this holds only when both r_len and extra are 0.
  if (w != stop) return bad();
  return buf;
}

}  // namespace extract
