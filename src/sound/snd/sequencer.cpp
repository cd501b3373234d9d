// The sequence players: each player's tracks read their command streams step by step, start and
// release the synthesiser's voices and feed them their track's volume, pan, pitch and modulation.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "sound/snd/synth.h"
#include "util.h"

namespace snd {

namespace {

// Each tick adds (tempo_ratio * tempo) >> 8 to the player's counter, and every 240 of it is one
// step. For example, ratio 256 and tempo 120 give one step every second tick.
constexpr std::uint16_t kTempoStep = 240;
// A track whose commands never wait gives the others their turn after this many in one tick. The
// budget is per tick, not per step: at the highest tempo 273 steps fall due in one tick.
constexpr std::uint32_t kMaxCommandsPerTick = 10000;
// A variable-length argument has at most this many bytes (28 bits of value).
constexpr int kMaxVarLengthBytes = 4;

enum class Arg : std::uint8_t { U8, U16, VarLength, Random, Variable, None };

// The argument reader of one track: every byte at or past the end of the sequence marks the read as
// overrun; an overrun argument reads as 0 and ends the track.
struct Reader {
  Synth& synth;
  SeqPlayer& player;
  SeqTrack& track;
  bool overrun = false;

  std::uint8_t byte() {
    const auto& data = *player.sequence;
    if (track.position >= data.size()) {
      overrun = true;
      // Past the end, bytes read as 0xFF and mark the read as overrun, which makes command() end
      // the track.
      return 0xFF;
    }
    return data[track.position++];
  }
  std::int32_t u8() { return byte(); }
  std::int32_t u16() {
    // 16-bit values are little-endian.
    const std::int32_t lo = byte();
    return lo | (std::int32_t{byte()} << 8);
  }
  std::int32_t var_length() {
    std::int32_t v = 0;
    for (int i = 0; i < kMaxVarLengthBytes; ++i) {
      const std::uint8_t b = byte();
      // Seven bits per byte, the high bit meaning more follows. For example, 0x81 0x00 gives 128.
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return v;
  }
  std::int32_t random() {
    // The two bounds are signed 16-bit values.
    const std::int64_t lo = static_cast<std::int16_t>(u16());
    const std::int64_t hi = static_cast<std::int16_t>(u16());
    const std::int64_t r = next_random(synth) >> 16;
    // The top bits of the random value pick one of hi - lo + 1 steps above lo. For example, lo 0,
    // hi 9 and r 32768 give 5.
    return static_cast<std::int32_t>(lo + (((hi - lo + 1) * r) >> 16));
  }
  // Indices 0-15 are the player's own; any other wraps onto the 16 globals, so 17 is global 1.
  std::int16_t& variable(std::uint32_t n) { return n < 16 ? player.local_vars[n] : synth.globals[n & 15]; }
  std::int32_t read(Arg kind) {
    std::int32_t v = 0;
    switch (kind) {
      case Arg::U8: v = u8(); break;
      case Arg::U16: v = u16(); break;
      case Arg::VarLength: v = var_length(); break;
      case Arg::Random: v = random(); break;
      // The argument is one index byte, and the value is that variable's current content.
      case Arg::Variable: v = variable(byte()); break;
      case Arg::None: return 0;
    }
    return overrun ? 0 : v;
  }
  std::uint32_t offset24() {
    const std::uint32_t lo = static_cast<std::uint32_t>(u16());
    // A 24-bit little-endian offset into the sequence.
    return lo | (std::uint32_t{byte()} << 16);
  }
};

SeqTrack opened_track(std::uint64_t position) {
  SeqTrack t;
  t.position = position;
  return t;
}

// The argument of an opcode that its prefixes may replace; None for those without one.
Arg last_arg(std::uint8_t op) {
  if (op < 0x80) return Arg::VarLength;            // note length
  if (op < 0x90) return Arg::VarLength;            // rest, program and the unused rest of the row
  if (op >= 0xB0 && op <= 0xBD) return Arg::U16;   // variable operations
  // The 0xC0-0xDF byte commands take a one-byte argument.
  if (op >= 0xC0 && op <= 0xDF) return Arg::U8;
  if (op >= 0xE0 && op <= 0xEF) return Arg::U16;
  return Arg::None;
}

const sdat::NoteParams* note_params(const sdat::Bank& bank, std::uint16_t program, std::uint8_t key) {
  if (program >= bank.instruments.size()) return nullptr;
  const sdat::Instrument& inst = bank.instruments[program];
  if (const auto* single = std::get_if<sdat::SingleInstrument>(&inst)) return &single->params;
  if (const auto* drums = std::get_if<sdat::DrumSet>(&inst)) {
    if (key < drums->lowest || key > drums->highest) return nullptr;
    // Drum entries are indexed from the set's lowest key.
    const std::size_t i = key - drums->lowest;
    return i < drums->entries.size() ? &drums->entries[i] : nullptr;
  }
  if (const auto* split = std::get_if<sdat::KeySplit>(&inst)) {
    // The first region whose upper key is at or above the key wins.
    for (std::size_t r = 0; r < split->regions.size() && r < split->entries.size(); ++r)
      if (split->regions[r] >= key) return &split->entries[r];
  }
  return nullptr;
}

std::uint16_t type_mask(std::uint8_t type) {
  // Type 2 may use only bits 8-13 of the channel mask, type 3 only bits 14-15, and other types
  // any.
  if (type == 2) return 0x3F00;
  if (type == 3) return 0xC000;
  return 0xFFFF;
}

class TrackRunner {
 public:
  TrackRunner(Synth& synth, SeqPlayer& player, int t)
      : synth_(synth), player_(player), index_(t), track_(*player.tracks[t]),
        in_(Reader{synth, player, track_}) {}

