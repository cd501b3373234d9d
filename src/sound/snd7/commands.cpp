/*
 * Runs the game's sound command lists. process_commands takes the pending list addresses and reads
 * each 24-byte record from guest memory. It optionally logs the record, hands it to
 * execute_command and follows the record's next link. Sequence-player commands act on the
 * synthesiser's players, while channel and alarm commands change the hardware channel state. The
 * invalidation commands stop players loaded from a freed range and, for banks and waves, tell the
 * sound data. After each list the shared work block is rewritten and its first word is counted up.
 */
#include "sound/snd7/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "sound/snd7/channel.h"
#include "sound/snd7/guest_io.h"
#include "sound/snd7/sound.h"
#include "util.h"

namespace snd7 {

namespace {

// Indexed by command id from 0 to 33. It also names ids that execute_command has no case for, such
// as SKIP_SEQ, so the log still shows them by name.
constexpr std::array<std::string_view, 34> kCommandNames = {
    "START_SEQ",          "STOP_SEQ",          "PREPARE_SEQ",           "START_PREPARED_SEQ",
    "PAUSE_SEQ",          "SKIP_SEQ",          "PLAYER_PARAM",          "TRACK_PARAM",
    "MUTE_TRACK",         "ALLOCATABLE_CHANNEL", "PLAYER_LOCAL_VAR",    "PLAYER_GLOBAL_VAR",
    "START_TIMER",        "STOP_TIMER",        "SETUP_CHANNEL_PCM",     "SETUP_CHANNEL_PSG",
    "SETUP_CHANNEL_NOISE", "SETUP_CAPTURE",    "SETUP_ALARM",           "CHANNEL_TIMER",
    "CHANNEL_VOLUME",     "CHANNEL_PAN",       "SURROUND_DECAY",        "MASTER_VOLUME",
    "MASTER_PAN",         "OUTPUT_SELECTOR",   "LOCK_CHANNEL",          "UNLOCK_CHANNEL",
    "STOP_UNLOCKED_CHANNEL", "SHARED_WORK",    "INVALIDATE_SEQ",        "INVALIDATE_BANK",
    "INVALIDATE_WAVE",    "READ_DRIVER_INFO"};

// Calls f with the index of each set bit among the low `count` bits, lowest first; higher bits are
// ignored. For example, mask 0x5 with count 16 calls f(0) and then f(2).
template <class F>
void for_each_bit(std::uint32_t mask, int count, F f) {
  for (int i = 0; i < count; ++i)
    if ((mask >> i) & 1) f(i);
}

std::uint8_t low8(std::uint32_t v) { return static_cast<std::uint8_t>(v); }
std::uint16_t low16(std::uint32_t v) { return static_cast<std::uint16_t>(v); }
// Keeps the low half as a signed value, so 0xFFFF becomes -1.
std::int16_t signed16(std::uint32_t v) { return static_cast<std::int16_t>(v); }

// Null when snd::player finds no player in slot p, which is either out of range or empty.
snd::SeqPlayer* present_player(SoundState& state, std::uint32_t p) {
  return snd::player(ensure_synth(state), p);
}

// The offset selects a player field; any other offset is ignored. Values are cut to the field's
// width, so the fader takes the sign-extended low 16 bits.
void set_player_param(snd::SeqPlayer& player, std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case 4: player.priority = low8(value); break;
    case 5: player.volume = low8(value); break;
    case 6: player.external_fader = signed16(value); break;
    case 0x18: player.tempo = low16(value); break;
    case 0x1A: player.tempo_ratio = low16(value); break;
    default: break;
  }
}

// Same scheme for track fields. Pitch bend and both pans are signed bytes, so 0xC0 becomes -64.
void set_track_param(snd::SeqTrack& track, std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case 4: track.volume = low8(value); break;
    case 5: track.volume2 = low8(value); break;
    case 6: track.pitch_bend = static_cast<std::int8_t>(value); break;
    case 7: track.bend_range = low8(value); break;
    case 8: track.pan = static_cast<std::int8_t>(value); break;
    case 9: track.external_pan = static_cast<std::int8_t>(value); break;
    case 0x0A: track.external_fader = signed16(value); break;
    case 0x0C: track.external_pitch = signed16(value); break;
    default: break;
  }
}

// Applies f to every existing track of a present player named in the mask.
template <class F>
void for_tracks(SoundState& state, std::uint32_t p, std::uint32_t mask, F f) {
  // A missing player makes the whole command do nothing, and tracks the player has not opened are
  // skipped.
  snd::SeqPlayer* player = present_player(state, p);
  if (!player) return;
  for_each_bit(mask, snd::kTracks, [&](int t) {
    if (player->tracks[t]) f(*player->tracks[t]);
  });
}

