// Sequencer behaviour that keeps tracks in step with their voices and their data: ended voices leave
// their tracks, paused players let go of their notes, muted tracks still keep time, and malformed
// streams can neither hang a step nor read outside the sequence.
#include <gtest/gtest.h>

#include "sound/snd/synth.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBank = 0x02200000;
constexpr std::uint32_t kArchive = 0x02210000;
constexpr std::uint32_t kShortWave = 0x02230000;
constexpr std::uint32_t kLongWave = 0x02220000;

sdat::NoteParams wave_note(std::uint16_t wave) {
  sdat::NoteParams p;
  p.type = 1;
  p.wave = wave;
  p.attack = 0x7F;
  p.decay = 0x7F;
  p.sustain = 127;
  p.release = 0x7F;
  return p;
}

struct Rig {
  snd::Synth synth = snd::new_synth(32768, std::make_shared<sdat::SoundData>());

  Rig() {
    auto bank = std::make_shared<sdat::Bank>();
    bank->instruments.push_back(sdat::SingleInstrument{wave_note(0)});  // one-shot, 200 samples
    bank->instruments.push_back(sdat::SingleInstrument{wave_note(1)});  // looping
    synth.sound_data->put_bank(kBank, {.bank = bank, .end = kBank + 0x100, .archives = {kArchive, {}, {}, {}}});
    synth.sound_data->put_archive(kArchive, {kShortWave, kLongWave});
    auto one_shot = std::make_shared<sdat::Wave>();
    one_shot->sample_rate = 32768;
    one_shot->samples.assign(200, 9000);
    synth.sound_data->put_wave(kShortWave, {.end = kShortWave + 0x200, .wave = one_shot});
    auto looping = std::make_shared<sdat::Wave>(*one_shot);
    looping->looping = true;
    looping->loop_end = 200;
    synth.sound_data->put_wave(kLongWave, {.end = kLongWave + 0x200, .wave = looping});
  }
  bool start(const Bytes& seq) {
    return snd::start_sequence(synth, 0, std::make_shared<const Bytes>(seq), 0, kBank, false);
  }
  void render(std::size_t frames) {
    std::vector<float> out(2 * frames);
    snd::render(synth, out);
  }
  snd::SeqPlayer* player() { return snd::player(synth, 0); }
  snd::SeqTrack& track(int t = 0) { return *player()->tracks[t]; }
};

TEST(SeqFaults, TrackWaitingForItsNotesResumesWhenAOneShotEnds) {
  Rig rig;
  ASSERT_TRUE(rig.start({0x3C, 0x7F, 0x00, 0xB0, 0, 9, 0, 0x80, 0x7F}));
  rig.render(100);
  ASSERT_EQ(rig.track().voices.size(), 1u);
  EXPECT_TRUE(rig.track().finish_wait);
  rig.render(1000);  // the 200-sample wave ends; the next steps find the list empty
  EXPECT_FALSE(rig.synth.voices[4].active);
  EXPECT_TRUE(rig.track().voices.empty());
  EXPECT_FALSE(rig.synth.voices[4].owner.has_value());
  EXPECT_EQ(rig.player()->local_vars[0], 9);
}

TEST(SeqFaults, AReleaseThatFadesOutAlsoLeavesTheTrack) {
  Rig rig;
  ASSERT_TRUE(rig.start({0x81, 1, 0x3C, 0x7F, 0x00, 0xB0, 0, 9, 0, 0x80, 0x7F}));
  rig.render(400);
  ASSERT_EQ(rig.track().voices.size(), 1u);
  snd::release_voice(rig.synth.voices[rig.track().voices[0]]);
  rig.render(2000);
  EXPECT_TRUE(rig.track().voices.empty());
  EXPECT_EQ(rig.player()->local_vars[0], 9);
}

TEST(SeqFaults, PausedPlayerReleasesItsNotes) {
  Rig rig;
  ASSERT_TRUE(rig.start({0x81, 1, 0x3C, 0x7F, 0x60, 0x80, 0x7F}));
  rig.render(400);
  const int v = rig.track().voices.at(0);
  rig.player()->paused = true;
  rig.render(400);
  EXPECT_EQ(rig.synth.voices[v].envelope_state, snd::EnvelopeState::Release);
  rig.render(2000);
  EXPECT_FALSE(rig.synth.voices[v].active);
  EXPECT_NE(rig.player(), nullptr);  // the player itself keeps its place
}

TEST(SeqFaults, MutedTrackStillWaitsItsNoteLengths) {
  Rig rig;
  // Tempo 240: one step per tick. A muted note of 5 steps, a count, and round again.
  ASSERT_TRUE(rig.start({0xE1, 240, 0, 0xD7, 1, 0x3C, 0x7F, 5, 0xB1, 0, 1, 0, 0x94, 5, 0, 0}));
  testing::internal::CaptureStderr();
  for (int i = 0; i < 11; ++i) snd::tick(rig.synth);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rig.player()->local_vars[0], 1);  // counted at ticks 6 and 11
  EXPECT_TRUE(rig.track().voices.empty());
}

