// The synthesiser's records: sixteen voices and sixteen sequence-player slots with their tracks, the
// global variables and the locked-voice mask. The sound processor's command lists read and change
// these records directly (player and track parameters, driver information, the shared work); the
// sequencer and the voice renderer step them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sound/sdat/sound_data.h"

namespace snd {

inline constexpr int kVoices = 16;
inline constexpr int kPlayers = 16;
inline constexpr int kTracks = 16;

struct VoiceOwner {
  std::uint8_t player = 0;
  std::uint8_t track = 0;
  bool operator==(const VoiceOwner&) const = default;
};

enum class EnvelopeState : std::uint8_t { Attack, Decay, Sustain, Release };
enum class VoiceKind : std::uint8_t { Wave, Psg, Noise };

inline constexpr std::int32_t kEnvelopeFloor = -723 * 128;

struct SynthVoice {
  std::optional<VoiceOwner> owner;
  std::shared_ptr<const sdat::Wave> wave;
  double tone_timer = 8006;
  double step = 0;
  double position = 0;
  std::int32_t instrument_pan = 0;
  std::int32_t pan_term = 0;
  std::int32_t pitch_term = 0;
  std::int32_t volume_term = 0;
  std::int32_t player_fader = 0;
  std::int32_t envelope = kEnvelopeFloor;
  std::int32_t sweep_counter = 0, sweep_length = 0, sweep_amount = 0;
  std::int32_t note_countdown = -1;
  float gain = 0;
  std::uint16_t decay_rate = 0, release_rate = 0;
  std::uint16_t lfo_delay = 0, lfo_delay_counter = 0, lfo_phase = 0;
  std::uint8_t lfo_type = 0, lfo_speed = 16, lfo_depth = 0, lfo_range = 1;
  std::uint16_t noise = 0x7FFF;
  bool active = false;
  bool sweep_per_tick = false;
  VoiceKind kind = VoiceKind::Wave;
  EnvelopeState envelope_state = EnvelopeState::Attack;
  std::uint8_t priority = 0;
  std::uint8_t key = 60, base_note = 60, velocity = 127;
  std::uint8_t attack_rate = 0, sustain = 127, psg_duty = 0;
  std::uint8_t output_pan = 64;
};

// Opened by the track header but not yet started, executing, or run to its end.
enum class TrackState : std::uint8_t { Opened, Active, Ended };

inline constexpr std::uint8_t kNoOverride = 0xFF;

struct SeqTrack {
  TrackState state = TrackState::Opened;
  std::uint64_t position = 0;
  std::vector<std::uint8_t> voices;  // voice numbers, newest first
  std::array<std::uint64_t, 3> stack{};
  std::uint8_t depth = 0;
  std::array<std::uint8_t, 3> loop_counts{};
  std::uint8_t attack = kNoOverride, decay = kNoOverride, sustain = kNoOverride, release = kNoOverride;
  std::int32_t wait = 0;
  std::uint16_t program = 0;
  std::int16_t sweep_pitch = 0;
  std::uint16_t modulation_delay = 0;
  std::uint8_t lfo_type = 0, lfo_speed = 16, lfo_depth = 0, lfo_range = 1;
  std::uint16_t allocatable_channels = 0xFFFF;
  std::int16_t external_fader = 0;
  std::int16_t external_pitch = 0;
  bool note_wait = true;
  bool tie = false;
  bool portamento = false;
  bool compare = true;
  bool muted = false;
  bool finish_wait = false;
  std::uint8_t volume = 127, volume2 = 127;
  std::int8_t pitch_bend = 0;
  std::uint8_t bend_range = 2;
  std::int8_t pan = 0, external_pan = 0;
  std::uint8_t priority = 64;
  std::int8_t transpose = 0;
  std::uint8_t portamento_key = 60;
  std::uint8_t portamento_time = 0;
  bool spin_reported = false;  // told once that its commands never wait
  std::uint32_t commands_this_tick = 0;  // run in the current sequencer tick, over all its due steps
};

struct SeqPlayer {
  sdat::ArchiveLinks wave_archives;
  std::array<std::optional<SeqTrack>, kTracks> tracks;
  std::shared_ptr<const std::vector<std::uint8_t>> sequence;
  std::shared_ptr<const sdat::Bank> bank;
  std::uint64_t tick_count = 0;
  std::array<std::int16_t, 16> local_vars = filled_vars();
  std::uint8_t number = 0;
  std::int32_t external_fader = 0;
  std::uint16_t tempo = 120;
  std::uint16_t tempo_ratio = 256;
  std::uint16_t tempo_counter = 240;
  std::uint16_t allocatable_channels = 0xFFFF;
  bool paused = false;
  bool held = false;
  std::uint8_t volume = 127;
  std::uint8_t priority = 64;

