#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "sound/snd7/sound.h"
#include "support/bus_fixture.h"
#include "support/sound_lists.h"

namespace {

using support::cmd;

std::size_t take_frames(runtime::AudioQueue& q) {
  std::lock_guard lock(q.mutex);
  const std::size_t n = q.samples.size() / 2;
  q.samples.clear();
  return n;
}

// Frames due for an elapsed tick count at an output rate: rate × ticks / 523,655.96875, whole frames.
std::uint64_t due_frames(std::uint32_t rate, std::uint64_t ticks) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(rate) * ticks * 32 / 16756991);
}

struct Rig {
  ram::MemoryBus bus = support::blank_bus();
  snd7::SoundState state = snd7::new_state();
  std::shared_ptr<runtime::AudioQueue> queue = std::make_shared<runtime::AudioQueue>();
  explicit Rig(std::uint32_t rate = 48000) {
    state.output_rate = rate;
    state.audio_queue = queue;
  }
};

TEST(SoundUpdate, FirstUpdateOnlyStartsTheTimeline) {
  Rig rig;
  snd7::update_audio(rig.state, rig.bus, 1'000'000);
  EXPECT_TRUE(rig.state.started);
  EXPECT_EQ(rig.state.last_update, 1'000'000u);
  EXPECT_EQ(take_frames(*rig.queue), 0u);
  // The time before the start is never rendered: the next frame's worth is all that comes.
  snd7::update_audio(rig.state, rig.bus, 1'008'753);
  EXPECT_EQ(take_frames(*rig.queue), due_frames(48000, 8753));
}

TEST(SoundUpdate, TimeNeverRunsBackwards) {
  Rig rig;
  snd7::update_audio(rig.state, rig.bus, 5000);
  snd7::update_audio(rig.state, rig.bus, 13753);
  take_frames(*rig.queue);
  const std::uint64_t carried = rig.state.carried;
  snd7::update_audio(rig.state, rig.bus, 13753);  // same time
  snd7::update_audio(rig.state, rig.bus, 9000);   // earlier
  EXPECT_EQ(take_frames(*rig.queue), 0u);
  EXPECT_EQ(rig.state.last_update, 13753u);
  EXPECT_EQ(rig.state.carried, carried);
}

class SoundTimeBase : public testing::TestWithParam<std::uint32_t> {};

TEST_P(SoundTimeBase, FramesOfManyPassesAddUpExactly) {
  const std::uint32_t rate = GetParam();
  Rig rig(rate);
  std::mt19937 random(rate);
  std::uint64_t t = 12345, total = 0;
  snd7::update_audio(rig.state, rig.bus, t);
  const std::uint64_t start = t;
  // Every rate sees thousands of passes with uneven remainders; the rate at the clock itself mixes
  // five hundred times the frames of 32 kHz per pass, so it takes a tenth of the passes.
  const int passes = rate > 100000 ? 2000 : 20000;
  for (int pass = 0; pass < passes; ++pass) {
    t += pass % 3 == 0 ? 8753 : random() % 9000;
    snd7::update_audio(rig.state, rig.bus, t);
    total += take_frames(*rig.queue);
  }
  EXPECT_EQ(total, due_frames(rate, t - start));
}

INSTANTIATE_TEST_SUITE_P(Rates, SoundTimeBase, testing::Values(32768u, 44100u, 48000u, 96000u, 16756991u));

TEST(SoundUpdate, OneFrameAt32768HzIs547Or548OutputFrames) {
  Rig rig(32768);
  snd7::update_audio(rig.state, rig.bus, 0);
  std::uint64_t total = 0;
  for (int pass = 1; pass <= 100; ++pass) {
    snd7::update_audio(rig.state, rig.bus, 8753ull * pass);
    const std::size_t n = take_frames(*rig.queue);
    EXPECT_TRUE(n == 547 || n == 548) << n;
    total += n;
  }
  EXPECT_EQ(total, 54772u);  // 547.73 a frame on average, the fraction carried
}

TEST(SoundUpdate, QueueKeepsTheNewestQuarterSecond) {
  Rig rig(48000);
  rig.queue->samples.assign(10, 7.0f);  // older samples the output never took
  snd7::update_audio(rig.state, rig.bus, 0);
  for (int pass = 1; pass <= 40; ++pass) {
    snd7::update_audio(rig.state, rig.bus, 8753ull * pass);
    EXPECT_LE(rig.queue->samples.size(), 24000u);
  }
  EXPECT_EQ(rig.queue->samples.size(), 24000u);
  EXPECT_EQ(rig.queue->samples.front(), 0.0f);  // the old ones went first
}

TEST(SoundUpdate, WithoutAQueueTimeStillAdvances) {
  Rig rig(48000);
  rig.state.audio_queue.reset();
  rig.state.pending_lists.clear();
  snd7::update_audio(rig.state, rig.bus, 100);
  snd7::update_audio(rig.state, rig.bus, 100 + 8753);
  EXPECT_EQ(rig.state.last_update, 8853u);
  EXPECT_NE(rig.state.carried, 0u);
}

TEST(SoundUpdate, MasterGainScalesTheMix) {
  support::SoundRig rig;
  auto queue = std::make_shared<runtime::AudioQueue>();
  rig.state.audio_queue = queue;
  rig.state.output_rate = 48000;
  for (std::uint32_t i = 0; i < 64; ++i) ram::write16(rig.bus, 0x02010000 + 2 * i, 0x4000);
  rig.send({support::setup_pcm(0, 0x200, 0x02010000, 32, 127, 0, 0, 0, 1, 1), cmd(snd7::kStartTimer, 1),
            cmd(snd7::kMasterVolume, 0xFFFFFFFF)});
  rig.tick = 100;
  rig.send({cmd(snd7::kMasterVolume, 0)});  // renders the first stretch at full gain, then silences
  rig.tick = 200;
  rig.send({});
  ASSERT_GT(queue->samples.size(), 4u);
  std::vector<float> s(queue->samples.begin(), queue->samples.end());
  EXPECT_FLOAT_EQ(s[0], 0.5f);
  EXPECT_EQ(s.back(), 0.0f);
}

}  // namespace
