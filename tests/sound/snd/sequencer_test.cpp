/*
 * Tests the sequence player by building a synth whose data holds one bank of seven instruments and
 * an archive of two waves, then starting byte sequences on player 0 and advancing them by ticks or
 * by rendering. SeqRig sets up that data and gives short access to the player, its tracks and its
 * local variables. run puts a tempo of 240 in front of a body so that each tick makes one step,
 * and with_rest ends a body with a long rest so that the player is still there to inspect. The
 * tests cover track headers, tempo stepping, the commands, how notes pick voices, and how track
 * settings reach voices.
 */
#include <gtest/gtest.h>

#include "sound/snd/synth.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bank, archive and waves are registered at these addresses, and the sequences reach them only
// through kSeqBank.
constexpr std::uint32_t kSeqBank = 0x02200000;
constexpr std::uint32_t kSeqArchive = 0x02210000;
constexpr std::uint32_t kSeqLongWave = 0x02220000;
constexpr std::uint32_t kSeqShortWave = 0x02230000;

// Each value is an index into the bank's instruments, in the order test_bank pushes them, so kPsg
// is 0 and kNoRelease is 6; program 9 has no instrument.
enum Program : std::uint16_t { kPsg, kLong, kOneShot, kDrums, kSplit, kNoise, kNoRelease };

// Attack 0x7F and decay 0x7F with sustain 127 give full volume at once; only the release byte
// varies, and 0xFF turns off the note countdown, as CountdownReleasesTheNoteAfterItsLength checks.
sdat::NoteParams note(std::uint8_t type, std::uint16_t wave = 0, std::uint8_t release = 0x7F) {
  sdat::NoteParams p;
  p.type = type;
  p.wave = wave;
  p.attack = 0x7F;
  p.decay = 0x7F;
  p.sustain = 127;
  p.release = release;
  return p;
}

// Type 2 params play on a PSG voice, type 1 on a wave voice and type 3 on a noise voice. The drum
// set covers keys 36 to 38, one entry per key, so 35 and 39 find nothing. The key split's bounds
// 40, 60 and 127 send key 40 to the first entry, 41 to 60 to the second and 61 to 127 to the
// third.
std::shared_ptr<const sdat::Bank> test_bank() {
  auto bank = std::make_shared<sdat::Bank>();
  bank->instruments.push_back(sdat::SingleInstrument{note(2, 3)});
  bank->instruments.push_back(sdat::SingleInstrument{note(1, 0)});
  bank->instruments.push_back(sdat::SingleInstrument{note(1, 1)});
  bank->instruments.push_back(sdat::DrumSet{36, 38, {note(2, 1), note(3), note(1, 1)}});
  bank->instruments.push_back(sdat::KeySplit{{40, 60, 127}, {note(2, 1), note(3), note(1, 0)}});
  bank->instruments.push_back(sdat::SingleInstrument{note(3)});
  bank->instruments.push_back(sdat::SingleInstrument{note(2, 3, 0xFF)});
  return bank;
}

struct SeqRig {
  snd::Synth synth = snd::new_synth(32768, std::make_shared<sdat::SoundData>());

  SeqRig() {
    sdat::SoundData& data = *synth.sound_data;
    // Only the first archive slot is used, so wave number n in a note means entry n of
    // kSeqArchive.
    data.put_bank(kSeqBank, {.bank = test_bank(), .end = kSeqBank + 0x100, .archives = {kSeqArchive, {}, {}, {}}});
    // The order of this list matters: wave 0 is the long looping wave and wave 1 the short
    // one-shot, which is why kLong uses note(1, 0) and kOneShot uses note(1, 1).
    data.put_archive(kSeqArchive, {kSeqLongWave, kSeqShortWave});
    auto long_wave = std::make_shared<sdat::Wave>();
    long_wave->sample_rate = 32768;
    long_wave->samples.assign(4096, 8000);
    // The loop spans the whole wave, so a kLong voice never ends on its own and stays in its
    // track's voice list.
    long_wave->looping = true;
    long_wave->loop_end = 4096;
    data.put_wave(kSeqLongWave, {.end = kSeqLongWave + 0x2000, .wave = long_wave});
    auto short_wave = std::make_shared<sdat::Wave>();
    short_wave->sample_rate = 32768;
    short_wave->samples.assign(200, 8000);  // well under one tick
    data.put_wave(kSeqShortWave, {.end = kSeqShortWave + 0x200, .wave = short_wave});
  }

