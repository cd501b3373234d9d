// The sixteen hardware channels: set-up, start and stop as the command lists ask, the IMA-ADPCM
// decoder that follows a channel's read position, and the mixing of one channel into an output buffer.
// Channels play straight out of main RAM; sample reads anywhere else read silence.
#pragma once

#include <cstdint>
#include <span>

#include "core/ram.h"
#include "sound/snd7/state.h"

namespace snd7 {

// Little-endian value of `width` bytes at a 64-bit guest address when all of it lies in main RAM, else 0.
std::uint32_t read_main(const ram::MemoryBus& bus, std::uint64_t address, std::uint32_t width);

struct ChannelSetup {
  std::uint16_t timer = 0;
  std::uint32_t source = 0;
  std::uint32_t length = 0;  // words
  std::uint8_t volume_shift = 0;
  std::uint8_t volume = 0;
  std::uint16_t loop_start = 0;  // words
  std::uint8_t pan = 0;
  std::uint8_t format = 0;
  std::uint8_t repeat = 0;
};

// The three argument words of SETUP_CHANNEL_PCM (the channel number is a0's low half).
ChannelSetup decode_setup(std::uint32_t a0, std::uint32_t a2, std::uint32_t a3);

void set_up_channel(SoundChannel& channel, const ChannelSetup& setup);
// Starts a set-up channel at the sub-frame time the state's carried fraction gives; the header words
// (IMA-ADPCM's first predictor and step index) are read for every format.
void start_channel(SoundChannel& channel, const ram::MemoryBus& bus, std::uint32_t output_rate,
                   double carried_fraction);

// Source samples per output frame.
double channel_step(const SoundChannel& channel, std::uint32_t output_rate);

// The IMA-ADPCM sample number `s` of a channel, decoding on from where the channel stopped and going
// back to the saved loop-start state when s lies behind it.
std::int16_t adpcm_sample(SoundChannel& channel, const ram::MemoryBus& bus, std::uint64_t s);

// Adds an active channel to interleaved stereo frames; it may end on the way.
void mix_channel(SoundChannel& channel, const ram::MemoryBus& bus, std::uint32_t output_rate,
                 std::span<float> frames);

}  // namespace snd7
