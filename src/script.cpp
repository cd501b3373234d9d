#include "script.h"

namespace script {

util::Bytes descramble(util::ByteView data) {
  util::Bytes out(data.begin(), data.end());
  if (out.size() < 8) return out;
  const std::uint8_t key[3] = {out[4], out[5], out[6]};
  const std::uint8_t step = out[7];
  // The key of byte i grows by the step every three bytes; all of it is taken mod 256.
  for (std::size_t i = 8; i < out.size(); ++i) {
    const auto k = static_cast<std::uint8_t>(key[i % 3] + step * (i / 3));
    out[i] ^= k;
  }
  return out;
}

}  // namespace script
