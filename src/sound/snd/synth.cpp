/*
 * Software synthesizer core that fills an interleaved stereo float buffer. render walks the buffer
 * and calls tick whenever the shared tick_timer runs out, then mixes each active voice's frames up
 * to the next tick. tick runs sequencer_tick, then update_voice on every voice, which steps the
 * envelope, sweep and LFO and turns the summed volume and pitch terms into a gain, a pan and a
 * per-second step. pick_voice and start_voice claim voices. end_voice frees a voice and removes
 * its index from the owning track's list, while stop_player and release_track detach a track's
 * voices from the track side.
 */
#include "sound/snd/synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace snd {

namespace {

constexpr double kTickSeconds = 0.005209527175851559;
constexpr double kToneClock = 16756991.0;
constexpr std::array<int, kVoices> kSearchOrder = {4, 5, 6, 7, 2, 0, 3, 1, 8, 9, 10, 11, 14, 12, 15, 13};
constexpr std::array<std::uint8_t, 19> kAttackTop = {143, 137, 132, 127, 123, 116, 109, 100, 92, 84,
                                                     73,  63,  51,  38,  26,  14,  5,   1,   0};
constexpr std::int32_t kSilence = -722;
// 2^(pitch / 768) past these is far outside hearing either way; keeps the step finite.
constexpr std::int64_t kPitchLimit = 768 * 40;
// The noise register's sequence repeats after this many shifts.
constexpr std::uint64_t kNoisePeriod = 32767;

// Nearest integer, halves away from zero.
std::int32_t nearest(double x) { return static_cast<std::int32_t>(std::round(x)); }

// Entry i is 400·log10(i/127), rounded and floored at kSilence, with entry 0 at -32768. For
// example, i=127 gives 0, i=64 gives -119, and i=1 would give -842 but is raised to -722.
std::array<std::int32_t, 128> build_decibels() {
  std::array<std::int32_t, 128> t{};
  t[0] = -32768;
  for (int i = 1; i < 128; ++i) t[i] = std::max(kSilence, nearest(400.0 * std::log10(i / 127.0)));
  return t;
}

// One full cycle of 128 entries of sin(i·π/64)·127, built from the first quarter mirrored and
// negated. Index 32 holds 127 and index 96 holds -127.
std::array<std::int32_t, 128> build_lfo_sine() {
  std::array<std::int32_t, 128> t{};
  const auto s = [](int i) { return nearest(std::sin(i * std::numbers::pi / 64.0) * 127.0); };
  for (int i = 0; i < 128; ++i) {
    if (i < 32) t[i] = s(i);
    else if (i < 64) t[i] = s(64 - i);
    else if (i < 96) t[i] = -s(i - 64);
    else t[i] = -s(128 - i);
  }
  return t;
}

// The table is built once, on the first call, as a function-local static.
const std::array<std::int32_t, 128>& lfo_sine() {
  static const std::array<std::int32_t, 128> table = build_lfo_sine();
  return table;
}

// Returns null when the player is gone, the track index is out of range or the track slot is
// empty, so stale owners are skipped.
SeqTrack* owner_track(Synth& synth, const VoiceOwner& owner) {
  SeqPlayer* p = player(synth, owner.player);
  if (!p || owner.track >= kTracks || !p->tracks[owner.track]) return nullptr;
  return &*p->tracks[owner.track];
}

// std::erase drops every copy of this index from the track's list. The owner is cleared even when
// the track no longer exists.
void leave_track(Synth& synth, int v) {
  SynthVoice& voice = synth.voices[v];
  if (!voice.owner) return;
  if (SeqTrack* track = owner_track(synth, *voice.owner)) std::erase(track->voices, static_cast<std::uint8_t>(v));
  voice.owner.reset();
}

// Clamps at the int32 minimum instead of wrapping, so repeated large decay or release rates cannot
// turn the envelope positive.
std::int32_t saturating_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(
      std::max<std::int64_t>(std::int64_t{a} - b, std::numeric_limits<std::int32_t>::min()));
}

