#include "save.h"

#include <cstring>

#include "lz_copy.h"

namespace save {

std::optional<util::Bytes> decompress_lz10(util::ByteView data) {
  if (data.size() < 4 || data[0] != 0x10) return std::nullopt;
  const std::size_t want = std::size_t{data[1]} | std::size_t{data[2]} << 8 | std::size_t{data[3]} << 16;
  // The 24-bit size bounds the output to 16 MiB (+17), so it is allocated once up front.
  util::Bytes out(want + 17 + lzcopy::kSlack);
  std::uint8_t* const begin = out.data();
  std::uint8_t* o = begin;
  std::uint8_t* const end = begin + want;
  const std::uint8_t* in = data.data() + 4;
  const std::uint8_t* const in_end = data.data() + data.size();

  while (o < end) {
    if (in >= in_end) return std::nullopt;
    unsigned flags = *in++;
    for (int bit = 0; bit < 8 && o < end; ++bit, flags <<= 1) {
      if ((flags & 0x80) == 0) {
        if (in >= in_end) return std::nullopt;
        *o++ = *in++;
        continue;
      }
      if (in_end - in < 2) return std::nullopt;
      const std::size_t len = (in[0] >> 4) + 3u;
      const std::size_t dist = ((std::size_t{in[0]} & 0xF) << 8 | in[1]) + 1;
      in += 2;
      if (dist > static_cast<std::size_t>(o - begin)) return std::nullopt;
      lzcopy::copy_back(o, dist, len);
      o += len;
    }
  }
  out.resize(static_cast<std::size_t>(o - begin));
  return out;
}

}  // namespace save