  // With held set, the player is created but does not step until held is cleared.
  bool start(const Bytes& sequence, std::uint64_t offset = 0, bool held = false) {
    return snd::start_sequence(synth, 0, std::make_shared<const Bytes>(sequence), offset, kSeqBank, held);
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) snd::tick(synth);
  }
  // Renders output time, ticks included.
  void render(std::size_t frames) {
    std::vector<float> out(2 * frames);
    snd::render(synth, out);
  }
  // Returns nullptr once the player has ended or failed to start; track and var assume the player
  // exists.
  snd::SeqPlayer* player() { return snd::player(synth, 0); }
  snd::SeqTrack& track(int t = 0) { return *player()->tracks[t]; }
  std::int16_t var(int n) { return player()->local_vars[n]; }
};

// Every sequence below ends in a rest so that its player stays for inspection.
Bytes with_rest(Bytes b) {
  // A rest of 0x7F is 127 steps, more than any test here runs.
  b.insert(b.end(), {0x80, 0x7F});
  return b;
}

// The offset of 1 skips the leading 0x11. The header 0xFE with mask 0x0006 opens tracks 1 and 2,
// bits 1 and 2, and leaves track 3 empty; track 0 starts reading at 1 + 3 = 4.
TEST(SeqStart, TrackHeaderOpensTracksWithoutStartingThem) {
  SeqRig rig;
  ASSERT_TRUE(rig.start({0x11, 0xFE, 0x06, 0x00, 0x80, 0x10}, 1));
  auto* p = rig.player();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->tracks[0]->state, snd::TrackState::Active);
  EXPECT_EQ(p->tracks[0]->position, 4u);
  EXPECT_EQ(p->tracks[1]->state, snd::TrackState::Opened);
  EXPECT_EQ(p->tracks[2]->state, snd::TrackState::Opened);
  EXPECT_FALSE(p->tracks[3].has_value());
  // An unregistered bank address makes the start fail, and the failure also leaves slot 0 without
  // the player started above.
  EXPECT_FALSE(snd::start_sequence(rig.synth, 0, std::make_shared<const Bytes>(Bytes{}), 0, kSeqBank + 4, false));
  EXPECT_EQ(rig.player(), nullptr);
  // Player index 16 is refused.
  EXPECT_FALSE(snd::start_sequence(rig.synth, 16, std::make_shared<const Bytes>(Bytes{}), 0, kSeqBank, false));
}

// At the default tempo with ratio 256, a step falls every other tick, half as often as at 240.
// Tempo 60 steps every fourth tick, and a ratio of 512 doubles the default rate. In every case the
// first tick steps at once.
TEST(SeqTempo, StepsByTempoAndRatio) {
  struct Case {
    Bytes prefix;
    std::uint16_t ratio;
    std::vector<std::uint64_t> counts;  // tick count after each tick
  };
  for (const Case& c : {Case{{}, 256, {1, 1, 2, 2, 3, 3}}, Case{{0xE1, 240, 0}, 256, {1, 2, 3, 4, 5, 6}},
                        Case{{}, 512, {1, 2, 3, 4, 5, 6}}, Case{{0xE1, 60, 0}, 256, {1, 1, 1, 1, 2, 2}}}) {
    SeqRig rig;
    Bytes seq = c.prefix;
    // The rest's length is variable-length: 0xFF carries on to 0x7F, giving 0x7F × 128 + 0x7F =
    // 16383 steps, so the track never moves on during the test.
    seq.insert(seq.end(), {0x80, 0xFF, 0x7F});
    ASSERT_TRUE(rig.start(seq));
    // Set after the start but before the first tick, so the ratio holds from the first step.
    rig.player()->tempo_ratio = c.ratio;
    std::vector<std::uint64_t> counts;
    for (std::size_t i = 0; i < c.counts.size(); ++i) {
      rig.ticks(1);
      counts.push_back(rig.player()->tick_count);
    }
    EXPECT_EQ(counts, c.counts);
  }
}

TEST(SeqTempo, HeldAndPausedPlayersDoNotStep) {
  SeqRig rig;
  ASSERT_TRUE(rig.start({0x80, 0x7F}, 0, true));
  rig.ticks(4);
  EXPECT_EQ(rig.player()->tick_count, 0u);
  // Clearing held while setting paused still lets no step happen; only when both are clear does
  // the next tick step, at once.
  rig.player()->held = false;
  rig.player()->paused = true;
  rig.ticks(4);
  EXPECT_EQ(rig.player()->tick_count, 0u);
  rig.player()->paused = false;
  rig.ticks(1);
  EXPECT_EQ(rig.player()->tick_count, 1u);
}