void step_envelope(SynthVoice& v) {
  switch (v.envelope_state) {
    case EnvelopeState::Attack:
      // The envelope is non-positive, and each tick it is scaled by attack_rate/256. For example,
      // -1000 with rate 200 becomes -781. A rate of 0 reaches 0 in one tick, which ends the
      // attack.
      v.envelope = static_cast<std::int32_t>(-((std::int64_t{v.attack_rate} * -std::int64_t{v.envelope}) >> 8));
      if (v.envelope == 0) v.envelope_state = EnvelopeState::Decay;
      break;
    case EnvelopeState::Decay: {
      // Decay stops at the sustain level and moves to Sustain, which then holds the value
      // unchanged.
      v.envelope = saturating_sub(v.envelope, v.decay_rate);
      const std::int32_t level = sustain_level(v.sustain);
      if (v.envelope <= level) {
        v.envelope = level;
        v.envelope_state = EnvelopeState::Sustain;
      }
      break;
    }
    // Release has no floor here; update_voice ends the voice once its summed volume drops below
    // kSilence.
    case EnvelopeState::Release: v.envelope = saturating_sub(v.envelope, v.release_rate); break;
    case EnvelopeState::Sustain: break;
  }
}

std::int64_t sweep_offset(SynthVoice& v) {
  // The offset shrinks linearly from sweep_amount to 0 over sweep_length ticks. With amount 640
  // and length 10, counter 0 gives 640 and counter 5 gives 320. A length of 0 returns early, so it
  // never divides by zero.
  if (v.sweep_amount == 0 || v.sweep_counter >= v.sweep_length) return 0;
  const std::int64_t offset =
      (std::int64_t{v.sweep_length} - v.sweep_counter) * v.sweep_amount / v.sweep_length;
  if (v.sweep_per_tick) ++v.sweep_counter;
  return offset;
}

// Applies the LFO to pitch or volume, or returns its pan; then moves it on.
std::int64_t apply_lfo(SynthVoice& v, std::int64_t& pitch, std::int64_t& volume) {
  std::int64_t pan = 0;
  if (v.lfo_depth != 0 && v.lfo_delay_counter >= v.lfo_delay) {
    const std::int64_t s = lfo_sine()[(v.lfo_phase >> 8) & 0x7F];
    // With range 1, depth 64 and sine 127, m is 8128. As pitch this adds (8128·64)>>14 = 31, about
    // half of a 64-per-semitone step.
    const std::int64_t m = std::int64_t{v.lfo_range} * v.lfo_depth * s;
    if (m != 0) {
      if (v.lfo_type == 0) pitch += (m * 64) >> 14;
      else if (v.lfo_type == 1) {
        if (volume > -32768) volume += (m * 60) >> 14;
      } else pan = (m * 64) >> 14;
    }
  }
  // The phase stays frozen until the delay has counted out. Each tick then adds speed·64 within 15
  // bits, so speed 4 moves one table entry per tick and takes 128 ticks per cycle.
  if (v.lfo_delay_counter < v.lfo_delay) ++v.lfo_delay_counter;
  else v.lfo_phase = static_cast<std::uint16_t>((v.lfo_phase + v.lfo_speed * 64) & 0x7FFF);
  return pan;
}