  // Executes commands until the track waits, waits for its notes, ends, or has run its share.
  void run() {
    // commands_this_tick carries across the steps of one tick and is reset only by sequencer_tick.
    for (; track_.commands_this_tick < kMaxCommandsPerTick; ++track_.commands_this_tick) {
      if (track_.state != TrackState::Active || track_.wait > 0 || track_.finish_wait) return;
      command();
    }
    // A track that spins is reported once and resumes next tick where it stopped.
    if (track_.state == TrackState::Active && track_.wait <= 0 && !track_.finish_wait && !track_.spin_reported) {
      track_.spin_reported = true;
      util::diag("sequence player {} track {} ran {} commands without waiting: carrying on next tick\n",
                 player_.number, index_, kMaxCommandsPerTick);
    }
  }

 private:
  void command() {
    std::uint8_t op = in_.byte();
    bool run = true;
    Arg replaced = Arg::None;
    // Prefixes are recognised only in this order: A2 (run only if the last comparison held), then
    // A0 (random argument), then A1 (variable argument).
    if (op == 0xA2) {
      run = track_.compare;
      op = in_.byte();
    }
    if (op == 0xA0) {
      replaced = Arg::Random;
      op = in_.byte();
    }
    if (op == 0xA1) {
      replaced = Arg::Variable;
      op = in_.byte();
    }
    if (in_.overrun) return end_track();
    // A prefix replaces the last argument only for opcodes that have one; for others it is
    // dropped.
    const Arg last = replaced != Arg::None && last_arg(op) != Arg::None ? replaced : last_arg(op);
    execute(op, last, run);
  }

  void end_track() {
    track_.state = TrackState::Ended;
    release_track(synth_, track_);
  }

  // Runs the effect when the condition held and every argument was in the data.
  template <class F>
  void then(bool run, F effect) {
    // Arguments are read even when the condition failed, so a skipped command still advances the
    // position. An overrun ends the track rather than applying partial arguments.
    if (in_.overrun) return end_track();
    if (run) effect();
  }

  // No bound is checked here; every caller keeps depth below 3.
  void push(std::uint64_t position, std::uint8_t count) {
    track_.stack[track_.depth] = position;
    track_.loop_counts[track_.depth] = count;
    ++track_.depth;
  }

