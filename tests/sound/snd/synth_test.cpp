/*
 * Tests the synth's parts on their own: the decibel table, the envelope rate conversions, a
 * voice's envelope from attack to release, gain and pitch step, PSG output frequency, the order in
 * which voices are chosen, render's tick timing, and the looping and ending of waves. Voices are
 * started directly through the start helper with no owning track and are advanced either with
 * update_voice, one tick at a time, or by rendering.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sound/snd/synth.h"

namespace {

snd::Synth make_synth(double rate = 32768) { return snd::new_synth(rate, std::make_shared<sdat::SoundData>()); }

TEST(SynthDecibels, TableEnds) {
  EXPECT_EQ(snd::decibel(0), -32768);
  // The table floors the value; decibel(0) stands apart as -32768.
  EXPECT_EQ(snd::decibel(1), -722);  // 400 log10(1/127) = -841.6, floored
  EXPECT_EQ(snd::decibel(64), -119);
  EXPECT_EQ(snd::decibel(125), -3);
  EXPECT_EQ(snd::decibel(126), -1);
  EXPECT_EQ(snd::decibel(127), 0);
  // Index 255 gives the same result as 127 because only the low 7 bits are used; the loop checks
  // that the table never falls as the index grows.
  EXPECT_EQ(snd::decibel(127 + 128), 0);  // only the low 7 bits count
  for (int i = 2; i < 128; ++i) EXPECT_GE(snd::decibel(i), snd::decibel(i - 1));
}

TEST(SynthEnvelope, RateConversions) {
  struct Case {
    std::uint8_t byte;
    std::uint8_t attack;
    std::uint16_t fall;
  };
  // Attack rates run the other way from the byte: 0 gives 255 and 0x7F gives 0. For the fall rate,
  // 0x7E and 0x7F give fixed values, while the adjacent bytes 0x6C and 0x6D divide 0x1E00 by 0x12
  // and 0x11.
  for (const Case& c : {Case{0, 255, 1}, Case{0x31, 206, 99}, Case{0x64, 155, 295}, Case{0x6C, 147, 0x1E00 / 0x12},
                        Case{0x6D, 143, 0x1E00 / 0x11}, Case{0x7E, 1, 0x3C00}, Case{0x7F, 0, 0xFFFF}}) {
    SCOPED_TRACE(c.byte);
    EXPECT_EQ(snd::attack_rate(c.byte), c.attack);
    EXPECT_EQ(snd::fall_rate(c.byte), c.fall);
  }
  EXPECT_EQ(snd::sustain_level(127), 0);
  // The sustain level is the decibel value scaled by 128: -119 × 128 = -15232.
  EXPECT_EQ(snd::sustain_level(64), -119 * 128);
}

sdat::NoteParams params(std::uint8_t type, std::uint8_t attack = 0x7F, std::uint8_t decay = 0x7F,
                        std::uint8_t sustain = 127, std::uint8_t release = 0x7F) {
  sdat::NoteParams p;
  p.type = type;
  p.attack = attack;
  p.decay = decay;
  p.sustain = sustain;
  p.release = release;
  return p;
}

void start(snd::Synth& synth, int v, const sdat::NoteParams& p, std::uint8_t key = 60, std::uint8_t velocity = 127,
           std::shared_ptr<const sdat::Wave> wave = nullptr, std::uint8_t priority = 100) {
  // Countdown -1 keeps the voice from releasing itself, and clearing owner afterwards ties the
  // voice to no track.
  snd::start_voice(synth, v, {.params = &p, .wave = std::move(wave), .owner = {}, .key = key, .velocity = velocity,
                              .priority = priority, .countdown = -1});
  synth.voices[v].owner.reset();
}

TEST(SynthEnvelope, AttackDecaySustainRelease) {
  snd::Synth synth = make_synth();
  const auto p = params(2, 0x7F, 0x7E, 64, 0x7E);
  start(synth, 0, p);
  snd::update_voice(synth, 0);
  // Attack rate 0 jumps to 0 at once and decay starts.
  EXPECT_EQ(synth.voices[0].envelope, 0);
  EXPECT_EQ(synth.voices[0].envelope_state, snd::EnvelopeState::Decay);
  snd::update_voice(synth, 0);
  // Decay by 0x3C00 passes the sustain level (-119 × 128) and stops there.
  EXPECT_EQ(synth.voices[0].envelope, -119 * 128);
  EXPECT_EQ(synth.voices[0].envelope_state, snd::EnvelopeState::Sustain);
  snd::release_voice(synth.voices[0]);
  // With a release rate of 15360 per update, five updates reach -15232 - 76800 = -92032, still
  // above -722 × 128 = -92416, and the sixth passes it.
  int ticks = 0;
  while (synth.voices[0].active && ticks < 100) {
    snd::update_voice(synth, 0);
    ++ticks;
  }
  EXPECT_FALSE(synth.voices[0].active);
  EXPECT_EQ(synth.voices[0].priority, 0);
  EXPECT_EQ(ticks, 6);  // from -15232 by 0x3C00 until the volume is below -722 × 128
}

TEST(SynthEnvelope, SlowAttackRisesGeometrically) {
  snd::Synth synth = make_synth();
  const auto p = params(2, 0x00);  // rate 255: envelope × 255/256 each tick
  start(synth, 0, p);
  snd::update_voice(synth, 0);
  // Starting from -92544, one update at rate 255 gives -(255 × 92544 >> 8).
  EXPECT_EQ(synth.voices[0].envelope, -((255 * 92544) >> 8));
  EXPECT_EQ(synth.voices[0].envelope_state, snd::EnvelopeState::Attack);
}

TEST(SynthVoice, GainAndPitch) {
  snd::Synth synth = make_synth();
  const auto p = params(2);
  start(synth, 0, p, 60, 0);
  snd::update_voice(synth, 0);
  // Velocity 0: the volume floors at -723.
  EXPECT_NEAR(synth.voices[0].gain, std::pow(10.0, -723.0 / 200) * 127 / 128, 1e-7);
  start(synth, 1, p, 60, 127);
  snd::update_voice(synth, 1);
  EXPECT_FLOAT_EQ(synth.voices[1].gain, 127.0f / 128);
  // Key 72 is an octave above 60, so its step is twice as large.
  EXPECT_DOUBLE_EQ(synth.voices[1].step, 16756991.0 / 8006);
  start(synth, 2, p, 72);
  snd::update_voice(synth, 2);
  EXPECT_DOUBLE_EQ(synth.voices[2].step, 2 * 16756991.0 / 8006);
  auto wave = std::make_shared<sdat::Wave>();
  wave->sample_rate = 11025;
  wave->samples.assign(100, 0);
  start(synth, 3, params(1), 48, 127, wave);
  snd::update_voice(synth, 3);
  // Key 48 is an octave below the base key 60, so the wave's 11025 Hz is halved.
  EXPECT_DOUBLE_EQ(synth.voices[3].step, 11025.0 / 2);
}

TEST(SynthVoice, PsgBaseNotePlaysMiddleC) {
  snd::Synth synth = make_synth(32768);
  auto p = params(2);
  p.wave = 3;  // duty: 4 eighths high
  start(synth, 8, p);
  std::vector<float> out(2 * 32768);
  snd::render(synth, out);
  // Counting sign changes of the left channel over one second: two per cycle, hence the halving.
  // The expected frequency is the step divided by the eight parts of the duty cycle.
  int crossings = 0;
  for (std::size_t j = 1; j < out.size() / 2; ++j)
    if ((out[2 * j - 2] < 0) != (out[2 * j] < 0)) ++crossings;
  EXPECT_NEAR(crossings / 2.0, 16756991.0 / 8006 / 8, 1.5);
}

TEST(SynthAllocation, FollowsTheFixedOrderAndPriorities) {
  snd::Synth synth = make_synth();
  // Masks 0x0011 select voices 0 and 4, and voice 4 is tried before voice 0.
  EXPECT_EQ(snd::pick_voice(synth, 10, 0x0001 | 0x0010), 4);
  EXPECT_EQ(snd::pick_voice(synth, 10, 0x0003), 0);
  EXPECT_EQ(snd::pick_voice(synth, 10, 0), std::nullopt);
  const auto p = params(2);
  start(synth, 4, p, 60, 127, nullptr, 50);
  EXPECT_EQ(snd::pick_voice(synth, 10, 0x0011), 0);
  start(synth, 0, p, 60, 127, nullptr, 50);
  // Both outrank the note.
  EXPECT_EQ(snd::pick_voice(synth, 10, 0x0011), std::nullopt);
  // Equal priority: the quieter one.
  snd::update_voice(synth, 4);
  // After its update, voice 4 has left the envelope floor and is louder than voice 0, which is
  // still at the floor, so voice 0 is the one given up.
  EXPECT_EQ(snd::pick_voice(synth, 50, 0x0011), 0);
  // A releasing voice gives way.
  snd::release_voice(synth.voices[4]);
  EXPECT_EQ(snd::pick_voice(synth, 10, 0x0011), 4);
}

TEST(SynthAllocation, AnEndedWaveVoiceIsChosenFirst) {
  snd::Synth synth = make_synth(32768);
  auto wave = std::make_shared<sdat::Wave>();
  wave->sample_rate = 32768;
  wave->samples.assign(64, 1000);
  const auto p = params(1);
  // Both voices are started with the 64-sample one-shot; voice 4 is then restarted with a long
  // wave, so only voice 5 ends within the 1000 frames.
  for (const int v : {4, 5}) start(synth, v, p, 60, 127, wave, 80);
  auto long_wave = std::make_shared<sdat::Wave>(*wave);
  long_wave->samples.assign(100000, 1000);
  start(synth, 4, p, 60, 127, long_wave, 80);
  std::vector<float> out(2 * 1000);
  snd::render(synth, out);
  EXPECT_TRUE(synth.voices[4].active);
  EXPECT_FALSE(synth.voices[5].active);
  EXPECT_EQ(synth.voices[5].priority, 0);
  // The ended voice keeps priority 0, so even a priority-1 note takes it.
  EXPECT_EQ(snd::pick_voice(synth, 1, 0x0030), 5);
}

TEST(SynthAllocation, TakingAVoiceResetsIt) {
  snd::Synth synth = make_synth();
  start(synth, 4, params(2, 0x7F, 0x10, 50, 0x20), 70, 90);
  synth.voices[4].position = 5;
  synth.voices[4].noise = 3;
  // Starting again on a voice that is in use clears everything left from its last note.
  start(synth, 4, params(3), 60, 127);
  const auto& v = synth.voices[4];
  EXPECT_EQ(v.kind, snd::VoiceKind::Noise);
  EXPECT_EQ(v.position, 0);
  EXPECT_EQ(v.noise, 0x7FFF);
  EXPECT_EQ(v.envelope, snd::kEnvelopeFloor);
  EXPECT_EQ(v.envelope_state, snd::EnvelopeState::Attack);
  EXPECT_TRUE(v.active);
  EXPECT_EQ(v.release_rate, 0xFFFF);
}

TEST(SynthRender, TicksFirstAndThenEvery170Or171FramesAt32768Hz) {
  snd::Synth synth = make_synth(32768);
  std::vector<float> out(2);
  std::vector<std::size_t> ticks;
  // The tick count shows in the random seed: one step per tick.
  std::uint32_t seed = synth.seed;
  for (std::size_t frame = 0; frame < 3000; ++frame) {
    // Rendering one frame per call, so the 170-to-171-frame spacing has to hold from one call to
    // the next; the first tick comes at frame 0, before any output.
    snd::render(synth, out);
    if (synth.seed != seed) ticks.push_back(frame);
    seed = synth.seed;
  }
  ASSERT_GE(ticks.size(), 10u);
  EXPECT_EQ(ticks[0], 0u);
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    const std::size_t gap = ticks[i] - ticks[i - 1];
    EXPECT_TRUE(gap == 170 || gap == 171) << gap;
  }
}

TEST(SynthRender, LoopingWaveWrapsAndOneShotEnds) {
  snd::Synth synth = make_synth(8000);
  auto wave = std::make_shared<sdat::Wave>();
  wave->sample_rate = 8000;
  for (int i = 0; i < 8; ++i) wave->samples.push_back(static_cast<std::int16_t>(i * 1000));
  wave->looping = true;
  wave->loop_start = 4;
  wave->loop_end = 8;
  const auto p = params(1);
  // Output and wave both run at 8000 Hz and key 60 plays at the wave's own rate, so one sample is
  // read per frame.
  start(synth, 0, p, 60, 127, wave);
  std::vector<float> out(2 * 20);
  snd::render(synth, out);
  const float g = synth.voices[0].gain;
  std::vector<int> heard;
  for (std::size_t j = 0; j < 20; ++j)
    heard.push_back(static_cast<int>(std::lround((out[2 * j] + out[2 * j + 1]) / g * 32768 / 1000)));
  EXPECT_EQ(std::vector<int>(heard.begin(), heard.begin() + 16),
            (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7}));
  // The same wave without its loop ends after its last sample and gives up its priority.
  auto once = std::make_shared<sdat::Wave>(*wave);
  once->looping = false;
  start(synth, 1, p, 60, 127, once);
  std::vector<float> more(2 * 400);
  snd::render(synth, more);
  // Without its loop the 8-sample wave ends well inside 400 frames, and the ended voice drops to
  // priority 0.
  EXPECT_FALSE(synth.voices[1].active);
  EXPECT_EQ(synth.voices[1].priority, 0);
}

}  // namespace
