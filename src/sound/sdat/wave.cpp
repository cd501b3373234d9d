// Waves of SWAR archives, decoded once to signed 16-bit samples with their loop in samples.
#include "bytes.h"
#include "sound/sdat/adpcm.h"
#include "sound/sdat/sound_data.h"

namespace sdat {

namespace {

constexpr std::uint64_t kHeaderBytes = 12;
constexpr std::uint64_t kAdpcmHeaderBytes = 4;
// The wave decoder keeps the full 16-bit range; the hardware channels stop one short.
constexpr std::int32_t kWaveMin = -32768;

// The body bytes a wave's samples come from: the length its header gives when the bytes hold it, else
// all of them.
util::ByteView payload_of(util::ByteView bytes) {
  const std::uint64_t loop_words = bytes::u16_at(bytes, 6);
  const std::uint64_t length_words = bytes::u32_at(bytes, 8);
  const std::uint64_t room = bytes.size() - kHeaderBytes;
  const std::uint64_t body = (loop_words + length_words) * 4;
  return bytes.subspan(kHeaderBytes, body != 0 && body <= room ? body : room);
}

}  // namespace

std::vector<std::int16_t> pcm8_to_i16(util::ByteView data) {
  std::vector<std::int16_t> out(data.size());
  for (std::size_t i = 0; i < data.size(); ++i)
    out[i] = static_cast<std::int16_t>(static_cast<std::int8_t>(data[i]) * 256);
  return out;
}

std::vector<std::int16_t> pcm16_to_i16(util::ByteView data) {
  std::vector<std::int16_t> out(data.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(bytes::u16_at(data, 2 * i));
  return out;
}

std::vector<std::int16_t> decode_adpcm(util::ByteView nibbles, std::int32_t& predictor, std::uint32_t& index) {
  std::vector<std::int16_t> out(2 * nibbles.size());
  std::int16_t* next = out.data();
  for (const std::uint8_t byte : nibbles) {
    adpcm_step(predictor, index, byte & 0xFu, kWaveMin);
    *next++ = static_cast<std::int16_t>(predictor);
    adpcm_step(predictor, index, byte >> 4u, kWaveMin);
    *next++ = static_cast<std::int16_t>(predictor);
  }
  return out;
}

std::vector<std::int16_t> decode_adpcm_wave(util::ByteView block) {
  if (block.size() < kAdpcmHeaderBytes) return {};
  std::int32_t predictor = static_cast<std::int16_t>(bytes::u16_at(block, 0));
  std::uint32_t index = std::min<std::uint32_t>(bytes::u16_at(block, 2), kMaxAdpcmIndex);
  return decode_adpcm(block.subspan(kAdpcmHeaderBytes), predictor, index);
}

std::optional<Wave> read_wave(util::ByteView bytes) {
  if (bytes.size() < kHeaderBytes) return std::nullopt;
  Wave w;
  w.format = bytes[0];
  w.looping = bytes[1] != 0;
  w.sample_rate = bytes::u16_at(bytes, 2);
  const std::uint64_t loop_words = bytes::u16_at(bytes, 6);
  const std::uint64_t length_words = bytes::u32_at(bytes, 8);
  const util::ByteView payload = payload_of(bytes);
  switch (w.format) {
    case 0:
      w.samples = pcm8_to_i16(payload);
      w.loop_start = loop_words * 4;
      w.loop_end = w.loop_start + length_words * 4;
      break;
    case 1:
      w.samples = pcm16_to_i16(payload);
      w.loop_start = loop_words * 2;
      w.loop_end = w.loop_start + length_words * 2;
      break;
    default:
      w.samples = decode_adpcm_wave(payload);
      w.loop_start = loop_words != 0 ? loop_words * 8 - 8 : 0;  // the header word holds no samples
      w.loop_end = w.loop_start + length_words * 8;
      break;
  }
  return w;
}

std::uint64_t decoded_wave_bytes(util::ByteView bytes) {
  if (bytes.size() < kHeaderBytes) return 0;
  const std::uint64_t n = payload_of(bytes).size();
  switch (bytes[0]) {
    case 0: return 2 * n;        // a sample per byte
    case 1: return n / 2 * 2;    // a sample per two bytes
    default: return n >= kAdpcmHeaderBytes ? 4 * (n - kAdpcmHeaderBytes) : 0;  // two samples per byte
  }
}

}  // namespace sdat
