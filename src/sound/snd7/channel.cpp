#include "sound/snd7/channel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "sound/sdat/adpcm.h"

namespace snd7 {

namespace {

// The channels clamp their decoder one short of the 16-bit floor.
constexpr std::int32_t kChannelMin = -32767;
constexpr std::array<float, 4> kShiftFactors = {1.0f, 0.5f, 0.25f, 1.0f / 16.0f};
// Past this a read position is beyond every address anyway; keeps the conversion to an integer defined.
constexpr double kPositionCeiling = 9.0e18;

std::uint32_t samples_per_word(std::uint8_t format) {
  switch (format) {
    case 0: return 4;
    case 1: return 2;
    default: return 8;
  }
}

// Loop start in source samples: for IMA-ADPCM with its header the header word holds no samples.
std::uint64_t loop_start_sample(const SoundChannel& c) {
  const std::uint64_t s = std::uint64_t{c.loop_start} * samples_per_word(c.format);
  if (c.format == 2) return s >= 8 ? s - 8 : 0;
  return s;
}

std::uint64_t sample_index(double position) {
  return position < kPositionCeiling ? static_cast<std::uint64_t>(position)
                                     : static_cast<std::uint64_t>(kPositionCeiling);
}

void adpcm_step(SoundChannel& c, std::uint32_t nibble) {
  sdat::adpcm_step(c.predictor, c.step_index, nibble, kChannelMin);
}

}  // namespace

std::uint32_t read_main(const ram::MemoryBus& bus, std::uint64_t address, std::uint32_t width) {
  const std::uint64_t offset = address - ram::kMainBase;
  if (address < ram::kMainBase || offset + width > bus.main_ram.size()) return 0;
  std::uint32_t v = 0;
  std::memcpy(&v, bus.main_ram.data() + offset, width);  // little-endian host
  return v;
}

ChannelSetup decode_setup(std::uint32_t a0, std::uint32_t a2, std::uint32_t a3) {
  ChannelSetup s;
  s.timer = static_cast<std::uint16_t>(a0 >> 16);
  s.length = a2 & 0x3FFFFF;
  s.volume_shift = static_cast<std::uint8_t>((a2 >> 22) & 3);
  s.volume = static_cast<std::uint8_t>((a2 >> 24) & 0x7F);
  s.loop_start = static_cast<std::uint16_t>(a3 & 0xFFFF);
  s.pan = static_cast<std::uint8_t>((a3 >> 16) & 0x7F);
  s.format = static_cast<std::uint8_t>((a3 >> 24) & 3);
  s.repeat = static_cast<std::uint8_t>((a3 >> 26) & 3);
  return s;
}

void set_up_channel(SoundChannel& channel, const ChannelSetup& setup) {
  channel = SoundChannel{};
  channel.timer = setup.timer;
  channel.source = setup.source;
  channel.length = setup.length;
  channel.volume_shift = setup.volume_shift;
  channel.volume = setup.volume;
  channel.loop_start = setup.loop_start;
  channel.pan = setup.pan;
  channel.format = setup.format;
  channel.repeat = setup.repeat;
  channel.set_up = true;
}

double channel_step(const SoundChannel& channel, std::uint32_t output_rate) {
  return static_cast<double>(kChannelClock) / std::max<std::uint32_t>(channel.timer, 1) /
         std::max<std::uint32_t>(output_rate, 1);
}

void start_channel(SoundChannel& channel, const ram::MemoryBus& bus, std::uint32_t output_rate,
                   double carried_fraction) {
  channel.decoded = 0;
  channel.predictor = static_cast<std::int16_t>(read_main(bus, channel.source, 2));
  channel.step_index = std::min(read_main(bus, std::uint64_t{channel.source} + 2, 2), sdat::kMaxAdpcmIndex);
  channel.loop_saved = false;
  channel.position = (1.0 - carried_fraction) * channel_step(channel, output_rate);
  channel.active = true;
}

std::int16_t adpcm_sample(SoundChannel& c, const ram::MemoryBus& bus, std::uint64_t s) {
  const std::uint64_t loop_nibble = loop_start_sample(c);
  // The sample just decoded is read again whenever a channel plays slower than the output rate; only a
  // read further back is the jump of a loop, which starts again from the state saved at the loop start.
  if (s + 1 < c.decoded && c.loop_saved) {
    c.decoded = loop_nibble;
    c.predictor = c.saved_predictor;
    c.step_index = c.saved_index;
  }
  if (s < c.decoded) return c.last_sample;
  const std::uint64_t data = std::uint64_t{c.source} + 4;
  while (c.decoded <= s) {
    if (c.decoded == loop_nibble && !c.loop_saved) {
      c.loop_saved = true;
      c.saved_predictor = c.predictor;
      c.saved_index = c.step_index;
    }
    const std::uint32_t byte = read_main(bus, data + c.decoded / 2, 1);
    adpcm_step(c, (c.decoded & 1) ? byte >> 4 : byte & 0xF);
    ++c.decoded;
  }
  c.last_sample = static_cast<std::int16_t>(c.predictor);
  return c.last_sample;
}

void mix_channel(SoundChannel& c, const ram::MemoryBus& bus, std::uint32_t output_rate,
                 std::span<float> frames) {
  const float amplitude = kShiftFactors[c.volume_shift & 3] * static_cast<float>(c.volume) / 127.0f;
  const float left = amplitude * static_cast<float>(127 - c.pan) / 127.0f / 32768.0f;
  const float right = amplitude * static_cast<float>(c.pan) / 127.0f / 32768.0f;
  const std::uint64_t k = samples_per_word(c.format);
  const std::uint64_t start = loop_start_sample(c);
  const std::uint64_t loop_length = std::uint64_t{c.length} * k;
  const std::uint64_t end = start + loop_length;
  const double step = channel_step(c, output_rate);
  const std::uint64_t source = c.source;
  for (std::size_t j = 0; j + 1 < frames.size(); j += 2) {
    std::uint64_t s = sample_index(c.position);
    if (s >= end) {
      if (c.repeat == 1 && loop_length != 0) {
        // Back into the loop by whole loop lengths, however far one frame stepped past its end.
        c.position = static_cast<double>(start) +
                     std::fmod(c.position - static_cast<double>(end), static_cast<double>(loop_length));
        s = std::min(sample_index(c.position), end - 1);  // rounding never lands on the end
      } else if (c.repeat != 0) {
        c.active = false;
        return;
      }
    }
    std::int32_t v;
    switch (c.format) {
      case 0: v = static_cast<std::int8_t>(read_main(bus, source + s, 1)) * 256; break;
      case 1: v = static_cast<std::int16_t>(read_main(bus, source + 2 * s, 2)); break;
      default: v = adpcm_sample(c, bus, s); break;
    }
    const float f = static_cast<float>(v);
    frames[j] += f * left;
    frames[j + 1] += f * right;
    c.position += step;
  }
}

}  // namespace snd7