// Stops the players whose sequence (or bank) was loaded from [begin, end).
void invalidate_players(SoundState& state, std::uint32_t begin, std::uint32_t end, bool bank) {
  // The range is half-open: a player whose address equals `end` keeps playing. Clearing in_use
  // keeps a later overlapping invalidation from stopping the slot again, and the voices are
  // stopped with release.
  for (std::uint32_t p = 0; p < snd::kPlayers; ++p) {
    PlayerSource& source = state.players[p];
    const std::uint32_t address = bank ? source.bank : source.sequence;
    if (!source.in_use || address < begin || address >= end) continue;
    snd::stop_player(ensure_synth(state), p, true);
    source.in_use = false;
  }
}

// Channels in the mask that were never set up are skipped. The carried fraction places each start
// inside the current output frame.
void start_channels(SoundState& state, const ram::MemoryBus& bus, std::uint32_t mask) {
  for_each_bit(mask, kChannels, [&](int c) {
    if (state.channels[c].set_up)
      start_channel(state.channels[c], bus, state.output_rate, state.carried_fraction());
  });
}

// An out-of-range channel number makes the command do nothing. decode_setup takes no source, so
// the source address is filled in from a1 before the channel is set up.
void setup_channel(SoundState& state, const Command& cmd) {
  const std::uint32_t c = cmd.a[0] & 0xFFFF;
  if (c >= kChannels) return;
  ChannelSetup setup = decode_setup(cmd.a[0], cmd.a[2], cmd.a[3]);
  setup.source = cmd.a[1];
  set_up_channel(state.channels[c], setup);
}

// Player commands naming an absent slot are ignored. TRACK_PARAM alone masks a0 to its low 24 bits
// before using it as the player number. A local-variable index of 16 or more is ignored.
void execute_player_command(SoundState& state, const Command& cmd) {
  const auto& a = cmd.a;
  switch (cmd.id) {
    case kStopSeq: snd::stop_player(ensure_synth(state), a[0], true); break;
    case kStartPreparedSeq:
      if (auto* p = present_player(state, a[0])) p->held = false;
      break;
    case kPauseSeq:
      if (auto* p = present_player(state, a[0])) p->paused = a[1] != 0;
      break;
    case kPlayerParam:
      if (auto* p = present_player(state, a[0])) set_player_param(*p, a[1], a[2]);
      break;
    case kTrackParam:
      for_tracks(state, a[0] & 0xFFFFFF, a[1], [&](snd::SeqTrack& t) { set_track_param(t, a[2], a[3]); });
      break;
    case kMuteTrack:
      for_tracks(state, a[0], a[1], [&](snd::SeqTrack& t) { t.muted = a[2] != 0; });
      break;
    case kAllocatableChannel:
      for_tracks(state, a[0], a[1], [&](snd::SeqTrack& t) { t.allocatable_channels = low16(a[2]); });
      break;
    case kPlayerLocalVar:
      if (auto* p = present_player(state, a[0]); p && a[1] < 16) p->local_vars[a[1]] = signed16(a[2]);
      break;
    case kPlayerGlobalVar: {
      snd::Synth& synth = ensure_synth(state);
      if (a[0] < 16) synth.globals[a[0]] = signed16(a[1]);
      break;
    }
    // LOCK_CHANNEL ORs the low 16 bits of a0 into the locked-voice mask; UNLOCK_CHANNEL clears
    // those bits again.
    case kLockChannel: ensure_synth(state).locked_voices |= low16(a[0]); break;
    case kUnlockChannel: ensure_synth(state).locked_voices &= static_cast<std::uint16_t>(~low16(a[0])); break;
    default: break;
  }
}

// For the timer commands a0 is the channel mask and a2 the alarm mask. `now` becomes the base that
// new alarm due times count from.
void execute_channel_command(SoundState& state, const ram::MemoryBus& bus, const Command& cmd,
                             std::uint64_t now) {
  const auto& a = cmd.a;
  auto each = [&](auto f) { for_each_bit(a[0], kChannels, [&](int c) { f(state.channels[c]); }); };
  switch (cmd.id) {
    case kStartTimer:
      start_channels(state, bus, a[0]);
      start_alarms(state, a[2], now);
      break;
    case kStopTimer:
      // Stopping turns off every named channel, whether or not it was set up.
      each([](SoundChannel& c) { c.active = false; });
      stop_alarms(state, a[2]);
      break;
    case kSetupChannelPcm: setup_channel(state, cmd); break;
    case kSetupAlarm: setup_alarm(state, a[0], a[1], a[2], a[3]); break;
    case kChannelTimer: each([&](SoundChannel& c) { c.timer = low16(a[1]); }); break;
    case kChannelVolume:
      each([&](SoundChannel& c) {
        c.volume = low8(a[1]);
        c.volume_shift = low8(a[2]);
      });
      break;
    case kChannelPan: each([&](SoundChannel& c) { c.pan = low8(a[1]); }); break;
    // The level is clamped to 127, so 64 gives a gain of about 0.504 and 200 gives 1.0.
    case kMasterVolume: state.gain = static_cast<float>(std::min<std::uint32_t>(a[0], 127)) / 127.0f; break;
    default: break;
  }
}