  void execute(std::uint8_t op, Arg last, bool run) {
    if (op < 0x80) return note(op, last, run);
    if (op >= 0x80 && op <= 0x8F) {
      const std::int32_t v = in_.read(last);
      return then(run, [&] {
        if (op == 0x80) track_.wait = v;
        else if (op == 0x81 && v < 0x10000) track_.program = static_cast<std::uint16_t>(v);
      });
    }
    if (op >= 0xB0 && op <= 0xBD) return variable_op(op, last, run);
    if (op >= 0xC0 && op <= 0xDF) {
      const std::int32_t v = in_.read(last);
      return then(run, [&] { byte_command(op, static_cast<std::uint8_t>(v)); });
    }
    if (op >= 0xE0 && op <= 0xEF) {
      const std::int32_t v = in_.read(last);
      return then(run, [&] {
        if (op == 0xE0) track_.modulation_delay = static_cast<std::uint16_t>(v);
        else if (op == 0xE1) player_.tempo = static_cast<std::uint16_t>(v);
        else if (op == 0xE3) track_.sweep_pitch = static_cast<std::int16_t>(v);
      });
    }
    switch (op) {
      case 0x93: {
        const std::uint32_t t = static_cast<std::uint32_t>(in_.u8());
        const std::uint32_t offset = in_.offset24();
        return then(run, [&] { open_track(t, offset); });
      }
      case 0x94: {
        const std::uint32_t offset = in_.offset24();
        return then(run, [&] { track_.position = offset; });
      }
      case 0x95: {
        const std::uint32_t offset = in_.offset24();
        return then(run, [&] {
          // A call at depth 3 is skipped, and the track continues after it.
          if (track_.depth >= 3) return;
          // A loop count of 0 marks a call frame.
          push(track_.position, 0);
          track_.position = offset;
        });
      }
      case 0xFC: return then(run, [&] { loop_end(); });
      case 0xFD:
        return then(run, [&] {
          if (track_.depth == 0) return;
          --track_.depth;
          // Pops the top frame, whether it came from a call or a loop.
          track_.position = track_.stack[track_.depth];
        });
      case 0xFF: return then(run, [&] { end_track(); });
      default: return;
    }
  }

  void loop_end() {
    if (track_.depth == 0) return;
    const int i = track_.depth - 1;
    // A count of 0 loops forever.
    if (track_.loop_counts[i] == 0) {
      track_.position = track_.stack[i];
      return;
    }
    // With count 2, the first loop end jumps back with 1 left. The second drops the frame and
    // falls through, so the body runs twice.
    if (--track_.loop_counts[i] == 0) track_.depth = static_cast<std::uint8_t>(i);
    else track_.position = track_.stack[i];
  }

  void open_track(std::uint32_t t, std::uint32_t offset) {
    // A track cannot reopen itself. Opening an occupied slot releases that track's voices and
    // replaces it.
    if (t >= kTracks || static_cast<int>(t) == index_) return;
    auto& slot = player_.tracks[t];
    if (slot) release_track(synth_, *slot);
    slot = opened_track(offset);
    slot->state = TrackState::Active;
  }

  void byte_command(std::uint8_t op, std::uint8_t v) {
    SeqTrack& t = track_;
    switch (op) {
      case 0xC0: t.pan = static_cast<std::int8_t>(v - 64); break;
      case 0xC1: t.volume = v; break;
      case 0xC2: player_.volume = v; break;
      case 0xC3: t.transpose = static_cast<std::int8_t>(v); break;
      case 0xC4: t.pitch_bend = static_cast<std::int8_t>(v); break;
      case 0xC5: t.bend_range = v; break;
      case 0xC6: t.priority = v; break;
      case 0xC7: t.note_wait = v & 1; break;
      case 0xC8:
        t.tie = v & 1;
        release_track(synth_, t);
        break;
      case 0xC9:
        // Wraps as an 8-bit key.
        t.portamento_key = static_cast<std::uint8_t>(v + t.transpose);
        t.portamento = true;
        break;
      case 0xCA: t.lfo_depth = v; break;
      case 0xCB: t.lfo_speed = v; break;
      case 0xCC: t.lfo_type = v; break;
      case 0xCD: t.lfo_range = v; break;
      case 0xCE: t.portamento = v & 1; break;
      case 0xCF: t.portamento_time = v; break;
      case 0xD0: t.attack = v; break;
      case 0xD1: t.decay = v; break;
      case 0xD2: t.sustain = v; break;
      case 0xD3: t.release = v; break;
      case 0xD4:
        if (t.depth < 3) push(t.position, v);
        break;
      case 0xD5: t.volume2 = v; break;
      case 0xD7: t.muted = v & 1; break;
      default: break;  // 0xD6, 0xD8-0xDF
    }
  }

