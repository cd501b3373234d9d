// The output callback's numbers (priming, trimming, underruns, volume, channel layout) and the
// microphone callbacks' conversions, run on the callbacks directly with a clock of the test's own.
#include "game/audio.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using game::AudioClock;

// The callback reads the time through `state.now`, which Rig points at this function, so tests
// move time by changing g_now.
AudioClock::time_point g_now{};
AudioClock::time_point fake_now() { return g_now; }

// Sample i of a queue: distinct, inside -1..1, so that every position is recognisable.
float nth(std::size_t i) { return static_cast<float>(i % 1999) / 2000.0f - 0.4f; }

// Wires an OutputState to a fresh queue, volume 100, an underrun log and the fake clock. The
// constructor sets g_now to 1000 s and makes that the stream's start, so reported times count from
// construction.
struct Rig {
  runtime::AudioQueueRef queue = std::make_shared<runtime::AudioQueue>();
  std::shared_ptr<game::VolumeCell> volume = std::make_shared<game::VolumeCell>(100);
  game::OutputState state;
  // The next index for nth, so after push(20) the next push continues with nth(20).
  std::size_t pushed = 0;

  Rig(std::uint64_t target, std::uint64_t channels = 2) {
    g_now = AudioClock::time_point{} + 1000s;
    state.start = g_now;
    state.queue = queue;
    state.volume = volume;
    state.target = target;
    state.channels = channels;
    state.underruns = std::make_shared<game::UnderrunLog>();
    state.now = &fake_now;
  }
  void push(std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i) queue->samples.push_back(nth(pushed++));
  }
  std::vector<float> play(std::size_t frames) {
    // Filled with 99.0 beforehand, so any slot the callback leaves unwritten shows up.
    std::vector<float> out(frames * state.channels, 99.0f);
    game::audio_callback(state, out);
    return out;
  }
  std::vector<std::string> messages() {
    std::vector<std::string> m;
    // take() empties the log, so each call returns only the reports made since the previous one.
    for (const auto& e : state.underruns->take()) m.push_back(game::underrun_message(e));
    return m;
  }
};

bool silent(std::span<const float> s) {
  return std::ranges::all_of(s, [](float v) { return v == 0.0f; });
}

// The cases show that frames are truncated before doubling. 150 ms at 44100 Hz gives 6615 frames,
// so 13230. 1 ms at 999 Hz gives 0 frames, so 0, not 2 × 999 / 1000 = 1. The last case fixes the
// result for an extreme ms.
TEST(AudioCallback, TargetFillCountsWholeStereoFrames) {
  struct Case {
    std::uint64_t ms, rate, want;
  };
  for (const Case c : {Case{150, 48000, 14400}, Case{150, 44100, 13230}, Case{1, 999, 0}, Case{3, 1001, 6},
                       Case{UINT64_MAX, 48000, 2 * (UINT64_MAX / 1000)}}) {
    EXPECT_EQ(game::target_fill(c.ms, c.rate), c.want) << c.ms << " ms at " << c.rate;
  }
}

TEST(AudioCallback, StaysSilentUntilTheQueueReachesTheTarget) {
  struct Case {
    std::size_t queued;
    bool plays;
  };
  // 14398 against 14400 probes the boundary: playback starts only once the queue holds at least
  // the target.
  for (const Case c : {Case{0, false}, Case{14398, false}, Case{14400, true}, Case{20000, true}}) {
    Rig rig(14400);
    rig.push(c.queued);
    const auto out = rig.play(256);
    if (c.plays) {
      for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], nth(i)) << c.queued << " queued, sample " << i;
      // 256 stereo frames take 512 samples.
      EXPECT_EQ(rig.queue->samples.size(), c.queued - out.size());
    } else {
      EXPECT_TRUE(silent(out)) << c.queued;
      EXPECT_EQ(rig.queue->samples.size(), c.queued) << "a silent callback takes nothing";
    }
    EXPECT_EQ(rig.state.primed, c.plays);
  }
}

TEST(AudioCallback, PrimingHoldsUntilTheNextUnderrun) {
  Rig rig(100);
  rig.push(100);
  // 40 frames take 80 of the 100 samples. The next 10 frames take nth(80) to nth(99), although the
  // 20 left are below the target.
  rig.play(40);  // 80 samples out, 20 left: below the target but still primed
  const auto out = rig.play(10);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], nth(80 + i));
}