// Mixes `frames` frames of one voice into out; stops early when the wave runs out.
void mix_voice(Synth& synth, int index, float* out, std::size_t frames) {
  SynthVoice& v = synth.voices[index];
  // step is in source positions per second, so advance is positions per output frame.
  const double advance = v.step / synth.output_rate;
  // Pan is linear: 0 is full left and 127 is full right.
  const float left_gain = v.gain * static_cast<float>(127 - v.output_pan) / 127.0f;
  const float right_gain = v.gain * static_cast<float>(v.output_pan) / 127.0f;
  switch (v.kind) {
    case VoiceKind::Wave: {
      if (!v.wave) return;
      const auto& samples = v.wave->samples;
      const std::size_t count = samples.size();
      const double loop_end = static_cast<double>(std::min<std::uint64_t>(v.wave->loop_end, count));
      const double loop_start = static_cast<double>(v.wave->loop_start);
      const bool looping = v.wave->looping;
      // When the next sample is needed past the last one, a looping wave takes it from loop_start,
      // clamped to a valid index.
      const std::size_t wrap = std::min<std::uint64_t>(v.wave->loop_start, count == 0 ? 0 : count - 1);
      for (std::size_t j = 0; j < frames; ++j) {
        // The negated comparison is also true for a NaN position. The voice ends when the wave is
        // empty or its position runs past the end.
        if (count == 0 || !(v.position < static_cast<double>(count))) {
          end_voice(synth, index);
          return;
        }
        const auto i = static_cast<std::size_t>(v.position);
        const float s0 = samples[i];
        const float s1 = i + 1 < count ? samples[i + 1] : looping ? samples[wrap] : s0;
        // Linear interpolation between neighbouring samples, scaled from the 16-bit range to about
        // ±1.
        const float x = (s0 + (s1 - s0) * static_cast<float>(v.position - static_cast<double>(i))) / 32768.0f;
        out[2 * j] += x * left_gain;
        out[2 * j + 1] += x * right_gain;
        v.position += advance;
        // Steps back by the loop length rather than jumping to loop_start, so the fractional
        // overshoot is kept.
        if (looping && loop_start < loop_end && v.position >= loop_end) v.position -= loop_end - loop_start;
      }
      return;
    }
    case VoiceKind::Psg:
      for (std::size_t j = 0; j < frames; ++j) {
        // The square runs over 8 steps. Steps 0 through psg_duty give +0.5 and the rest give -0.5,
        // so duty 3 is a half cycle. psg_duty 7 gives silence.
        const double p = std::fmod(v.position, 8.0);
        v.position = p + advance;
        const float x = v.psg_duty > 6 ? 0.0f : (std::floor(p) <= v.psg_duty ? 0.5f : -0.5f);
        out[2 * j] += x * left_gain;
        out[2 * j + 1] += x * right_gain;
      }
      return;
    case VoiceKind::Noise:
      for (std::size_t j = 0; j < frames; ++j) {
        v.position += advance;
        if (v.position >= 1) {
          const double whole = std::floor(v.position);
          v.position -= whole;
          // The register repeats every 32,767 shifts, so only the remainder needs doing.
          const auto shifts = static_cast<std::uint64_t>(std::fmod(whole, static_cast<double>(kNoisePeriod)));
          for (std::uint64_t s = 0; s < shifts; ++s)
            v.noise = static_cast<std::uint16_t>((((v.noise ^ (v.noise >> 1)) & 1) << 14) | (v.noise >> 1));
        }
        const float x = (v.noise & 1) ? -0.5f : 0.5f;
        out[2 * j] += x * left_gain;
        out[2 * j + 1] += x * right_gain;
      }
      return;
  }
}

}  // namespace

// Every other field keeps the Synth defaults.
Synth new_synth(double output_rate, std::shared_ptr<sdat::SoundData> sound_data) {
  Synth synth;
  synth.sound_data = std::move(sound_data);
  synth.output_rate = output_rate;
  return synth;
}

SeqPlayer* player(Synth& synth, std::uint32_t p) {
  if (p >= kPlayers || !synth.players[p]) return nullptr;
  return &*synth.players[p];
}

void release_voice(SynthVoice& voice) {
  voice.envelope_state = EnvelopeState::Release;
  voice.priority = 1;
}

void stop_player(Synth& synth, std::uint32_t p, bool release) {
  if (p >= kPlayers || !synth.players[p]) return;
  // The player is moved out and its slot cleared first, so player() already returns null for it
  // while its voices are being detached. Unreleased voices keep sounding, but without an owner.
  const SeqPlayer old = std::move(*synth.players[p]);
  synth.players[p].reset();
  for (const auto& track : old.tracks) {
    if (!track) continue;
    for (const std::uint8_t v : track->voices) {
      if (v >= kVoices) continue;
      SynthVoice& voice = synth.voices[v];
      if (release) release_voice(voice);
      voice.owner.reset();
    }
  }
}

