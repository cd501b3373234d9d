#include "sound/snd7/channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/bus_fixture.h"

namespace {

constexpr std::uint32_t kSource = 0x02010000;
// With timer 1 and this output rate a channel reads exactly one source sample per output frame.
constexpr std::uint32_t kOneToOneRate = 16756991;

struct Played {
  std::vector<int> values;  // left output of each frame in sample units (full volume, pan left)
  bool active = false;
};

Played play(const ram::MemoryBus& bus, snd7::SoundChannel channel, int frames,
            std::uint32_t rate = kOneToOneRate) {
  snd7::start_channel(channel, bus, rate, 0.0);
  std::vector<float> out(2 * static_cast<std::size_t>(frames), 0.0f);
  snd7::mix_channel(channel, bus, rate, out);
  Played p;
  for (int j = 0; j < frames; ++j) p.values.push_back(static_cast<int>(std::lround(out[2 * j] * 32768.0f)));
  p.active = channel.active;
  return p;
}

snd7::SoundChannel channel(std::uint8_t format, std::uint8_t repeat, std::uint16_t loop_start,
                           std::uint32_t length, std::uint16_t timer = 1) {
  snd7::SoundChannel c;
  snd7::set_up_channel(c, {.timer = timer, .source = kSource, .length = length, .volume_shift = 0,
                           .volume = 127, .loop_start = loop_start, .pan = 0, .format = format,
                           .repeat = repeat});
  return c;
}

// PCM16 sample i is 100 × (i + 1), for more samples than any loop here reaches.
ram::MemoryBus pcm16_bus() {
  ram::MemoryBus bus = support::blank_bus();
  for (std::uint32_t i = 0; i < 64; ++i) ram::write16(bus, kSource + 2 * i, 100 * (i + 1));
  return bus;
}

std::vector<int> pcm16_values(const std::vector<int>& indices) {
  std::vector<int> v;
  for (int i : indices) v.push_back(100 * (i + 1));
  return v;
}

TEST(SoundChannel, SetupWordsUnpackEveryField) {
  // timer 0xBEEF; length 0x3FFFFF, shift 3, volume 0x7F, and a stray top bit; loop start 0xFFFF, pan
  // 0x7F, format 3, repeat 2, and stray bits 23 and 28-31.
  const snd7::ChannelSetup s = snd7::decode_setup(0xBEEF0005, 0xFFFFFFFF, 0xFAFFFFFF);
  EXPECT_EQ(s.timer, 0xBEEF);
  EXPECT_EQ(s.length, 0x3FFFFFu);
  EXPECT_EQ(s.volume_shift, 3);
  EXPECT_EQ(s.volume, 0x7F);
  EXPECT_EQ(s.loop_start, 0xFFFF);
  EXPECT_EQ(s.pan, 0x7F);
  EXPECT_EQ(s.format, 2);
  EXPECT_EQ(s.repeat, 2);
}

TEST(SoundChannel, LoopingPcm16ReplaysItsLoop) {
  // Loop start 2 words, length 4 words: samples 4-11 again and again (the start falls one frame in).
  const Played p = play(pcm16_bus(), channel(1, 1, 2, 4), 27);
  EXPECT_EQ(p.values, pcm16_values({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 4, 5, 6, 7, 8, 9, 10, 11,
                                    4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_TRUE(p.active);
}

TEST(SoundChannel, LoopingPcm8ReplaysItsLoop) {
  ram::MemoryBus bus = support::blank_bus();
  const std::vector<std::uint8_t> bytes = {0x80, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x55, 0x55};
  for (std::uint32_t i = 0; i < bytes.size(); ++i) ram::write8(bus, kSource + i, bytes[i]);
  // Loop start 1 word, length 2 words: samples 4-11.
  const Played p = play(bus, channel(0, 1, 1, 2), 20);
  const std::vector<int> want = {0x7F * 256, 256, 512, 768, 1024, 1280, 1536, 1792, 2048, 2304, 2560,
                                 768, 1024, 1280, 1536, 1792, 2048, 2304, 2560, 768};
  EXPECT_EQ(p.values, want);
  // The first sample, a signed byte 0x80, is the lowest value.
  snd7::SoundChannel c = channel(0, 1, 1, 2);
  snd7::start_channel(c, bus, kOneToOneRate, 0.0);
  c.position = 0;
  std::vector<float> out(2, 0.0f);
  snd7::mix_channel(c, bus, kOneToOneRate, out);
  EXPECT_EQ(out[0] * 32768.0f, -32768.0f);
}

struct EndCase {
  std::uint8_t repeat;
  std::uint32_t length;
  int frames_heard;  // frames before the channel goes quiet
  bool active_after;
};

class SoundChannelEnd : public testing::TestWithParam<EndCase> {};

TEST_P(SoundChannelEnd, StopsOrPlaysOnAsItsRepeatModeSays) {
  const EndCase& c = GetParam();
  const Played p = play(pcm16_bus(), channel(1, c.repeat, 2, c.length), 30);
  EXPECT_EQ(p.active, c.active_after);
  for (int j = 0; j < 30; ++j) EXPECT_EQ(p.values[j] != 0, j < c.frames_heard) << "frame " << j;
}

INSTANTIATE_TEST_SUITE_P(Modes, SoundChannelEnd,
                         testing::Values(EndCase{2, 4, 11, false},    // one shot: samples 1-11, then inactive
                                         EndCase{3, 4, 11, false},    // mode 3 is a one shot too
                                         EndCase{1, 0, 3, false},     // a loop of length 0 ends at its start
                                         EndCase{0, 4, 30, true}));   // manual: reads on past the end

TEST(SoundChannel, ManualModeReadsOnPastTheEnd) {
  const Played p = play(pcm16_bus(), channel(1, 0, 2, 4), 20);
  std::vector<int> indices;
  for (int i = 1; i <= 20; ++i) indices.push_back(i);
  EXPECT_EQ(p.values, pcm16_values(indices));
}

TEST(SoundChannel, AStepLongerThanTheLoopWrapsByWholeLoops) {
  // 311 source samples per frame over a loop of 8 samples (0-7): every read stays in the loop, at
  // 311 × (frame + 1) mod 8.
  ram::MemoryBus bus = pcm16_bus();
  const Played p = play(bus, channel(1, 1, 0, 4, 1), 16, 53881);
  std::vector<int> indices;
  for (int j = 0; j < 16; ++j) indices.push_back(311 * (j + 1) % 8);
  EXPECT_EQ(p.values, pcm16_values(indices));
}

TEST(SoundChannel, ReadsOutsideMainRamAreSilent) {
  ram::MemoryBus bus = support::blank_bus();
  ram::write32(bus, 0x02000000, 0x12345678);  // what a mirror of main RAM would show past its end
  ram::write16(bus, 0x023FFFFC, 1000);
  ram::write16(bus, 0x023FFFFE, 2000);
  snd7::SoundChannel c = channel(1, 0, 0, 1);
  c.source = 0x023FFFFC;
  snd7::start_channel(c, bus, kOneToOneRate, 0.0);
  c.position = 0;
  std::vector<float> out(8, 0.0f);
  snd7::mix_channel(c, bus, kOneToOneRate, out);
  EXPECT_EQ(out[0] * 32768.0f, 1000.0f);
  EXPECT_EQ(out[2] * 32768.0f, 2000.0f);
  EXPECT_EQ(out[4], 0.0f);
  EXPECT_EQ(out[6], 0.0f);
  // A source near the top of the address space reads nothing either, rather than wrapping round.
  snd7::SoundChannel top = channel(1, 0, 0, 1);
  top.source = 0xFFFFFFFE;
  EXPECT_EQ(snd7::read_main(bus, std::uint64_t{top.source} + 2, 2), 0u);
}

struct GainCase {
  std::uint8_t volume, shift, pan;
  float left, right;  // of full scale
};

class SoundChannelGain : public testing::TestWithParam<GainCase> {};

TEST_P(SoundChannelGain, VolumeShiftAndPanScaleTheSides) {
  const GainCase& g = GetParam();
  ram::MemoryBus bus = support::blank_bus();
  ram::write16(bus, kSource, 0x4000);
  snd7::SoundChannel c = channel(1, 0, 0, 1);
  c.volume = g.volume;
  c.volume_shift = g.shift;
  c.pan = g.pan;
  snd7::start_channel(c, bus, kOneToOneRate, 0.0);
  c.position = 0;
  std::vector<float> out(2, 0.0f);
  snd7::mix_channel(c, bus, kOneToOneRate, out);
  EXPECT_FLOAT_EQ(out[0], 0.5f * g.left);
  EXPECT_FLOAT_EQ(out[1], 0.5f * g.right);
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundChannelGain,
                         testing::Values(GainCase{127, 0, 64, 63.0f / 127, 64.0f / 127},
                                         GainCase{127, 1, 0, 0.5f, 0.0f},
                                         GainCase{127, 2, 127, 0.0f, 0.25f},
                                         GainCase{127, 3, 0, 1.0f / 16, 0.0f},
                                         GainCase{127, 7, 0, 1.0f / 16, 0.0f},  // only two bits count
                                         GainCase{254, 0, 0, 2.0f, 0.0f}));     // a volume byte beyond 127

// A short IMA-ADPCM stream: header (predictor 100, index 20), then nibbles.
ram::MemoryBus adpcm_bus() {
  ram::MemoryBus bus = support::blank_bus();
  ram::write16(bus, kSource, 100);
  ram::write16(bus, kSource + 2, 20);
  const std::uint8_t data[] = {0x73, 0x1C, 0x95, 0x4E, 0x28, 0xB7, 0x6A, 0xD3, 0x0F, 0x82, 0x5C, 0x39};
  for (std::uint32_t i = 0; i < sizeof data; ++i) ram::write8(bus, kSource + 4 + i, data[i]);
  return bus;
}

TEST(SoundChannel, AdpcmLoopRestoresTheDecoderSavedAtItsStart) {
  // Loop start 2 words (nibble 8, after the header word), length 2 words: nibbles 8-23 every pass.
  const Played p = play(adpcm_bus(), channel(2, 1, 2, 2), 1 + 15 + 16 * 3);
  ASSERT_TRUE(p.active);
  const std::vector<int> first(p.values.begin() + 7, p.values.begin() + 23);  // samples 8-23
  for (int pass = 1; pass <= 2; ++pass) {
    const std::vector<int> again(p.values.begin() + 7 + 16 * pass, p.values.begin() + 23 + 16 * pass);
    EXPECT_EQ(again, first) << "pass " << pass;
  }
  // The decoder really moves: the loop is not one repeated value.
  EXPECT_NE(first.front(), first.back());
}

TEST(SoundChannel, SlowAdpcmChannelRepeatsSamplesWithoutDecodingAgain) {
  // Half a source sample per frame: every sample is heard twice, the same as at full speed.
  const Played full = play(adpcm_bus(), channel(2, 1, 2, 2), 40);
  ram::MemoryBus bus = adpcm_bus();
  snd7::SoundChannel c = channel(2, 1, 2, 2);
  snd7::start_channel(c, bus, 2 * kOneToOneRate, 0.0);  // starts at position 0.5
  c.position = 1.0;
  std::vector<float> out(2 * 78, 0.0f);
  snd7::mix_channel(c, bus, 2 * kOneToOneRate, out);
  for (int j = 0; j < 78; ++j)
    EXPECT_EQ(static_cast<int>(std::lround(out[2 * j] * 32768.0f)), full.values[j / 2]) << "frame " << j;
  EXPECT_EQ(c.decoded, 24u);  // back at the loop end after its second pass
}

TEST(SoundChannel, AdpcmFormatThreeTakesItsLoopStartWithoutTheHeaderWord) {
  // Format 3 with loop start 1 word loops from the same nibble as format 2 with loop start 2 words.
  const Played two = play(adpcm_bus(), channel(2, 1, 2, 2), 60);
  const Played three = play(adpcm_bus(), channel(3, 1, 1, 2), 60);
  EXPECT_EQ(two.values, three.values);
}

TEST(SoundChannel, AdpcmDecoderClampsOneAboveTheSixteenBitFloor) {
  ram::MemoryBus bus = support::blank_bus();
  ram::write16(bus, kSource, static_cast<std::uint16_t>(-32000));
  ram::write16(bus, kSource + 2, 88);
  ram::write8(bus, kSource + 4, 0xFF);  // two largest downward steps
  snd7::SoundChannel c = channel(2, 0, 0, 1);
  snd7::start_channel(c, bus, kOneToOneRate, 0.0);
  EXPECT_EQ(snd7::adpcm_sample(c, bus, 0), -32767);
  EXPECT_EQ(snd7::adpcm_sample(c, bus, 1), -32767);
  // An index beyond the table in the header is taken as the last entry.
  ram::write16(bus, kSource + 2, 0xFFFF);
  snd7::start_channel(c, bus, kOneToOneRate, 0.0);
  EXPECT_EQ(c.step_index, 88u);
}

TEST(SoundChannel, StartPlacesTheChannelAtTheCarriedFraction) {
  snd7::SoundChannel c = channel(1, 1, 0, 4, 2);
  snd7::start_channel(c, pcm16_bus(), 48000, 0.25);
  EXPECT_DOUBLE_EQ(c.position, 0.75 * 16756991.0 / 2 / 48000);
  EXPECT_TRUE(c.active);
}

}  // namespace