TEST(AudioCallback, TrimsAQueueFarAheadToFourTimesTheTarget) {
  struct Case {
    std::size_t queued, target, left, first;
  };
  // Trimming keeps 4 × 14400 = 57600 samples and drops the oldest. 60000 loses 2400, so the front
  // is nth(2400). 57601 loses 2, not 1, because a whole stereo frame goes, so the front is nth(2).
  // A target of 0 empties the queue.
  for (const Case c : {Case{60000, 14400, 57600, 2400}, Case{57600, 14400, 57600, 0}, Case{57601, 14400, 57599, 2},
                       Case{50, 0, 0, 0}}) {
    Rig rig(c.target);
    rig.push(c.queued);
    // Zero frames exercise only the trimming step.
    rig.play(0);
    ASSERT_EQ(rig.queue->samples.size(), c.left) << c.queued;
    if (c.left) {
      EXPECT_EQ(rig.queue->samples.front(), nth(c.first)) << "the oldest samples go";
    }
  }
}

TEST(AudioCallback, AnUnderrunSilencesTheRestAndIsReportedWithItsTimes) {
  Rig rig(20);
  rig.push(20);
  g_now = rig.state.start + 12340ms;
  // 16 frames need 32 samples but 20 are queued, so the last 12 slots must be silent.
  auto out = rig.play(16);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(out[i], nth(i));
  EXPECT_TRUE(silent(std::span(out).subspan(20)));
  EXPECT_EQ(rig.messages(), std::vector<std::string>{"audio ran dry at 12.3 s"});

  // Below the target again: silence without a new report, and nothing is taken.
  rig.push(10);
  g_now += 1s;
  EXPECT_TRUE(silent(rig.play(16)));
  EXPECT_EQ(rig.queue->samples.size(), 10u);
  EXPECT_TRUE(rig.messages().empty());

  rig.push(10);
  g_now += 2s;
  out = rig.play(16);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(out[i], nth(20 + i));
  // The second underrun comes at 12.34 + 1 + 2 = 15.34 s, printed with one decimal, together with
  // the 3.0 s since the first.
  EXPECT_EQ(rig.messages(), std::vector<std::string>{"audio ran dry at 15.3 s (3.0 s after the last time)"});
}

TEST(AudioCallback, AppliesTheVolumeAndClampsAfterIt) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::uint32_t volume;
    float in, want;
  };
  // Volume scales the sample first, and the result is then clamped to -1..1. For example, 0.8 at
  // 50 gives 0.4, and 3.0 at 100 gives 1.0. NaN and 0 × infinity are both expected to come out as
  // 0.
  for (const Case c : {Case{50, 0.8f, 0.4f}, Case{100, 3.0f, 1.0f}, Case{100, -3.0f, -1.0f}, Case{0, 0.7f, 0.0f},
                       Case{25, -0.4f, -0.1f}, Case{75, std::nanf(""), 0.0f}, Case{100, inf, 1.0f},
                       Case{0, inf, 0.0f}}) {
    // A target of 2, so that the two queued samples are enough to prime.
    Rig rig(2);
    rig.volume->store(c.volume);
    rig.queue->samples = {c.in, c.in};
    const auto out = rig.play(1);
    EXPECT_FLOAT_EQ(out[0], c.want) << c.in << " at " << c.volume;
    EXPECT_FLOAT_EQ(out[1], c.want) << c.in << " at " << c.volume;
  }
}