// Runs the sequence for `ticks` ticks at tempo 240 (one step per tick).
SeqRig run(const Bytes& body, int ticks = 1) {
  SeqRig rig;
  // The three tempo bytes move every body offset up by 3, which the jump and call targets in
  // JumpsCallsAndLoops allow for.
  Bytes seq = {0xE1, 240, 0};
  seq.insert(seq.end(), body.begin(), body.end());
  // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions that
  // return void.
  EXPECT_TRUE(rig.start(seq));
  rig.ticks(ticks);
  return rig;
}

TEST(SeqCommands, VariablesAndComparisons) {
  struct Case {
    Bytes body;
    int var;
    std::int16_t value;
  };
  // Values are little-endian 16 bits. 0x7FFF × 4 = 0x1FFFC keeps its low 16 bits 0xFFFC, which is
  // -4; -7 / 2 truncates to -3; a shift by -3 shifts right, so 0x40 becomes 8; and 0xB7 consumes
  // its arguments but leaves 3 as it is. In the last case the first copy from variable 20 runs
  // before that global is set, and the second copy reads 6.
  const std::vector<Case> cases = {
      {{0xB0, 0, 0x34, 0x12}, 0, 0x1234},
      {{0xB0, 0, 5, 0, 0xB1, 0, 3, 0}, 0, 8},
      {{0xB0, 0, 5, 0, 0xB2, 0, 7, 0}, 0, -2},
      {{0xB0, 0, 0xFF, 0x7F, 0xB3, 0, 4, 0}, 0, -4},          // stored as the low 16 bits
      {{0xB0, 0, 7, 0, 0xB4, 0, 2, 0}, 0, 3},
      {{0xB0, 0, 0xF9, 0xFF, 0xB4, 0, 2, 0}, 0, -3},          // truncating
      {{0xB0, 0, 7, 0, 0xB4, 0, 0, 0}, 0, 7},                 // division by 0 leaves it
      {{0xB0, 0, 0x40, 0, 0xB5, 0, 0xFD, 0xFF}, 0, 8},        // shift by -3
      {{0xB0, 0, 3, 0, 0xB5, 0, 2, 0}, 0, 12},
      {{0xB0, 0, 3, 0, 0xB7, 0, 9, 0}, 0, 3},
      {{0xB0, 20, 9, 0}, -1, 9},                              // 20 is global variable 4
      {{0xA1, 0xB0, 1, 20, 0xB0, 20, 6, 0, 0xA1, 0xB0, 1, 20}, 1, 6},  // value from a variable
  };
  for (const Case& c : cases) {
    SeqRig rig = run(with_rest(c.body));
    SCOPED_TRACE(testing::PrintToString(c.body));
    // A negative var marks a case checked against the synth's globals.
    if (c.var < 0) EXPECT_EQ(rig.synth.globals[4], c.value);
    else EXPECT_EQ(rig.var(c.var), c.value);
  }
  struct Compare {
    std::uint8_t op;
    std::int16_t var;
    bool result;
  };
  // Variable 0 is compared with 5, and the cases show 0xB8 as equal, 0xB9 as at least, 0xBA as
  // greater, 0xBB as at most, 0xBC as less and 0xBD as not equal; -1 being less than 5 shows that
  // the comparison is signed.
  for (const Compare& c : {Compare{0xB8, 5, true}, Compare{0xB8, 4, false}, Compare{0xB9, 5, true},
                           Compare{0xB9, 4, false}, Compare{0xBA, 6, true}, Compare{0xBA, 5, false},
                           Compare{0xBB, 5, true}, Compare{0xBB, 6, false}, Compare{0xBC, 4, true},
                           Compare{0xBC, 5, false}, Compare{0xBD, 4, true}, Compare{0xBD, 5, false},
                           Compare{0xBC, -1, true}}) {
    // The 16-bit value is split into its low and high bytes, the order in which 0xB0 reads them.
    SeqRig rig = run(with_rest({0xB0, 0, static_cast<std::uint8_t>(c.var), static_cast<std::uint8_t>(c.var >> 8),
                                c.op, 0, 5, 0}));
    EXPECT_EQ(rig.track().compare, c.result) << int(c.op) << " " << c.var;
  }
}

