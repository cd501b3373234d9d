// A table pack followed by frame words: the pack reader must refuse or accept without reading outside
// the data, and the decoder must decode any frame over any accepted pack in both modes, however the
// tables or the bits are broken. Input: pack length (u16), the pack, a bit count (u16), frame words.
#include <array>
#include <cstdint>

#include "sound/siren.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t pack_size = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
  auto pack = siren::load_table_pack(util::ByteView(data + 2, pack_size));
  if (!pack) return 0;
  const std::uint8_t* rest = data + 2 + pack_size;
  std::size_t left = size - 2 - pack_size;
  std::uint32_t bits = 0;
  if (left >= 2) bits = rest[0] | rest[1] << 8, rest += 2, left -= 2;
  std::vector<std::uint16_t> words(left / 2);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(rest[2 * i] | rest[2 * i + 1] << 8);
  std::array<std::int16_t, siren::kMaxFrameLength> out{};
  for (std::uint32_t length : {320u, 640u}) {
    siren::SirenDecoder decoder = siren::make_decoder(*pack, length);
    for (int frame = 0; frame < 3; ++frame) {
      const auto result = siren::decode_frame(decoder, words, bits, out);
      if (result.frame_error != (result.error_bits != 0)) __builtin_trap();
    }
  }
  return 0;
}