  void variable_op(std::uint8_t op, Arg last, bool run) {
    // The variable index byte comes before the possibly replaced value.
    const std::uint32_t n = static_cast<std::uint32_t>(in_.u8());
    const std::int32_t value = static_cast<std::int16_t>(in_.read(last));
    then(run, [&] {
      std::int16_t& var = in_.variable(n);
      const std::int32_t x = var;
      std::int64_t r = x;
      switch (op) {
        case 0xB0: r = value; break;
        case 0xB1: r = std::int64_t{x} + value; break;
        case 0xB2: r = std::int64_t{x} - value; break;
        case 0xB3: r = std::int64_t{x} * value; break;
        case 0xB4:
          // value is a 16-bit number, so this skips only division by zero and leaves the variable
          // unchanged.
          if ((value & 0xFFFF) != 0) r = x / value;
          break;
        // Positive counts shift left and negative ones shift right arithmetically, both capped at
        // 31.
        case 0xB5: r = value >= 0 ? (std::int64_t{x} << std::min(value, 31)) : (x >> std::min(-value, 31)); break;
        case 0xB6: {
          const std::int64_t s = next_random(synth_) >> 16;
          // A random number from 0 up to value, mirrored for negative values.
          r = value >= 0 ? ((std::int64_t{value} + 1) * s) >> 16 : -((((-std::int64_t{value}) + 1) * s) >> 16);
          break;
        }
        // Comparisons set only the flag read by the A2 prefix; the variable is left unchanged.
        case 0xB8: track_.compare = x == value; return;
        case 0xB9: track_.compare = x >= value; return;
        case 0xBA: track_.compare = x > value; return;
        case 0xBB: track_.compare = x <= value; return;
        case 0xBC: track_.compare = x < value; return;
        case 0xBD: track_.compare = x != value; return;
        default: return;  // 0xB7
      }
      // The result wraps to 16 bits.
      var = static_cast<std::int16_t>(static_cast<std::uint16_t>(r & 0xFFFF));
    });
  }

  void note(std::uint8_t op, Arg last, bool run) {
    const auto velocity = static_cast<std::uint8_t>(in_.u8());
    const std::int32_t length = in_.read(last);
    then(run, [&] { play(op, velocity, length); });
  }

  // Starts (or ties) the note; a note that gets no voice still takes its time.
  void play(std::uint8_t op, std::uint8_t velocity, std::int32_t length) {
    SeqTrack& t = track_;
    // The transposed key is clamped to 0..127.
    const auto key = static_cast<std::uint8_t>(std::clamp(op + t.transpose, 0, 127));
    SynthVoice* voice = nullptr;
    if (!t.muted) {
      // A tie reuses the track's newest voice, which is kept at the front, and only changes its
      // key and velocity.
      if (t.tie && !t.voices.empty()) {
        voice = &synth_.voices[t.voices.front()];
        voice->key = key;
        voice->velocity = velocity;
      } else {
        voice = new_voice(key, velocity, length);
      }
    }
    if (voice) shape(*voice, key, length);
    // The played key becomes the start of the next note's portamento sweep.
    t.portamento_key = key;
    if (t.note_wait) {
      t.wait = length;
      // A zero-length note makes the track wait until all its voices have ended.
      if (length == 0) t.finish_wait = true;
    }
  }

  SynthVoice* new_voice(std::uint8_t key, std::uint8_t velocity, std::int32_t length) {
    SeqTrack& t = track_;
    if (!player_.bank) return nullptr;
    const sdat::NoteParams* params = note_params(*player_.bank, t.program, key);
    if (!params || params->type < 1 || params->type > 4) return nullptr;
    std::shared_ptr<const sdat::Wave> wave;
    if (params->type == 1 || params->type == 4) {
      // Sampled types 1 and 4 need a wave from one of the player's four archives; without one
      // there is no voice.
      if (params->archive < 4 && player_.wave_archives[params->archive] && synth_.sound_data)
        wave = synth_.sound_data->wave(*player_.wave_archives[params->archive], params->wave);
      if (!wave) return nullptr;
    }
    const auto priority = static_cast<std::uint8_t>(std::min(t.priority + player_.priority, 255));
    // A voice may use only channels allowed by both the track and the player, not locked, and
    // within its type's mask.
    const auto allowed = static_cast<std::uint16_t>(t.allocatable_channels & player_.allocatable_channels &
                                                    ~synth_.locked_voices & type_mask(params->type));
    const std::optional<int> v = pick_voice(synth_, priority, allowed);
    if (!v) return nullptr;
    // A countdown of -1 never reaches 0, so such a voice is not released by note length.
    const std::int32_t countdown = length <= 0 || params->release == 0xFF ? -1 : length;
    start_voice(synth_, *v, {.params = params,
                             .wave = std::move(wave),
                             .owner = {player_.number, static_cast<std::uint8_t>(index_)},
                             .key = key,
                             .velocity = velocity,
                             .priority = priority,
                             .countdown = countdown});
    // The newest voice goes to the front, where ties find it.
    t.voices.insert(t.voices.begin(), static_cast<std::uint8_t>(*v));
    return &synth_.voices[*v];
  }