TEST(SeqCommands, RandomArgumentsStayInRange) {
  for (int seed = 0; seed < 20; ++seed) {
    SeqRig rig;
    // Seeds spread by 7919 so that the 20 runs draw different values.
    rig.synth.seed = static_cast<std::uint32_t>(seed * 7919);
    // The random prefix 0xA0 gives 0xB0 a value from -2 (0xFE 0xFF) to 3. Each 0xB6 draws for its
    // variable from 0 to its bound, and a negative bound such as -4 (0xFC 0xFF) gives a range from
    // -4 to 0.
    ASSERT_TRUE(rig.start({0xA0, 0xB0, 0, 0xFE, 0xFF, 0x03, 0x00, 0xB6, 1, 4, 0, 0xB6, 2, 0xFC, 0xFF, 0x80, 0x7F}));
    rig.ticks(1);
    EXPECT_GE(rig.var(0), -2);
    EXPECT_LE(rig.var(0), 3);
    EXPECT_GE(rig.var(1), 0);
    EXPECT_LE(rig.var(1), 4);
    EXPECT_LE(rig.var(2), 0);
    EXPECT_GE(rig.var(2), -4);
  }
}

TEST(SeqCommands, IfPrefixReadsButSkipsWhenTheFlagIsClear) {
  // Variable 0 is 1, not 2, so the flag is clear and both 0xA2 commands are skipped: volume keeps
  // its default of 127 and variable 1 keeps its default of -1. The following 0xB0 still sets
  // variable 2 to 9, which shows that the skipped commands' arguments were read past.
  SeqRig rig = run(with_rest({0xB0, 0, 1, 0, 0xB8, 0, 2, 0, 0xA2, 0xC1, 0x40, 0xA2, 0xB0, 1, 7, 0, 0xB0, 2, 9, 0}));
  EXPECT_EQ(rig.track().volume, 127);
  EXPECT_EQ(rig.var(1), -1);
  EXPECT_EQ(rig.var(2), 9);
  // Variables start at -1, so comparing variable 0 with 0xFFFF sets the flag and the volume change
  // is made.
  SeqRig taken = run(with_rest({0xB8, 0, 0xFF, 0xFF, 0xA2, 0xC1, 0x40}));
  EXPECT_EQ(taken.track().volume, 0x40);
}

TEST(SeqCommands, TrackAndPlayerSettings) {
  // Pan is stored minus 64, and the bytes 0xFE and 0x80 are read as signed, giving transpose -2
  // and pitch bend -128. 0xE3 0x00 0xFF is the 16-bit value -256. The program 0x81 0x82 0x03 is
  // variable-length: (0x02 << 7) | 0x03 = 0x103.
  SeqRig rig = run(with_rest({0xC0, 0x20, 0xC1, 11, 0xC2, 12, 0xC3, 0xFE, 0xC4, 0x80, 0xC5, 14, 0xC6, 15, 0xC7, 0,
                              0xCA, 16, 0xCB, 17, 0xCC, 1, 0xCD, 3, 0xCE, 1, 0xCF, 19, 0xD0, 20, 0xD1, 21, 0xD2, 22,
                              0xD3, 23, 0xD5, 24, 0xD6, 99, 0xD7, 1, 0xE0, 0x34, 0x12, 0xE3, 0x00, 0xFF, 0x81, 0x82,
                              0x03}));
  const snd::SeqTrack& t = rig.track();
  EXPECT_EQ(t.pan, 0x20 - 64);
  EXPECT_EQ(t.volume, 11);
  EXPECT_EQ(rig.player()->volume, 12);
  EXPECT_EQ(t.transpose, -2);
  EXPECT_EQ(t.pitch_bend, -128);
  EXPECT_EQ(t.bend_range, 14);
  EXPECT_EQ(t.priority, 15);
  EXPECT_FALSE(t.note_wait);
  EXPECT_EQ(t.lfo_depth, 16);
  EXPECT_EQ(t.lfo_speed, 17);
  EXPECT_EQ(t.lfo_type, 1);
  EXPECT_EQ(t.lfo_range, 3);
  EXPECT_TRUE(t.portamento);
  EXPECT_EQ(t.portamento_time, 19);
  EXPECT_EQ(t.attack, 20);
  EXPECT_EQ(t.decay, 21);
  EXPECT_EQ(t.sustain, 22);
  EXPECT_EQ(t.release, 23);
  EXPECT_EQ(t.volume2, 24);
  EXPECT_TRUE(t.muted);
  EXPECT_EQ(t.modulation_delay, 0x1234);
  EXPECT_EQ(t.sweep_pitch, -256);
  EXPECT_EQ(t.program, 0x103);
  EXPECT_EQ(rig.player()->tempo, 240);
  // The portamento key is shifted by the track's transpose: 0x10 + 2 = 0x12.
  SeqRig port = run(with_rest({0xC3, 2, 0xC9, 0x10}));
  EXPECT_EQ(port.track().portamento_key, 0x12);
  EXPECT_TRUE(port.track().portamento);
}

