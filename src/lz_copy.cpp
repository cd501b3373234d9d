#include "lz_copy.h"

#include <algorithm>

namespace lzcopy {

namespace {

// The length and distance of the back reference at `in` (which it passes), or false when the stream
// ends inside it.
bool read_reference(const std::uint8_t*& in, const std::uint8_t* in_end, Format format, std::size_t& len,
                    std::size_t& dist) {
  if (in_end - in < 2) return false;
  const std::size_t b0 = in[0];
  if (format == Format::Lz10) {
    len = (b0 >> 4) + 3;
    dist = ((b0 & 0xF) << 8 | in[1]) + 1;
    in += 2;
    return true;
  }
  switch (b0 >> 4) {
    case 0:
      if (in_end - in < 3) return false;
      len = ((b0 & 0xF) << 4 | std::size_t{in[1]} >> 4) + 17;
      dist = ((std::size_t{in[1]} & 0xF) << 8 | in[2]) + 1;
      in += 3;
      return true;
    case 1:
      if (in_end - in < 4) return false;
      len = ((b0 & 0xF) << 12 | std::size_t{in[1]} << 4 | std::size_t{in[2]} >> 4) + 273;
      dist = ((std::size_t{in[2]} & 0xF) << 8 | in[3]) + 1;
      in += 4;
      return true;
    default:
      len = (b0 >> 4) + 1;
      dist = ((b0 & 0xF) << 8 | in[1]) + 1;
      in += 2;
      return true;
  }
}

}  // namespace

std::optional<util::Bytes> decode(util::ByteView data, Format format, bool cut_at_size) {
  if (data.size() < 4) return std::nullopt;
  const std::size_t want = std::size_t{data[1]} | std::size_t{data[2]} << 8 | std::size_t{data[3]} << 16;
  // The output grows as it is written, so a header that claims far more than its stream can give costs
  // no more than the stream: a first guess from the stream's length, doubled when it runs out.
  util::Bytes out(std::min(want, 8 * data.size()) + kSlack);
  std::size_t pos = 0;
  const auto make_room = [&](std::size_t n) {
    const std::size_t need = pos + n + kSlack;
    if (need > out.size()) out.resize(std::max(need, 2 * out.size()));
  };
  const std::uint8_t* in = data.data() + 4;
  const std::uint8_t* const in_end = data.data() + data.size();
  while (pos < want) {
    if (in >= in_end) return std::nullopt;
    unsigned flags = *in++;
    for (int bit = 0; bit < 8 && pos < want; ++bit, flags <<= 1) {
      if ((flags & 0x80) == 0) {
        if (in >= in_end) return std::nullopt;
        make_room(1);
        out[pos++] = *in++;
        continue;
      }
      std::size_t len = 0, dist = 0;
      if (!read_reference(in, in_end, format, len, dist) || dist > pos) return std::nullopt;
      if (cut_at_size) len = std::min(len, want - pos);
      make_room(len);
      copy_back(out.data() + pos, dist, len);
      pos += len;
    }
  }
  out.resize(pos);
  return out;
}

}  // namespace lzcopy