void release_track(Synth& synth, SeqTrack& track) {
  for (const std::uint8_t v : track.voices) {
    if (v >= kVoices) continue;
    release_voice(synth.voices[v]);
    synth.voices[v].owner.reset();
  }
  // Owners are already cleared above, so clearing the list leaves no voice pointing back at this
  // track.
  track.voices.clear();
}

void end_voice(Synth& synth, int v) {
  SynthVoice& voice = synth.voices[v];
  voice.active = false;
  // Priority 0 makes this slot the first choice for pick_voice.
  voice.priority = 0;
  leave_track(synth, v);
}

std::int32_t decibel(std::uint32_t x) {
  static const std::array<std::int32_t, 128> table = build_decibels();
  // Only the low 7 bits are used, so 128 wraps to index 0, which is -32768.
  return table[x & 0x7F];
}

// Values below 0x6D give 255-attack, so 0 gives 255, the slowest attack. 0x6D maps to 143, and
// 0x7F maps to the table's final 0, an instant attack.
std::uint8_t attack_rate(std::uint8_t attack) {
  if (attack < 0x6D) return static_cast<std::uint8_t>(255 - attack);
  // Bytes past the table's end (0x80 to 0xFE) are taken as its last entry: an instant attack.
  return kAttackTop[std::min<std::size_t>(attack - 0x6D, kAttackTop.size() - 1)];
}

std::uint16_t fall_rate(std::uint8_t d) {
  if (d == 0x7F) return 0xFFFF;
  if (d == 0x7E) return 0x3C00;
  // Below 0x32 the rate is 2d+1, so 0 gives 1 and 0x31 gives 99. From 0x32 to 0x7D it is
  // 0x1E00/(0x7E-d), so 0x32 gives 101 and 0x7D gives 7680.
  if (d < 0x32) return static_cast<std::uint16_t>(2 * d + 1);
  return static_cast<std::uint16_t>(0x1E00 / (0x7E - static_cast<int>(d)));
}

// Scaled by 128 because update_voice shifts the envelope right by 7 before adding it to the
// volume.
std::int32_t sustain_level(std::uint8_t sustain) { return decibel(sustain) * 128; }

std::uint32_t next_random(Synth& synth) {
  // A linear congruential step, modulo 2^32 through unsigned wraparound.
  synth.seed = synth.seed * 1664525u + 1013904223u;
  return synth.seed;
}

// Scans the allowed voices in kSearchOrder and keeps the lowest priority. A tie goes to the
// quieter voice, compared as gain·4096 truncated, and otherwise to the earlier voice in the order.
// It refuses only when the best voice's priority exceeds the request, so equal priority can be
// taken.
std::optional<int> pick_voice(const Synth& synth, std::uint8_t priority, std::uint16_t allowed) {
  std::optional<int> best;
  for (const int v : kSearchOrder) {
    if (!((allowed >> v) & 1)) continue;
    if (!best) {
      best = v;
      continue;
    }
    const SynthVoice& a = synth.voices[v];
    const SynthVoice& b = synth.voices[*best];
    const bool quieter = static_cast<std::int32_t>(a.gain * 4096) < static_cast<std::int32_t>(b.gain * 4096);
    if (a.priority < b.priority || (a.priority == b.priority && quieter)) best = v;
  }
  if (!best || synth.voices[*best].priority > priority) return std::nullopt;
  return best;
}