TEST(SeqFaults, VariableLengthArgumentsStopAfterFourBytes) {
  Rig rig;
  ASSERT_TRUE(rig.start({0x80, 0x81, 0x80, 0x80, 0x80, 0x01}));
  snd::tick(rig.synth);
  EXPECT_EQ(rig.track().wait, 1 << 21);
  EXPECT_EQ(rig.track().position, 5u);
}

TEST(SeqFaults, TrackThatNeverWaitsYieldsWithOneMessage) {
  Rig rig;
  // Track 1 counts every other step while track 0 jumps to itself.
  ASSERT_TRUE(rig.start({0xFE, 0x02, 0x00, 0x93, 1, 12, 0, 0, 0x94, 8, 0, 0, 0xB1, 0, 1, 0, 0x80, 1, 0x94, 12, 0,
                         0}));
  testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) snd::tick(rig.synth);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "sequence player 0 track 0 ran 10000 commands without waiting: carrying on next tick\n");
  ASSERT_NE(rig.player(), nullptr);
  EXPECT_EQ(rig.player()->tick_count, 2u);
  EXPECT_EQ(rig.player()->local_vars[0], 1);
}

// At the highest tempo 273 steps fall due in one tick; a track that never waits runs its budget once
// per tick, not once per step, and skips the rest of that tick's steps.
TEST(SeqFaults, ATrackThatNeverWaitsRunsOneBudgetPerTickAtAnyTempo) {
  Rig rig;
  // Tempo 0xFFFF, then variable 0 += 1 and a jump back to the addition, for ever.
  ASSERT_TRUE(rig.start({0xE1, 0xFF, 0xFF, 0xB1, 0, 1, 0, 0x94, 3, 0, 0}));
  testing::internal::CaptureStderr();
  std::int32_t last = rig.player()->local_vars[0];
  std::uint64_t last_steps = rig.player()->tick_count;
  std::vector<std::pair<std::uint64_t, std::int32_t>> ticks;  // steps and additions of each tick
  for (int i = 0; i < 4; ++i) {
    snd::tick(rig.synth);
    ASSERT_NE(rig.player(), nullptr);
    const std::int32_t now = rig.player()->local_vars[0];
    ticks.emplace_back(rig.player()->tick_count - last_steps, (now - last + 0x10000) % 0x10000);  // 16-bit
    last = now;
    last_steps = rig.player()->tick_count;
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "sequence player 0 track 0 ran 10000 commands without waiting: carrying on next tick\n");
  // The first tick steps once (and sets the tempo); the second has 273 steps due, all still counted.
  // Each tick that steps runs 10,000 commands: 5,000 additions.
  ASSERT_EQ(ticks[0].first, 1u);
  ASSERT_EQ(ticks[1].first, 273u);
  for (std::size_t i = 0; i < ticks.size(); ++i)
    EXPECT_EQ(ticks[i].second, ticks[i].first > 0 ? 5000 : 0) << i;
}

TEST(SeqFaults, ArgumentsPastTheEndEndTheTrack) {
  for (const Bytes& seq : {Bytes{0xC1}, Bytes{0x3C, 0x7F}, Bytes{0x80, 0xFF, 0xFF}, Bytes{0xB0, 0, 5},
                           Bytes{0x94, 0x10}, Bytes{0xA2}, Bytes{0x81, 0x00, 0x3C}}) {
    Rig rig;
    ASSERT_TRUE(rig.start(seq));
    snd::tick(rig.synth);
    EXPECT_EQ(rig.player(), nullptr) << testing::PrintToString(seq);
    for (const auto& v : rig.synth.voices) EXPECT_FALSE(v.active);
  }
  // An argument cut short does not take effect: the other track sees no change of the variable.
  Rig rig;
  ASSERT_TRUE(rig.start({0xFE, 0x02, 0x00, 0x93, 1, 10, 0, 0, 0x80, 0x7F, 0xB0, 0, 5}));
  snd::tick(rig.synth);
  ASSERT_NE(rig.player(), nullptr);
  EXPECT_EQ(rig.player()->tracks[1]->state, snd::TrackState::Ended);
  EXPECT_EQ(rig.player()->local_vars[0], -1);
}

TEST(SeqFaults, UnlistedOpcodesConsumeTheirArguments) {
  for (const Bytes& op : {Bytes{0x82, 0x81, 0x00}, Bytes{0x8F, 0x05}, Bytes{0xE2, 0x11, 0x22},
                          Bytes{0xE4, 0xB0, 0x01}, Bytes{0xEF, 0x00, 0x00}, Bytes{0xD8, 0xB0}, Bytes{0xDF, 0xFF},
                          Bytes{0xB7, 0, 0xB0, 0x01}, Bytes{0xF0}, Bytes{0x96}, Bytes{0xA0, 0xE5, 0, 0, 0, 0}}) {
    Rig rig;
    Bytes seq = op;
    seq.insert(seq.end(), {0xB0, 0, 3, 0, 0x80, 0x7F});
    ASSERT_TRUE(rig.start(seq));
    snd::tick(rig.synth);
    ASSERT_NE(rig.player(), nullptr) << testing::PrintToString(op);
    EXPECT_EQ(rig.player()->local_vars[0], 3) << testing::PrintToString(op);
  }
}

}  // namespace