// Ids 1, 3 to 11, 26 and 27. Id 5 falls inside the range but has no case in
// execute_player_command, so it does nothing.
bool is_player_command(std::uint32_t id) {
  return id == kStopSeq || (id >= kStartPreparedSeq && id <= kPlayerGlobalVar) || id == kLockChannel ||
         id == kUnlockChannel;
}

}  // namespace

std::string_view command_name(std::uint32_t id) {
  return id < kCommandNames.size() ? kCommandNames[id] : std::string_view("?");
}

// Reads the environment again on every call, so each command is checked against the current
// setting.
LogMode log_mode() {
  const char* value = std::getenv("TD_SND_LOG");
  if (!value) return LogMode::None;
  const std::string_view text(value);
  if (util::utf8_lossy(util::as_bytes(text)) != text) return LogMode::None;
  return text == "all" ? LogMode::All : LogMode::AllButDriverInfo;
}

std::string log_line(std::uint64_t frame, std::uint64_t tick, const Command& c) {
  return fmt::format("snd f{} t{} {} [{:x}, {:x}, {:x}, {:x}]", frame, tick, command_name(c.id), c.a[0],
                     c.a[1], c.a[2], c.a[3]);
}

// Reads next at +0, id at +4 and the four arguments from +8 to +20, each as a 4-byte word.
Command read_command(const ram::MemoryBus& bus, std::uint32_t address) {
  const std::uint64_t base = address;
  Command c;
  c.next = read_guest(bus, base, 4);
  c.id = read_guest(bus, base + 4, 4);
  for (std::uint32_t i = 0; i < 4; ++i) c.a[i] = read_guest(bus, base + 8 + 4 * i, 4);
  return c;
}

// Player commands are handled first. Ids with no case here go to the channel commands, which
// ignore any id they do not know.
void execute_command(SoundState& state, ram::MemoryBus& bus, const Command& cmd, std::uint64_t now) {
  const auto& a = cmd.a;
  if (is_player_command(cmd.id)) return execute_player_command(state, cmd);
  switch (cmd.id) {
    case kStartSeq: start_sequence_command(state, bus, cmd, false); break;
    case kPrepareSeq: start_sequence_command(state, bus, cmd, true); break;
    case kSharedWork: state.shared_work = a[0]; break;
    case kInvalidateSeq: invalidate_players(state, a[0], a[1], false); break;
    case kInvalidateBank:
      invalidate_players(state, a[0], a[1], true);
      // Only the bank case stops players before the sound data drops the range; INVALIDATE_WAVE
      // stops no player.
      state.sound_data->invalidate(a[0], a[1]);
      break;
    case kInvalidateWave: state.sound_data->invalidate(a[0], a[1]); break;
    case kReadDriverInfo: write_driver_info(state, bus, a[0]); break;
    default: execute_channel_command(state, bus, cmd, now); break;
  }
}

void process_commands(SoundState& state, ram::MemoryBus& bus, CommandClock clock) {
  // The pending lists are taken out, so any list queued while these run waits for the next call.
  const std::vector<std::uint32_t> lists = std::exchange(state.pending_lists, {});
  for (std::uint32_t list : lists) {
    // A list cut at the record limit (a long or circular one) still counts as finished.
    for (int n = 0; list != 0 && n < kMaxCommandsPerList; ++n) {
      const Command cmd = read_command(bus, list);
      const LogMode mode = log_mode();
      if (mode == LogMode::All || (mode == LogMode::AllButDriverInfo && cmd.id != kReadDriverInfo))
        util::diag("{}\n", log_line(clock.frame, clock.tick, cmd));
      execute_command(state, bus, cmd, clock.tick);
      // The link is read again rather than taken from cmd.next. A list cut at the record limit
      // still gets its shared-work update.
      list = read_guest(bus, list, 4);  // after the command, which may have rewritten it
    }
    write_shared_work(state, bus);
    // After every list the counter word at the shared work address goes up by one, wrapping at 32
    // bits; with no shared work set, nothing is written.
    if (const std::uint32_t w = state.shared_work; w != 0)
      write_guest(bus, w, read_guest(bus, w, 4) + 1, 4);
  }
}

}  // namespace snd7