void start_voice(Synth& synth, int v, const NoteStart& note) {
  // Detaches from any previous track before the whole voice is reset, so that track stops listing
  // it.
  leave_track(synth, v);
  SynthVoice& voice = synth.voices[v];
  voice = SynthVoice{};
  voice.active = true;
  voice.sweep_per_tick = true;
  voice.priority = note.priority;
  voice.decay_rate = voice.release_rate = 0xFFFF;
  const sdat::NoteParams& p = *note.params;
  voice.kind = p.type == 2 ? VoiceKind::Psg : p.type == 3 ? VoiceKind::Noise : VoiceKind::Wave;
  if (voice.kind == VoiceKind::Wave) voice.wave = note.wave;
  if (voice.kind == VoiceKind::Psg) voice.psg_duty = static_cast<std::uint8_t>(p.wave & 7);
  voice.owner = note.owner;
  voice.key = note.key;
  voice.velocity = note.velocity;
  voice.base_note = p.base_note;
  voice.attack_rate = attack_rate(p.attack);
  voice.decay_rate = fall_rate(p.decay);
  voice.sustain = p.sustain;
  // A release byte of 0xFF is treated as 0, which gives rate 1, the slowest release.
  voice.release_rate = fall_rate(p.release == 0xFF ? 0 : p.release);
  voice.instrument_pan = std::int32_t{p.pan} - 64;
  voice.note_countdown = note.countdown;
}

void update_voice(Synth& synth, int index) {
  SynthVoice& v = synth.voices[index];
  if (!v.active) return;
  step_envelope(v);
  const std::int64_t offset = sweep_offset(v);
  std::int64_t volume = (v.envelope >> 7) + decibel(v.velocity) + std::int64_t{v.volume_term} + v.player_fader;
  // 64 pitch units make a semitone, measured from base_note and added to the sweep and pitch_term.
  std::int64_t pitch = offset + v.pitch_term + (std::int64_t{v.key} - v.base_note) * 64;
  const std::int64_t lfo_pan = apply_lfo(v, pitch, volume);
  // Only a releasing voice ends on low volume; a quiet voice in attack or decay keeps running.
  if (v.envelope_state == EnvelopeState::Release && volume < kSilence) {
    end_voice(synth, index);
    return;
  }
  v.output_pan = static_cast<std::uint8_t>(
      std::clamp<std::int64_t>(std::int64_t{v.pan_term} + lfo_pan + v.instrument_pan + 64, 0, 127));
  volume = std::max<std::int64_t>(volume, -723);
  // Gain is 10^(volume/200), capped at 1 and scaled by 127/128. For example, -200 gives 0.0992,
  // and any positive volume gives 0.992.
  v.gain = static_cast<float>(std::min(std::pow(10.0, static_cast<double>(std::min<std::int64_t>(volume, 0)) / 200.0), 1.0) *
                              127.0 / 128.0);
  double base = 0;
  if (v.kind == VoiceKind::Wave) base = v.wave ? v.wave->sample_rate : 0.0;
  else base = kToneClock / v.tone_timer;
  pitch = std::clamp(pitch, -kPitchLimit, kPitchLimit);
  // 768 units make an octave, so pitch 768 doubles the base rate and -768 halves it.
  v.step = std::exp2(static_cast<double>(pitch) / 768.0) * base;
}

void tick(Synth& synth) {
  // The sequencer runs first, so notes it starts or changes are updated in the same tick. The seed
  // advances once per tick.
  sequencer_tick(synth);
  for (int v = 0; v < kVoices; ++v) update_voice(synth, v);
  next_random(synth);
}

// out is interleaved stereo, and voices add into it, so the caller supplies cleared or pre-mixed
// data. tick_timer carries over between calls, so tick spacing does not depend on buffer size.
void render(Synth& synth, std::span<float> out) {
  const std::size_t frames = out.size() / 2;
  const double frame_seconds = 1.0 / synth.output_rate;
  std::size_t done = 0;
  while (done < frames) {
    if (synth.tick_timer <= 0) {
      tick(synth);
      synth.tick_timer += kTickSeconds;
    }
    // The frames up to the next one that ticks, counted exactly as frame-by-frame would.
    std::size_t run = 0;
    do {
      synth.tick_timer -= frame_seconds;
      ++run;
    } while (done + run < frames && synth.tick_timer > 0);
    for (int v = 0; v < kVoices; ++v)
      if (synth.voices[v].active && synth.voices[v].gain > 0) mix_voice(synth, v, out.data() + 2 * done, run);
    done += run;
  }
}

}  // namespace snd