  static constexpr std::array<std::int16_t, 16> filled_vars() {
    std::array<std::int16_t, 16> v{};
    v.fill(-1);
    return v;
  }
};

struct Synth {
  std::array<SynthVoice, kVoices> voices;
  std::array<std::optional<SeqPlayer>, kPlayers> players;
  std::shared_ptr<sdat::SoundData> sound_data;
  std::array<std::int16_t, 16> globals = SeqPlayer::filled_vars();
  double tick_timer = 0;  // seconds of output until the next sequencer tick
  double output_rate = 0;
  std::uint32_t seed = 0x12345678;
  std::uint16_t locked_voices = 0;
};

Synth new_synth(double output_rate, std::shared_ptr<sdat::SoundData> sound_data);

// The player in slot p, when p is a slot number and the slot holds one.
SeqPlayer* player(Synth& synth, std::uint32_t p);

// Puts a sounding voice into its release phase; a releasing voice gives way to any new note.
void release_voice(SynthVoice& voice);

// Empties slot p (a slot number or not). Every voice the old player's tracks hold loses its owner and,
// with `release`, is released.
void stop_player(Synth& synth, std::uint32_t p, bool release);

// Puts every voice of the track into its release phase and lets it go: the voices lose their owner and
// the list is emptied (end of track, release-all, reopening the track).
void release_track(Synth& synth, SeqTrack& track);

// The voice stops sounding: its wave ran out or its release faded. It gives up its priority and leaves
// its track's list, so a track waiting for its notes to finish sees it gone.
void end_voice(Synth& synth, int v);

// Volume in the decibel domain of a 7-bit level: 0 is -32768, 127 is 0, in 1/10 dB steps floored at
// -722. Only the low 7 bits of x count.
std::int32_t decibel(std::uint32_t x);
// The envelope rates of an instrument's (or an override's) bytes.
std::uint8_t attack_rate(std::uint8_t attack);
std::uint16_t fall_rate(std::uint8_t decay_or_release);
std::int32_t sustain_level(std::uint8_t sustain);

// Steps the synthesiser's linear congruential generator and returns the new seed.
std::uint32_t next_random(Synth& synth);

// The voice a note of priority `priority` may take among those in `allowed`, by the fixed search order
// (lowest priority, then quietest); none when no voice is allowed or every one outranks the note.
std::optional<int> pick_voice(const Synth& synth, std::uint8_t priority, std::uint16_t allowed);

// Takes voice v for a new note: it leaves its old track, and starts from the idle values in its attack,
// set up from the note's parameters.
struct NoteStart {
  const sdat::NoteParams* params = nullptr;
  std::shared_ptr<const sdat::Wave> wave;
  VoiceOwner owner;
  std::uint8_t key = 60, velocity = 127, priority = 0;
  std::int32_t countdown = -1;
};
void start_voice(Synth& synth, int v, const NoteStart& note);

// One tick's update of voice v: envelope, sweep, LFO, and from them its gain, pan and step.
void update_voice(Synth& synth, int v);

// Adds out.size() / 2 interleaved stereo frames of every sounding voice to `out`, running the
// sequencer tick every 0.005209527175851559 s of output.
void render(Synth& synth, std::span<float> out);

// The sequencer (every player), then every voice, then one step of the random generator.
void tick(Synth& synth);

// Loads slot p with a new player of `sequence` from `offset`, with the cached bank at `bank_address`.
// False (the slot left empty) for a slot number of 16 or more or a bank that is not cached.
bool start_sequence(Synth& synth, std::uint32_t p, std::shared_ptr<const std::vector<std::uint8_t>> sequence,
                    std::uint64_t offset, std::uint32_t bank_address, bool held);

// The sequencer's part of a tick: each player's due steps, tempo and track-to-voice update.
void sequencer_tick(Synth& synth);

}  // namespace snd