  // The track's envelope overrides and the note's sweep.
  void shape(SynthVoice& voice, std::uint8_t key, std::int32_t length) {
    const SeqTrack& t = track_;
    if (t.attack != kNoOverride) voice.attack_rate = attack_rate(t.attack);
    if (t.decay != kNoOverride) voice.decay_rate = fall_rate(t.decay);
    if (t.sustain != kNoOverride) voice.sustain = t.sustain;
    if (t.release != kNoOverride) voice.release_rate = fall_rate(t.release);
    // The sweep starts (portamento key - key) * 64 away from the note, plus the track's fixed
    // sweep.
    voice.sweep_amount = (t.portamento ? (std::int32_t{t.portamento_key} - key) * 64 : 0) + t.sweep_pitch;
    if (t.portamento_time == 0) {
      voice.sweep_per_tick = false;
      // A note with no length sweeps over an effectively endless span.
      voice.sweep_length = length >= 1 ? length : 0x7FFFFFFF;
    } else {
      voice.sweep_per_tick = true;
      const std::int64_t amount = voice.sweep_amount < 0 ? -std::int64_t{voice.sweep_amount} : voice.sweep_amount;
      // For example, an amount of 128 with time 16 gives 128 * 256 >> 11 = 16 ticks.
      voice.sweep_length = static_cast<std::int32_t>((amount * t.portamento_time * t.portamento_time) >> 11);
    }
    voice.sweep_counter = 0;
  }