TEST(SeqCommands, JumpsCallsAndLoops) {
  struct Case {
    Bytes body;  // offsets count from the start of the whole sequence (3 bytes of tempo first)
    std::int16_t var0;
  };
  // Offsets count from the start of the sequence. In the call case, body offset 0 sits at 3, the
  // two calls at 7 and 11 go to 19, where variable 0 is increased before the return at 23, and the
  // jump at 15 goes to the rest at 24. In the case with three open loops, a call to 25 would set
  // 50 and return to add 1, giving 51, so the 1 expected shows that the call was skipped.
  const std::vector<Case> cases = {
      // Loop of 2 plays its body twice.
      {{0xB0, 0, 0, 0, 0xD4, 2, 0xB1, 0, 1, 0, 0xFC}, 2},
      // Nested loops 3 × 2.
      {{0xB0, 0, 0, 0, 0xD4, 3, 0xD4, 2, 0xB1, 0, 1, 0, 0xFC, 0xFC}, 6},
      // A call and its return, twice.
      {{0xB0, 0, 0, 0, 0x95, 19, 0, 0, 0x95, 19, 0, 0, 0x94, 24, 0, 0, 0xB1, 0, 1, 0, 0xFD}, 2},
      // A call inside three open loops does not jump.
      {{0xB0, 0, 0, 0, 0xD4, 1, 0xD4, 1, 0xD4, 1, 0x95, 25, 0, 0, 0xB1, 0, 1, 0, 0x94, 30, 0, 0, 0xB0, 0, 50, 0,
        0xFD},
       1},
      // A fourth loop start is ignored: its loop end closes the third.
      {{0xB0, 0, 0, 0, 0xD4, 1, 0xD4, 1, 0xD4, 2, 0xD4, 5, 0xB1, 0, 1, 0, 0xFC}, 2},
      // Loop end and return without anything open do nothing.
      {{0xB0, 0, 4, 0, 0xFC, 0xFD}, 4},
  };
  for (const Case& c : cases) {
    Bytes body = c.body;
    body.insert(body.end(), {0x80, 0x7F});
    SeqRig rig = run(body);
    EXPECT_EQ(rig.var(0), c.var0) << testing::PrintToString(c.body);
  }
}

TEST(SeqCommands, EndlessLoopRepeatsEveryStep) {
  // Loop count 0 repeats without end, and the one-step rest inside it makes each tick run one
  // pass, so ten ticks add 10.
  SeqRig rig = run({0xB0, 0, 0, 0, 0xD4, 0, 0xB1, 0, 1, 0, 0x80, 1, 0xFC}, 10);
  EXPECT_EQ(rig.var(0), 10);
}

TEST(SeqCommands, OpenTrackStartsAnotherTrackAtItsOffset) {
  // Track 0 opens track 1 at offset 15, which sets variable 3.
  SeqRig rig = run({0x93, 1, 15, 0, 0, 0x93, 0, 0, 0, 0, 0x80, 0x7F, 0xB0, 3, 7, 0, 0x80, 0x7F});
  ASSERT_TRUE(rig.player()->tracks[1].has_value());
  EXPECT_EQ(rig.player()->tracks[1]->state, snd::TrackState::Active);
  EXPECT_EQ(rig.var(3), 7);
  EXPECT_EQ(rig.player()->tracks[0]->state, snd::TrackState::Active);  // opening itself does nothing
}

TEST(SeqCommands, EndOfAllTracksStopsThePlayer) {
  SeqRig rig = run({0x3C, 0x7F, 0x7F, 0xFF});  // note_wait: wait 127, so end it sooner
  EXPECT_NE(rig.player(), nullptr);
  // 0xFF ends the only track, and with no track left the player is removed.
  SeqRig ended = run({0xFF});
  EXPECT_EQ(ended.player(), nullptr);
}