TEST(AudioCallback, LaysFramesOutForTheOutputsChannels) {
  struct Case {
    std::uint64_t channels;
    std::vector<float> want;  // two frames from the queue 0.1, 0.2, 0.3, 0.4
  };
  // Mono keeps the first sample of each queued pair. Six channels carry the pair in the first two
  // slots and zeros in the other four.
  const std::vector<Case> cases = {
      {1, {0.1f, 0.3f}},
      {2, {0.1f, 0.2f, 0.3f, 0.4f}},
      {6, {0.1f, 0.2f, 0, 0, 0, 0, 0.3f, 0.4f, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Rig rig(4, c.channels);
    rig.queue->samples = {0.1f, 0.2f, 0.3f, 0.4f};
    EXPECT_EQ(rig.play(2), c.want) << c.channels << " channels";
    EXPECT_TRUE(rig.queue->samples.empty()) << "a mono output still takes both samples of a frame";
  }
}

TEST(UnderrunLog, KeepsWhatFitsAndCountsTheRest) {
  game::UnderrunLog log;
  // Only the first 64 of 70 reports are kept, and the other 6 are counted. take_dropped returns
  // the count and then starts again from 0, which the last check shows.
  for (int i = 0; i < 70; ++i) log.note({static_cast<double>(i), std::nullopt});
  const auto taken = log.take();
  ASSERT_EQ(taken.size(), 64u);
  EXPECT_EQ(taken.front().at_seconds, 0.0);
  EXPECT_EQ(taken.back().at_seconds, 63.0);
  EXPECT_EQ(log.take_dropped(), 6u);
  log.note({70.0, 1.0});
  ASSERT_EQ(log.take().size(), 1u);
  EXPECT_EQ(log.take_dropped(), 0u);
}

TEST(MicCallback, MixesFramesDownToMonoAndKeepsOneSecond) {
  struct Case {
    const char* what;
    std::uint64_t channels, capacity;
    std::vector<std::int16_t> i16;
    std::vector<std::uint16_t> u16;
    std::vector<float> f32;
    std::vector<float> want;
  };
  // The expected values work out as follows. The i16 pair 16384 and -16384 gives 0.5 and -0.5,
  // whose mean is 0. For u16, 49152 - 32768 = 16384 gives 0.5. For three f32 channels, (0.3 + 0.6
  // + 0.9) / 3 = 0.6, and the lone 1.0 is an incomplete frame that adds nothing. A capacity of 2
  // keeps the newest two values.
  const std::vector<Case> cases = {
      {"i16 stereo cancels", 2, 100, {16384, -16384}, {}, {}, {0.0f}},
      {"i16 full scale", 1, 100, {-32768, 16384}, {}, {}, {-1.0f, 0.5f}},
      {"u16 stereo", 2, 100, {}, {49152, 49152}, {}, {0.5f}},
      {"u16 midpoint", 1, 100, {}, {32768, 0}, {}, {0.0f, -1.0f}},
      {"f32 as it comes", 3, 100, {}, {}, {0.3f, 0.6f, 0.9f, 1.0f}, {0.6f}},
      {"oldest dropped past capacity", 1, 2, {}, {}, {0.1f, 0.2f, 0.3f}, {0.2f, 0.3f}},
      {"no channels", 0, 100, {}, {}, {0.1f}, {}},
  };
  for (const auto& c : cases) {
    // Fields in order: the shared buffer, its capacity in samples, and the channel count of
    // incoming frames.
    game::MicState state{std::make_shared<runtime::MicBuffer>(), c.capacity, c.channels};
    if (!c.i16.empty()) game::mic_callback_i16(state, c.i16);
    if (!c.u16.empty()) game::mic_callback_u16(state, c.u16);
    if (!c.f32.empty()) game::mic_callback_f32(state, c.f32);
    const std::vector<float> got(state.buffer->samples.begin(), state.buffer->samples.end());
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << c.what;
  }
}

TEST(MicCallback, ChoosesAFormatItCanConvert) {
  struct Case {
    std::vector<std::string> offered;
    std::optional<game::MicFormat> want;
    const char* error;
  };
  // When nothing can be converted, the error names the first format offered, or "none" if the list
  // is empty.
  const std::vector<Case> cases = {
      {{"S16_LE", "FLOAT_LE"}, game::MicFormat::I16, ""},
      {{"U16_LE", "FLOAT_LE"}, game::MicFormat::U16, ""},
      {{"FLOAT_LE"}, game::MicFormat::F32, ""},
      {{"S32_LE", "S24_LE"}, std::nullopt, "unsupported sample format S32_LE"},
      {{}, std::nullopt, "unsupported sample format none"},
  };
  for (const auto& c : cases) {
    const auto got = game::choose_mic_format(c.offered);
    if (c.want) {
      EXPECT_EQ(got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(MicUpkeep, OpensWhenWantedAndClosesTwoSecondsAfterTheLastWish) {
  using Step = game::MicUpkeep::Step;
  struct Tick {
    int ms;
    bool enabled, wants;
    Step want;
    bool open_ok = true;
  };
  // The mic opens on the first wish while enabled. It closes exactly 2000 ms after the last wish:
  // 200 + 2000 = 2200, while 2199 still does nothing. Disabling closes at once. After the failed
  // open at 2700, no Open follows, not even after disabling and enabling again.
  const std::vector<Tick> ticks = {
      {0, true, false, Step::Nothing},    {100, true, true, Step::Open},     {200, true, true, Step::Nothing},
      {300, true, false, Step::Nothing},  {2199, true, false, Step::Nothing}, {2200, true, false, Step::Close},
      {2300, true, false, Step::Nothing}, {2400, true, true, Step::Open},     {2500, false, true, Step::Close},
      {2600, false, true, Step::Nothing}, {2700, true, true, Step::Open, false}, {2800, true, true, Step::Nothing},
      {5000, false, false, Step::Nothing}, {5100, true, true, Step::Nothing},
  };
  game::MicUpkeep upkeep;
  const auto t0 = AudioClock::time_point{} + 50s;
  for (const auto& t : ticks) {
    const auto step = upkeep.step(t.enabled, t.wants, t0 + std::chrono::milliseconds(t.ms));
    EXPECT_EQ(step, t.want) << "at " << t.ms << " ms";
    // The outcome is reported only after an Open step, as the real caller would do once it has
    // tried the device.
    if (step == Step::Open) upkeep.opened(t.open_ok);
  }
}

}  // namespace