  Synth& synth_;
  SeqPlayer& player_;
  int index_;
  SeqTrack& track_;
  Reader in_;
};

void step_track(Synth& synth, SeqPlayer& player, int t) {
  SeqTrack& track = *player.tracks[t];
  // A track that has run its budget this tick skips the rest of the tick's steps.
  if (track.commands_this_tick >= kMaxCommandsPerTick) return;
  for (const std::uint8_t v : track.voices) {
    SynthVoice& voice = synth.voices[v];
    // Note countdowns and step-based sweeps advance once per step, before the track runs.
    if (voice.note_countdown > 0) --voice.note_countdown;
    if (!voice.sweep_per_tick && voice.sweep_counter < voice.sweep_length) ++voice.sweep_counter;
  }
  if (track.finish_wait) {
    if (!track.voices.empty()) return;
    track.finish_wait = false;
  }
  // A track waits out its count before running. Wait 3 returns on two steps and runs on the third,
  // and a wait of 0 or less runs at once.
  if (track.wait > 0 && --track.wait > 0) return;
  TrackRunner(synth, player, t).run();
}

bool any_active(const SeqPlayer& player) {
  return std::ranges::any_of(player.tracks, [](const auto& t) { return t && t->state == TrackState::Active; });
}

void step_player(Synth& synth, SeqPlayer& player) {
  ++player.tick_count;
  // Tracks run in slot order, so a track opened in a higher slot can start in the same step.
  for (int t = 0; t < kTracks; ++t)
    if (player.tracks[t] && player.tracks[t]->state == TrackState::Active) step_track(synth, player, t);
}

// A paused player lets go of its notes as a note-off would, so nothing drones through the pause.
void release_paused(Synth& synth, SeqPlayer& player) {
  for (auto& track : player.tracks) {
    if (!track) continue;
    for (const std::uint8_t v : track->voices)
      if (synth.voices[v].envelope_state != EnvelopeState::Release) release_voice(synth.voices[v]);
  }
}

void update_track_voices(Synth& synth, SeqPlayer& player) {
  for (auto& slot : player.tracks) {
    if (!slot || slot->voices.empty()) continue;
    const SeqTrack& t = *slot;
    // Pan and volume are recomputed every tick from the track and external terms. Volume is
    // floored at -32768.
    const std::int32_t pan = std::clamp(std::int32_t{t.pan} + t.external_pan, -128, 127);
    const std::int32_t volume = std::max(t.external_fader + decibel(player.volume) + decibel(t.volume) +
                                             decibel(t.volume2),
                                         -32768);
    for (const std::uint8_t v : t.voices) {
      SynthVoice& voice = synth.voices[v];
      voice.player_fader = player.external_fader;
      // Releasing voices follow only the player fader and keep their other terms.
      if (voice.envelope_state == EnvelopeState::Release) continue;
      voice.volume_term = volume;
      // Half of bend range times bend. For example, range 2 and bend 64 give 64.
      voice.pitch_term = ((std::int32_t{t.bend_range} * t.pitch_bend) >> 1) + t.external_pitch;
      voice.pan_term = pan;
      voice.lfo_type = t.lfo_type;
      voice.lfo_speed = t.lfo_speed;
      voice.lfo_depth = t.lfo_depth;
      voice.lfo_range = t.lfo_range;
      voice.lfo_delay = t.modulation_delay;
      // A voice whose note countdown has run out is released here.
      if (voice.note_countdown == 0) release_voice(voice);
    }
  }
}

}  // namespace

bool start_sequence(Synth& synth, std::uint32_t p, std::shared_ptr<const std::vector<std::uint8_t>> sequence,
                    std::uint64_t offset, std::uint32_t bank_address, bool held) {
  if (p >= kPlayers) return false;
  stop_player(synth, p, true);
  std::shared_ptr<const sdat::Bank> bank = synth.sound_data ? synth.sound_data->bank(bank_address) : nullptr;
  if (!bank || !sequence) return false;
  SeqPlayer player;
  player.wave_archives = synth.sound_data->wave_archives(bank_address);
  player.bank = std::move(bank);
  player.number = static_cast<std::uint8_t>(p);
  player.held = held;
  const auto& data = *sequence;
  std::uint64_t start = offset;
  // A 0xFE header carries a 16-bit mask of tracks 1-15 to allocate at position 0, and track 0
  // starts after its three bytes. Bytes past the end read 0xFF.
  if (start < data.size() && data[start] == 0xFE) {
    const auto at = [&](std::uint64_t i) -> std::uint32_t { return i < data.size() ? data[i] : 0xFF; };
    const std::uint32_t mask = at(start + 1) | (at(start + 2) << 8);
    for (int t = 1; t < kTracks; ++t)
      if ((mask >> t) & 1) player.tracks[t] = opened_track(0);
    start += 3;
  }
  player.tracks[0] = opened_track(start);
  player.tracks[0]->state = TrackState::Active;
  player.sequence = std::move(sequence);
  synth.players[p] = std::move(player);
  return true;
}

void sequencer_tick(Synth& synth) {
  for (std::uint32_t p = 0; p < kPlayers; ++p) {
    SeqPlayer* pl = player(synth, p);
    if (!pl) continue;
    // A paused player releases its voices every tick and does not advance.
    if (pl->paused) release_paused(synth, *pl);
    if (!pl->paused && !pl->held) {
      bool stopped = false;
      // Budgets are reset only in ticks where at least one step falls due.
      if (pl->tempo_counter >= kTempoStep) {
        for (auto& track : pl->tracks)
          if (track) track->commands_this_tick = 0;
        const int due = pl->tempo_counter / kTempoStep;
        pl->tempo_counter %= kTempoStep;
        for (int n = 0; n < due && !stopped; ++n) {
          step_player(synth, *pl);
          // Once no track is active, the remaining due steps are dropped and the player is
          // stopped.
          if (!any_active(*pl)) stopped = true;
        }
      }
      if (stopped) {
        stop_player(synth, p, false);
        continue;
      }
      // The tempo is added after stepping, so a new tempo takes effect from the next tick.
      pl->tempo_counter = static_cast<std::uint16_t>(pl->tempo_counter + ((std::uint32_t{pl->tempo_ratio} * pl->tempo) >> 8));
    }
    // Held players do not step, but their voices are still updated.
    update_track_voices(synth, *pl);
  }
}

}  // namespace snd