TEST(SeqNotes, InstrumentKindsPickTheirVoices) {
  struct Case {
    std::uint16_t program;
    std::uint8_t key;
    int voice;             // -1: no voice
    snd::VoiceKind kind;
  };
  for (const Case& c : {Case{kPsg, 60, 8, snd::VoiceKind::Psg}, Case{kLong, 60, 4, snd::VoiceKind::Wave},
                        Case{kNoise, 60, 14, snd::VoiceKind::Noise}, Case{kDrums, 36, 8, snd::VoiceKind::Psg},
                        Case{kDrums, 37, 14, snd::VoiceKind::Noise}, Case{kDrums, 38, 4, snd::VoiceKind::Wave},
                        Case{kDrums, 39, -1, {}}, Case{kDrums, 35, -1, {}}, Case{kSplit, 40, 8, snd::VoiceKind::Psg},
                        Case{kSplit, 41, 14, snd::VoiceKind::Noise}, Case{kSplit, 127, 4, snd::VoiceKind::Wave},
                        Case{9, 60, -1, {}}}) {
    // Program numbers below 0x80 fit in one variable-length byte; then come key, velocity 100 and
    // length 5. The cases show the first voices taken: 8 for PSG, 4 for wave and 14 for noise.
    SeqRig rig = run(with_rest({0x81, static_cast<std::uint8_t>(c.program), c.key, 100, 5}));
    SCOPED_TRACE(testing::Message() << c.program << " key " << int(c.key));
    const auto& voices = rig.track().voices;
    if (c.voice < 0) {
      EXPECT_TRUE(voices.empty());
      EXPECT_EQ(rig.track().wait, 5) << "a note without a voice still waits";
      continue;
    }
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0], c.voice);
    const snd::SynthVoice& v = rig.synth.voices[c.voice];
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.key, c.key);
    EXPECT_EQ(v.velocity, 100);
    EXPECT_EQ(v.priority, 128);
    EXPECT_EQ(v.note_countdown, 5);
  }
}

TEST(SeqNotes, TranspositionClampsTheKey) {
  struct Case {
    std::int8_t transpose;
    std::uint8_t key;
    std::uint8_t heard;
  };
  for (const Case& c : {Case{12, 120, 127}, Case{-12, 5, 0}, Case{3, 60, 63}, Case{127, 127, 127}}) {
    // Program 0 is the PSG instrument. The heard key is clamped to 0 to 127: 120 + 12 and 127 +
    // 127 become 127, and 5 - 12 becomes 0.
    SeqRig rig = run(with_rest({0xC3, static_cast<std::uint8_t>(c.transpose), c.key, 100, 5}));
    ASSERT_EQ(rig.track().voices.size(), 1u);
    EXPECT_EQ(rig.synth.voices[rig.track().voices[0]].key, c.heard);
  }
}

TEST(SeqNotes, CountdownReleasesTheNoteAfterItsLength) {
  // The first tick starts the length-3 note; it is still sounding after two more ticks and is
  // released on the third, when its voice's priority drops to 1.
  SeqRig rig = run({0x3C, 100, 3, 0x80, 0x7F}, 1);
  const int v = rig.track().voices.at(0);
  rig.ticks(2);
  EXPECT_NE(rig.synth.voices[v].envelope_state, snd::EnvelopeState::Release);
  rig.ticks(1);
  EXPECT_EQ(rig.synth.voices[v].envelope_state, snd::EnvelopeState::Release);
  EXPECT_EQ(rig.synth.voices[v].priority, 1);
  // Release byte 0xFF: no countdown.
  SeqRig held = run({0x81, kNoRelease, 0x3C, 100, 3, 0x80, 0x7F}, 6);
  EXPECT_EQ(held.synth.voices[held.track().voices.at(0)].note_countdown, -1);
  EXPECT_NE(held.synth.voices[held.track().voices.at(0)].envelope_state, snd::EnvelopeState::Release);
}

TEST(SeqNotes, TieReusesTheNewestVoice) {
  // With the tie on, the second note takes the newest voice of the track and gives it its key and
  // velocity instead of taking another voice.
  SeqRig rig = run(with_rest({0xC7, 0, 0xC8, 1, 0x3C, 100, 5, 0x40, 90, 5}));
  ASSERT_EQ(rig.track().voices.size(), 1u);
  const snd::SynthVoice& v = rig.synth.voices[rig.track().voices[0]];
  EXPECT_EQ(v.key, 0x40);
  EXPECT_EQ(v.velocity, 90);
  // Clearing the tie releases the track's voices.
  SeqRig off = run(with_rest({0xC7, 0, 0xC8, 1, 0x3C, 100, 5, 0xC8, 0}));
  EXPECT_TRUE(off.track().voices.empty());
  EXPECT_EQ(off.synth.voices[8].envelope_state, snd::EnvelopeState::Release);
}

TEST(SeqNotes, PortamentoAndSweepPitch) {
  // With portamento key 60 and note 0x48 (72), the sweep is (60 - 72) × 64 = -768 and lasts the
  // note's length of 16.
  SeqRig rig = run(with_rest({0xC7, 0, 0xC9, 60, 0x48, 100, 16}));
  const snd::SynthVoice& v = rig.synth.voices[rig.track().voices.at(0)];
  EXPECT_EQ(v.sweep_amount, (60 - 72) * 64);
  EXPECT_EQ(v.sweep_length, 16);
  EXPECT_FALSE(v.sweep_per_tick);
  // With sweep pitch 64 and a portamento time set, the sweep length is 6400 >> 11 = 3, counted in
  // ticks. Afterwards the portamento key holds the key just played, 0x3C.
  SeqRig timed = run(with_rest({0xC7, 0, 0xE3, 0x40, 0, 0xCF, 10, 0x3C, 100, 16}));
  const snd::SynthVoice& w = timed.synth.voices[timed.track().voices.at(0)];
  EXPECT_EQ(w.sweep_amount, 64);
  EXPECT_EQ(w.sweep_length, (64 * 100) >> 11);
  EXPECT_TRUE(w.sweep_per_tick);
  EXPECT_EQ(timed.track().portamento_key, 60);
}

TEST(SeqNotes, EnvelopeOverridesReplaceTheInstrument) {
  // The override bytes are converted by the same rules that synth_test's RateConversions checks:
  // attack 0x31 gives 206, decay 0x64 gives 295, and release 0x7E gives 0x3C00.
  SeqRig rig = run(with_rest({0xC7, 0, 0xD0, 0x31, 0xD1, 0x64, 0xD2, 50, 0xD3, 0x7E, 0x3C, 100, 16}));
  const snd::SynthVoice& v = rig.synth.voices[rig.track().voices.at(0)];
  EXPECT_EQ(v.attack_rate, 206);
  EXPECT_EQ(v.decay_rate, 295);
  EXPECT_EQ(v.sustain, 50);
  EXPECT_EQ(v.release_rate, 0x3C00);
}

TEST(SeqNotes, LockedAndMaskedVoicesAreNotTaken) {
  SeqRig rig;
  // Locking bit 8 keeps the first PSG voice out.
  rig.synth.locked_voices = 0x0100;
  ASSERT_TRUE(rig.start({0xE1, 240, 0, 0xC7, 0, 0x3C, 100, 5, 0x80, 0x7F}));
  // Clearing bit 9 in the player's mask also rules out voice 9, so the note falls to voice 10. Set
  // after the start, the mask still holds from the first tick.
  rig.player()->allocatable_channels = 0xFDFF;
  rig.ticks(1);
  EXPECT_EQ(rig.track().voices.at(0), 10);
}

TEST(SeqTrackUpdate, TrackSettingsReachTheVoices) {
  SeqRig rig = run(with_rest({0xC7, 0, 0xC0, 0x50, 0xC1, 100, 0xC5, 4, 0xC4, 10, 0xCA, 5, 0x3C, 100, 16}));
  // Changed after the first tick and picked up on the next, so the track's settings are applied to
  // its voices on each tick, not only when a note starts.
  rig.track().external_pitch = 3;
  rig.ticks(1);
  const snd::SynthVoice& v = rig.synth.voices[rig.track().voices.at(0)];
  EXPECT_EQ(v.pan_term, 0x50 - 64);
  EXPECT_EQ(v.volume_term, snd::decibel(100));
  // Bend 10 with bend range 4 gives 20, and external_pitch adds 3 to that.
  EXPECT_EQ(v.pitch_term, 20 + 3);
  EXPECT_EQ(v.lfo_depth, 5);
}

}  // namespace
