/*
 * Checks how process_commands applies each command to SoundState by sending short command lists
 * through support::SoundRig and reading fields back. plant_player puts players and tracks straight
 * into the synth, so player, track and voice commands have targets without a loaded sequence. Many
 * tests add a command aimed at a channel, player, slot or index past the end to show that it
 * changes nothing. Later tests read the shared work and driver info blocks back from the bus, and
 * cover the cap on a self-linked list, the order of pending lists and the TD_SND_LOG switch.
 */
#include "sound/snd7/commands.h"

#include <gtest/gtest.h>

#include <string>

#include "support/env_var.h"
#include "support/sound_lists.h"

namespace {

using support::cmd;
using namespace snd7;

// Shared work block address used by the shared-work and list-limit tests.
constexpr std::uint32_t kWork = 0x02200000;

// A player in slot p with the given tracks present.
snd::SeqPlayer& plant_player(SoundState& state, std::uint32_t p, std::initializer_list<int> tracks) {
  // Creates the synth on demand. Assigning a fresh SeqPlayer drops whatever the slot held, and the
  // number is set so that records written later show it.
  snd::Synth& synth = ensure_synth(state);
  synth.players[p] = snd::SeqPlayer{};
  synth.players[p]->number = static_cast<std::uint8_t>(p);
  for (int t : tracks) synth.players[p]->tracks[t] = snd::SeqTrack{};
  return *synth.players[p];
}

TEST(SoundCommands, SetupChannelPcmFillsTheChannelFromTheBitFields) {
  support::SoundRig rig;
  rig.state.channels[5].active = true;
  rig.state.channels[5].decoded = 77;
  // The second command names channel 16, one past the last, and must change nothing.
  rig.send({cmd(kSetupChannelPcm, 0x1234'0005, 0x02012345, (3u << 30) | (0x55u << 24) | (2u << 22) | 0x123456,
                (3u << 28) | (1u << 26) | (2u << 24) | (1u << 23) | (0x40u << 16) | 0xABCD),
            cmd(kSetupChannelPcm, 0x0001'0010, 1, 2, 3)});  // channel 16: nothing
  const SoundChannel& c = rig.state.channels[5];
  EXPECT_EQ(c.timer, 0x1234);
  EXPECT_EQ(c.source, 0x02012345u);
  EXPECT_EQ(c.length, 0x123456u);
  EXPECT_EQ(c.volume_shift, 2);
  EXPECT_EQ(c.volume, 0x55);
  EXPECT_EQ(c.loop_start, 0xABCD);
  EXPECT_EQ(c.pan, 0x40);
  EXPECT_EQ(c.format, 2);
  EXPECT_EQ(c.repeat, 1);
  // Setup marks the channel set up without starting it, and clears the decoded count even of a
  // channel that was playing.
  EXPECT_TRUE(c.set_up);
  EXPECT_FALSE(c.active);
  EXPECT_EQ(c.decoded, 0u);
  for (int other = 0; other < kChannels; ++other)
    if (other != 5) {
      EXPECT_FALSE(rig.state.channels[other].set_up) << other;
    }
}

TEST(SoundCommands, StartTimerStartsOnlySetUpChannelsAndStopKeepsTheSetup) {
  support::SoundRig rig;
  ram::write16(rig.bus, 0x02010000, static_cast<std::uint16_t>(-1234));
  ram::write16(rig.bus, 0x02010002, 300);
  // In mask 0xFFFF0007, only channel 2 of channels 0–2 was set up, and bits 16 and up name no
  // channel.
  rig.send({support::setup_pcm(2, 0x100, 0x02010000, 8, 127, 0, 0, 64, 2, 1),
            cmd(kStartTimer, 0xFFFF'0004 | 0x3)});  // bits 0, 1 never set up; 16 and up are no channels
  EXPECT_TRUE(rig.state.channels[2].active);
  EXPECT_FALSE(rig.state.channels[0].active);
  EXPECT_FALSE(rig.state.channels[1].active);
  // Starting loads the ADPCM header: predictor -1234, and index 300 clamped to 88.
  EXPECT_EQ(rig.state.channels[2].predictor, -1234);
  EXPECT_EQ(rig.state.channels[2].step_index, 88u);
  rig.send({cmd(kStopTimer, 4)});
  EXPECT_FALSE(rig.state.channels[2].active);
  EXPECT_TRUE(rig.state.channels[2].set_up);
  EXPECT_EQ(rig.state.channels[2].format, 2);
}

TEST(SoundCommands, ChannelTimerVolumeAndPanTakeLowBitsForMaskedChannels) {
  support::SoundRig rig;
  // The masks are 0x18001 (channels 0 and 15 plus a bit with no channel), 0x8000 and 0x0002. The
  // timer keeps the low 16 bits of 0xABCD1234, while volume, shift and pan keep the low byte of
  // 0x1FF, 0x107 and 0x3C5.
  rig.send({cmd(kChannelTimer, 0x0001'8001, 0xABCD'1234), cmd(kChannelVolume, 0x8000, 0x1FF, 0x107),
            cmd(kChannelPan, 0x0002, 0x3C5)});
  EXPECT_EQ(rig.state.channels[0].timer, 0x1234);
  EXPECT_EQ(rig.state.channels[15].timer, 0x1234);
  EXPECT_EQ(rig.state.channels[1].timer, 0);
  EXPECT_EQ(rig.state.channels[15].volume, 0xFF);
  EXPECT_EQ(rig.state.channels[15].volume_shift, 7);
  EXPECT_EQ(rig.state.channels[1].pan, 0xC5);
  EXPECT_EQ(rig.state.channels[0].volume, 0);
}

TEST(SoundCommands, MasterVolumeIsCappedAt127) {
  support::SoundRig rig;
  rig.send({cmd(kMasterVolume, 64)});
  // Gain is the master volume divided by 127.
  EXPECT_FLOAT_EQ(rig.state.gain, 64.0f / 127.0f);
  rig.send({cmd(kMasterVolume, 0x80000000)});
  EXPECT_FLOAT_EQ(rig.state.gain, 1.0f);
}

// Fields a case does not target are expected at an untouched player's values: priority 64, volume
// 127, fader 0, tempo 120 and ratio 256.
struct PlayerParamCase {
  std::uint32_t offset, value;
  int priority, volume, fader, tempo, ratio;
};

class SoundPlayerParam : public testing::TestWithParam<PlayerParamCase> {};

TEST_P(SoundPlayerParam, SetsTheFieldAtItsOffset) {
  const PlayerParamCase& c = GetParam();
  support::SoundRig rig;
  plant_player(rig.state, 3, {0});
  // Player 16 lies past the last slot, so its write goes nowhere.
  rig.send({cmd(kPlayerParam, 3, c.offset, c.value), cmd(kPlayerParam, 16, 5, 1)});
  const snd::SeqPlayer& p = *rig.state.synth->players[3];
  EXPECT_EQ(p.priority, c.priority);
  EXPECT_EQ(p.volume, c.volume);
  EXPECT_EQ(p.external_fader, c.fader);
  EXPECT_EQ(p.tempo, c.tempo);
  EXPECT_EQ(p.tempo_ratio, c.ratio);
}

// Priority and volume keep the low byte (0x1FF gives 0xFF). Fader and tempo keep the low 16 bits
// (0x12345 gives 0x2345, and 0xFFFF is -1). Offset 7 changes no field.
INSTANTIATE_TEST_SUITE_P(Offsets, SoundPlayerParam,
                         testing::Values(PlayerParamCase{4, 0x1FF, 0xFF, 127, 0, 120, 256},
                                         PlayerParamCase{5, 0x120, 64, 0x20, 0, 120, 256},
                                         PlayerParamCase{6, 0xFFFF, 64, 127, -1, 120, 256},
                                         PlayerParamCase{6, 0x12345, 64, 127, 0x2345, 120, 256},
                                         PlayerParamCase{0x18, 0xF0096, 64, 127, 0, 0x96, 256},
                                         PlayerParamCase{0x1A, 0x80, 64, 127, 0, 120, 0x80},
                                         PlayerParamCase{7, 0x55, 64, 127, 0, 120, 256}));

// Expected track fields after one write; every column except the one the offset names stays at its
// untouched value.
struct TrackParamCase {
  std::uint32_t offset, value;
  int volume, volume2, bend, range, pan, ext_pan, ext_fader, ext_pitch;
};

class SoundTrackParam : public testing::TestWithParam<TrackParamCase> {};

TEST_P(SoundTrackParam, SetsTheFieldOfEveryMaskedTrack) {
  const TrackParamCase& c = GetParam();
  support::SoundRig rig;
  plant_player(rig.state, 2, {0, 5, 9});
  // The player word's top byte (the value's size) is not part of the player number.
  rig.send({cmd(kTrackParam, 0x0200'0002, (1u << 5) | (1u << 9) | (1u << 7), c.offset, c.value)});
  const snd::SeqPlayer& p = *rig.state.synth->players[2];
  for (int t : {5, 9}) {
    const snd::SeqTrack& k = *p.tracks[t];
    EXPECT_EQ(k.volume, c.volume);
    EXPECT_EQ(k.volume2, c.volume2);
    EXPECT_EQ(k.pitch_bend, c.bend);
    EXPECT_EQ(k.bend_range, c.range);
    EXPECT_EQ(k.pan, c.pan);
    EXPECT_EQ(k.external_pan, c.ext_pan);
    EXPECT_EQ(k.external_fader, c.ext_fader);
    EXPECT_EQ(k.external_pitch, c.ext_pitch);
  }
  EXPECT_EQ(p.tracks[0]->volume, 127);  // not in the mask
  EXPECT_FALSE(p.tracks[7]);            // in the mask but absent
}

// Signed fields read their low byte or word as signed: bend 0xF6 is -10, pan 0xC0 is -64, external
// fader 0x18000 keeps 0x8000 and so becomes -32768, and external pitch 0xFF9C is -100. Offset 0x0B
// changes nothing.
INSTANTIATE_TEST_SUITE_P(Offsets, SoundTrackParam,
                         testing::Values(TrackParamCase{4, 0x140, 0x40, 127, 0, 2, 0, 0, 0, 0},
                                         TrackParamCase{5, 0x33, 127, 0x33, 0, 2, 0, 0, 0, 0},
                                         TrackParamCase{6, 0xF6, 127, 127, -10, 2, 0, 0, 0, 0},
                                         TrackParamCase{7, 12, 127, 127, 0, 12, 0, 0, 0, 0},
                                         TrackParamCase{8, 0xC0, 127, 127, 0, 2, -64, 0, 0, 0},
                                         TrackParamCase{9, 0x3F, 127, 127, 0, 2, 0, 63, 0, 0},
                                         TrackParamCase{0x0A, 0x18000, 127, 127, 0, 2, 0, 0, -32768, 0},
                                         TrackParamCase{0x0B, 0x55, 127, 127, 0, 2, 0, 0, 0, 0},
                                         TrackParamCase{0x0C, 0xFF9C, 127, 127, 0, 2, 0, 0, 0, -100}));

TEST(SoundCommands, TrackMuteAllocationAndVariables) {
  support::SoundRig rig;
  plant_player(rig.state, 1, {0, 1});
  // Mute value 5 mutes track 1, and value 0 below unmutes it. The channel mask keeps the low 16
  // bits of its value. Local 15 and global 3 are written, while local index 16 and global 16 lie
  // past the end.
  rig.send({cmd(kMuteTrack, 1, 0b10, 5), cmd(kAllocatableChannel, 1, 0b11, 0xABCD1234),
            cmd(kPlayerLocalVar, 1, 15, 0x1FFFF), cmd(kPlayerLocalVar, 1, 16, 7),
            cmd(kPlayerGlobalVar, 3, 0x8001), cmd(kPlayerGlobalVar, 16, 9)});
  const snd::Synth& synth = *rig.state.synth;
  const snd::SeqPlayer& p = *synth.players[1];
  EXPECT_FALSE(p.tracks[0]->muted);
  EXPECT_TRUE(p.tracks[1]->muted);
  EXPECT_EQ(p.tracks[0]->allocatable_channels, 0x1234);
  EXPECT_EQ(p.local_vars[15], -1);  // 0xFFFF
  // Unwritten variables read -1, so this shows that the write to index 16 did not land in local 0.
  EXPECT_EQ(p.local_vars[0], -1);
  EXPECT_EQ(synth.globals[3], static_cast<std::int16_t>(0x8001));
  for (int i = 0; i < 16; ++i)
    if (i != 3) {
      // Global 16's write of 9 shows up nowhere among the sixteen globals.
      EXPECT_EQ(synth.globals[i], -1);
    }
  rig.send({cmd(kMuteTrack, 1, 0b10, 0)});
  EXPECT_FALSE(rig.state.synth->players[1]->tracks[1]->muted);
}

TEST(SoundCommands, HeldPausedAndLockedVoices) {
  support::SoundRig rig;
  plant_player(rig.state, 4, {0}).held = true;
  // Start-prepared clears held, and pause with 2 sets paused. Lock 0x100F0 locks voices 4–7 (bit
  // 16 names no voice), and unlock 0x30 frees voices 4 and 5, leaving 0xC0.
  rig.send({cmd(kStartPreparedSeq, 4), cmd(kPauseSeq, 4, 2), cmd(kLockChannel, 0x1'00F0),
            cmd(kUnlockChannel, 0x0030)});
  EXPECT_FALSE(rig.state.synth->players[4]->held);
  EXPECT_TRUE(rig.state.synth->players[4]->paused);
  EXPECT_EQ(rig.state.synth->locked_voices, 0x00C0);
  rig.send({cmd(kPauseSeq, 4, 0)});
  EXPECT_FALSE(rig.state.synth->players[4]->paused);
}

TEST(SoundCommands, StopSeqReleasesThePlayersVoices) {
  support::SoundRig rig;
  snd::SeqPlayer& p = plant_player(rig.state, 6, {0, 3});
  // Voices 9 and 2 are listed on track 3; voice 4 claims the same owner but is not listed.
  p.tracks[3]->voices = {9, 2};
  snd::Synth& synth = *rig.state.synth;
  for (int v : {9, 2, 4}) {
    synth.voices[v].active = true;
    synth.voices[v].priority = 80;
    synth.voices[v].owner = snd::VoiceOwner{6, 3};
  }
  // Player 99 does not exist, so stopping it changes nothing.
  rig.send({cmd(kStopSeq, 6), cmd(kStopSeq, 99)});
  EXPECT_FALSE(rig.state.synth->players[6]);
  for (int v : {9, 2}) {
    // Each listed voice goes to release at priority 1 with no owner, and the player slot is
    // emptied.
    EXPECT_EQ(synth.voices[v].envelope_state, snd::EnvelopeState::Release);
    EXPECT_EQ(synth.voices[v].priority, 1);
    EXPECT_FALSE(synth.voices[v].owner);
  }
  EXPECT_EQ(synth.voices[4].priority, 80);  // not in the track's list
}

TEST(SoundCommands, InvalidateStopsPlayersLoadedFromTheRange) {
  support::SoundRig rig;
  plant_player(rig.state, 0, {0});
  plant_player(rig.state, 1, {0});
  plant_player(rig.state, 2, {0});
  // Each record holds in_use and then two addresses. kInvalidateSeq tests the range against the
  // first address and kInvalidateBank against the second, with the range's end excluded.
  rig.state.players[0] = {true, 0x02100000, 0x02300000};
  rig.state.players[1] = {true, 0x02180000, 0x02380000};
  rig.state.players[2] = {false, 0x02100000, 0x02300000};  // not in use: left alone
  rig.send({cmd(kInvalidateSeq, 0x02100000, 0x02180000)});
  EXPECT_FALSE(rig.state.synth->players[0]);
  EXPECT_FALSE(rig.state.players[0].in_use);
  EXPECT_TRUE(rig.state.synth->players[1]);  // its sequence sits at the range's end
  EXPECT_TRUE(rig.state.synth->players[2]);
  rig.send({cmd(kInvalidateBank, 0x02380000, 0x02380001)});
  EXPECT_FALSE(rig.state.synth->players[1]);
  EXPECT_FALSE(rig.state.players[1].in_use);
}

struct InvalidateCase {
  std::uint32_t id, begin, end;
  std::size_t banks, archives, waves;  // left in the caches
};

class SoundInvalidateData : public testing::TestWithParam<InvalidateCase> {};

TEST_P(SoundInvalidateData, DropsCachedDataOverlappingTheRange) {
  const InvalidateCase& c = GetParam();
  support::SoundRig rig;
  sdat::SoundData& data = *rig.state.sound_data;
  // Bank 0x02300000 ends at 0x02300100 and wave 0x02320000 ends at 0x02320040; the cases show that
  // the archive occupies its first 0x3C bytes.
  data.put_bank(0x02300000, {nullptr, 0x02300100, {}});
  data.put_archive(0x02310000, {0x02320000});
  data.put_wave(0x02320000, {0x02320040, nullptr});
  // A bank at the very top of the address space whose end lies past it: compared in 64 bits.
  data.put_bank(0xFFFFFF00, {nullptr, 0x1'0000'0100, {}});
  rig.send({cmd(c.id, c.begin, c.end)});
  const auto sizes = data.sizes();
  EXPECT_EQ(sizes.banks, c.banks);
  EXPECT_EQ(sizes.archives, c.archives);
  EXPECT_EQ(sizes.waves, c.waves);
}

// A reversed range is empty and drops nothing. A range covering an entry's last byte drops it,
// while a range starting at its end address does not. The full-range wave case also drops the bank
// that reaches past 2^32.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SoundInvalidateData,
    testing::Values(InvalidateCase{kInvalidateWave, 0, 0xFFFFFFFF, 0, 0, 0},
                    InvalidateCase{kInvalidateWave, 0x02400000, 0x02300000, 2, 1, 1},  // empty range
                    InvalidateCase{kInvalidateWave, 0x023000FF, 0x02300100, 1, 1, 1},  // last bank byte
                    InvalidateCase{kInvalidateWave, 0x02300100, 0x02310000, 2, 1, 1},  // between entries
                    InvalidateCase{kInvalidateWave, 0x0231003B, 0x0231003C, 2, 0, 1},  // archive head's end
                    InvalidateCase{kInvalidateWave, 0x0231003C, 0x02320000, 2, 1, 1},
                    InvalidateCase{kInvalidateWave, 0x0232003F, 0x02320040, 2, 1, 0},
                    InvalidateCase{kInvalidateBank, 0xFFFFFFF0, 0xFFFFFFFF, 1, 1, 1},
                    InvalidateCase{kInvalidateBank, 0x02300000, 0x02300001, 1, 1, 1}));

// Offset 0 counts finished lists, and offset 4 gets bit 3 for player 3. Offset 8 gets bit 1 from
// active channel 1 and bit 6 from active voice 6. From 0x20 come 0x24-byte player records, each
// holding sixteen 16-bit locals and then the low 32 bits of the tick count at +0x20. The globals
// follow the sixteen records, at 0x260.
TEST(SoundCommands, SharedWorkShowsBusyChannelsPlayersAndVariables) {
  support::SoundRig rig;
  snd::SeqPlayer& p = plant_player(rig.state, 3, {0});
  p.local_vars[2] = 0x1234;
  p.tick_count = 0x1'2345'6789;
  rig.state.synth->globals[15] = -2;
  rig.state.synth->voices[6].active = true;
  rig.state.channels[1].active = true;
  ram::write32(rig.bus, kWork, 41);
  ram::write32(rig.bus, kWork + 0x0C, 0xAAAAAAAA);
  rig.send({cmd(kSharedWork, kWork)});
  EXPECT_EQ(ram::read32(rig.bus, kWork), 42u);  // one finished list
  EXPECT_EQ(ram::read32(rig.bus, kWork + 4), 1u << 3);
  EXPECT_EQ(ram::read16(rig.bus, kWork + 8), (1u << 1) | (1u << 6));
  EXPECT_EQ(ram::read16(rig.bus, kWork + 0x0A), 0u);
  EXPECT_EQ(ram::read32(rig.bus, kWork + 0x0C), 0xAAAAAAAAu);  // not the sound's
  // Player 3's record starts at 0x20 + 0x24 × 3; local 2 sits 4 bytes in, and the unwritten local
  // 0 reads 0xFFFF.
  EXPECT_EQ(ram::read16(rig.bus, kWork + 0x20 + 0x24 * 3 + 4), 0x1234u);
  EXPECT_EQ(ram::read16(rig.bus, kWork + 0x20 + 0x24 * 3), 0xFFFFu);
  // Tick count 0x1'2345'6789 keeps only its low 32 bits.
  EXPECT_EQ(ram::read32(rig.bus, kWork + 0x40 + 0x24 * 3), 0x23456789u);
  EXPECT_EQ(ram::read32(rig.bus, kWork + 0x40 + 0x24 * 2), 0u);  // absent player: not written
  // Global 15 sits at 0x260 + 2 × 15.
  EXPECT_EQ(ram::read16(rig.bus, kWork + 0x260 + 30), 0xFFFEu);
  // A one-shot channel that ended clears its bit at the next write.
  rig.state.channels[1].active = false;
  rig.send({cmd(5)});  // SKIP_SEQ, which does nothing
  // The word is rebuilt from current state on every list, so bit 1 clears once channel 1 stops.
  EXPECT_EQ(ram::read16(rig.bus, kWork + 8), 1u << 6);
  // Every list counts, including one whose commands change nothing.
  EXPECT_EQ(ram::read32(rig.bus, kWork), 43u);
}

TEST(SoundCommands, WithoutSharedWorkNothingIsWritten) {
  support::SoundRig rig;
  rig.state.channels[1].active = true;
  // kSharedWork with address 0 leaves no block, so the LOCK_CHANNEL after it has nowhere to
  // report.
  rig.state.pending_lists = {support::write_command_list(rig.bus, {cmd(kSharedWork, 0), cmd(kLockChannel, 1)})};
  const util::Bytes before = rig.bus.main_ram;
  process_commands(rig.state, rig.bus, {});
  // The whole of main RAM, the list included, must be unchanged after the run.
  EXPECT_TRUE(rig.bus.main_ram == before);
}

TEST(SoundCommands, SharedWorkAtTheTopOfTheAddressSpaceDoesNotWrapToLowMemory) {
  support::SoundRig rig;
  plant_player(rig.state, 15, {0});
  rig.send({cmd(kSharedWork, 0xFFFFFF00)});
  for (std::uint32_t a = 0x01FF8000; a < 0x01FF8400; a += 4) ASSERT_EQ(ram::read32(rig.bus, a), 0u);
}

TEST(SoundCommands, SelfLoopingListStopsAtTheRecordLimit) {
  support::SoundRig rig;
  // With logging on, every executed command prints a line, so counting LOCK_CHANNEL lines counts
  // the commands run.
  support::EnvVar log("TD_SND_LOG", "1");
  const std::uint32_t list = support::write_command_list(rig.bus, {cmd(kLockChannel, 1)});
  // A list's first word links to the next list; pointing it at itself would loop forever without
  // the limit.
  ram::write32(rig.bus, list, list);  // next points at itself
  rig.state.shared_work = kWork;
  rig.state.pending_lists = {list};
  testing::internal::CaptureStderr();
  process_commands(rig.state, rig.bus, {});
  const std::string out = testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t at = out.find("LOCK_CHANNEL"); at != std::string::npos; at = out.find("LOCK_CHANNEL", at + 1))
    ++lines;
  // 4,096 records run before the walk stops; the walk counts as one finished list and leaves
  // nothing pending.
  EXPECT_EQ(lines, 4096u);
  EXPECT_EQ(ram::read32(rig.bus, kWork), 1u);
  EXPECT_TRUE(rig.state.pending_lists.empty());
}

TEST(SoundCommands, ListsRunInTheOrderTheyArrived) {
  support::SoundRig rig;
  // Separate addresses keep the two lists apart, and the second volume winning shows the order
  // they ran in.
  const std::uint32_t first = support::write_command_list(rig.bus, {cmd(kMasterVolume, 10)}, 0x02100000);
  const std::uint32_t second = support::write_command_list(rig.bus, {cmd(kMasterVolume, 20)}, 0x02100100);
  rig.state.pending_lists = {first, second};
  process_commands(rig.state, rig.bus, {});
  EXPECT_FLOAT_EQ(rig.state.gain, 20.0f / 127.0f);
}

struct LogCase {
  std::optional<std::string> value;
  bool logs_start_seq, logs_driver_info;
};

class SoundLogSwitch : public testing::TestWithParam<LogCase> {};

TEST_P(SoundLogSwitch, LogsTheCommandsItsValueAsksFor) {
  const LogCase& c = GetParam();
  support::SoundRig rig;
  // Frame and tick appear in each log line's prefix.
  rig.frame = 3;
  rig.tick = 100;
  support::EnvVar log("TD_SND_LOG", c.value);
  testing::internal::CaptureStderr();
  // Command 34 has no name and logs as "?". Arguments appear in hex, and READ_DRIVER_INFO is the
  // only command here that needs "all".
  rig.send({cmd(kStartSeq, 0, 0x1a, 0, 0xff), cmd(kReadDriverInfo, 0), cmd(34, 1, 2, 3, 0xFFFFFFFF)});
  const std::string out = testing::internal::GetCapturedStderr();
  std::string want;
  if (c.logs_start_seq) want += "snd f3 t100 START_SEQ [0, 1a, 0, ff]\n";
  if (c.logs_driver_info) want += "snd f3 t100 READ_DRIVER_INFO [0, 0, 0, 0]\n";
  if (c.logs_start_seq) want += "snd f3 t100 ? [1, 2, 3, ffffffff]\n";
  EXPECT_EQ(out, want);
}

// An unset variable logs nothing. "1", "" and "ALL" log these commands except READ_DRIVER_INFO,
// and only lower-case "all" adds it. The last, unrecognised value logs nothing.
INSTANTIATE_TEST_SUITE_P(Values, SoundLogSwitch,
                         testing::Values(LogCase{std::nullopt, false, false}, LogCase{"1", true, false},
                                         LogCase{"", true, false}, LogCase{"ALL", true, false},
                                         LogCase{"all", true, true}, LogCase{"\xff\xfe", false, false}));

// Ids past 33, up to the largest, all name as "?".
TEST(SoundCommands, CommandNamesFollowTheirIds) {
  EXPECT_EQ(command_name(0), "START_SEQ");
  EXPECT_EQ(command_name(14), "SETUP_CHANNEL_PCM");
  EXPECT_EQ(command_name(28), "STOP_UNLOCKED_CHANNEL");
  EXPECT_EQ(command_name(33), "READ_DRIVER_INFO");
  EXPECT_EQ(command_name(34), "?");
  EXPECT_EQ(command_name(0xFFFFFFFF), "?");
}

// Driver info block address used by the two tests below.
constexpr std::uint32_t kInfo = 0x02280000;

// Voice records take 0x54 bytes each from the start, each beginning with its index and carrying a
// link at +0x50. Player records of 0x24 bytes follow at 0x540, and track records of 0x40 bytes at
// 0x780 = 0x540 + 16 × 0x24.
TEST(SoundCommands, DriverInfoDescribesPlayersTracksAndVoiceChains) {
  support::SoundRig rig;
  snd::SeqPlayer& a = plant_player(rig.state, 1, {0, 4});
  a.tracks[4]->program = 0x123;
  a.tracks[4]->volume = 90;
  a.tracks[4]->volume2 = 80;
  a.tracks[4]->pitch_bend = -5;
  a.tracks[4]->bend_range = 12;
  a.tracks[4]->pan = -20;
  a.tracks[4]->transpose = -12;
  a.tracks[4]->voices = {7, 3, 11};
  plant_player(rig.state, 9, {2});
  rig.state.synth->locked_voices = 0x8001;
  ram::write32(rig.bus, kInfo + 0x54 * 5 + 0x50, 0xDEADBEEF);
  ram::write8(rig.bus, kInfo + 0x780 + 0x40 * 3, 0x77);  // record 3 is never written
  rig.send({cmd(kReadDriverInfo, kInfo)});
  for (std::uint32_t c = 0; c < 16; ++c) EXPECT_EQ(ram::read8(rig.bus, kInfo + 0x54 * c), c);
  // A voice in no chain gets a zero link, replacing whatever was there.
  EXPECT_EQ(ram::read32(rig.bus, kInfo + 0x54 * 5 + 0x50), 0u);
  // Player records.
  EXPECT_EQ(ram::read8(rig.bus, kInfo + 0x540 + 0x24 * 1), 1);
  EXPECT_EQ(ram::read8(rig.bus, kInfo + 0x540 + 0x24 * 0), 0);
  // Byte 1 holds the slot number, even for a player that is absent.
  EXPECT_EQ(ram::read8(rig.bus, kInfo + 0x540 + 0x24 * 14 + 1), 14);
  // From +8, one byte per track gives that track's record index, or 0xFF for no track. Player 1's
  // tracks 0 and 4 take records 0 and 1, and player 9's track 2 takes record 2.
  EXPECT_EQ(ram::read8(rig.bus, kInfo + 0x540 + 0x24 * 1 + 8 + 0), 0);
  EXPECT_EQ(ram::read8(rig.bus, kInfo + 0x540 + 0x24 * 1 + 8 + 4), 1);
  EXPECT_EQ(ram::read8(rig.bus, kInfo + 0x540 + 0x24 * 1 + 8 + 5), 0xFF);
  EXPECT_EQ(ram::read8(rig.bus, kInfo + 0x540 + 0x24 * 9 + 8 + 2), 2);
  EXPECT_EQ(ram::read8(rig.bus, kInfo + 0x540 + 0x24 * 0 + 8 + 0), 0xFF);
  // Track record 1: player 1's track 4.
  const std::uint32_t t = kInfo + 0x780 + 0x40;
  // Track record fields: program at +2 and the two volumes at +4 and +5. Bend, pan and transpose
  // are signed bytes, so -5 is 0xFB, -20 is 0xEC and -12 is 0xF4.
  EXPECT_EQ(ram::read16(rig.bus, t + 2), 0x123u);
  EXPECT_EQ(ram::read8(rig.bus, t + 4), 90);
  EXPECT_EQ(ram::read8(rig.bus, t + 5), 80);
  EXPECT_EQ(ram::read8(rig.bus, t + 6), 0xFB);
  EXPECT_EQ(ram::read8(rig.bus, t + 7), 12);
  EXPECT_EQ(ram::read8(rig.bus, t + 8), 0xEC);
  EXPECT_EQ(ram::read8(rig.bus, t + 0x13), 0xF4);
  // +0x3C links to the first voice of the track's list as 0x03800000 plus 0x54 per voice index.
  // Each voice's +0x50 links to the next in the chain: 7, 3, 11, then 0.
  EXPECT_EQ(ram::read32(rig.bus, t + 0x3C), 0x03800000u + 0x54 * 7);
  EXPECT_EQ(ram::read32(rig.bus, kInfo + 0x54 * 7 + 0x50), 0x03800000u + 0x54 * 3);
  EXPECT_EQ(ram::read32(rig.bus, kInfo + 0x54 * 3 + 0x50), 0x03800000u + 0x54 * 11);
  EXPECT_EQ(ram::read32(rig.bus, kInfo + 0x54 * 11 + 0x50), 0u);
  EXPECT_EQ(ram::read32(rig.bus, kInfo + 0x780 + 0x3C), 0u);  // track without voices
  EXPECT_EQ(ram::read8(rig.bus, kInfo + 0x780 + 0x40 * 3), 0x77);
  EXPECT_EQ(ram::read32(rig.bus, kInfo + 0x11C0), 0x03800000u);
  // The locked-voice mask is copied as it stands.
  EXPECT_EQ(ram::read32(rig.bus, kInfo + 0x11C4), 0x8001u);
}

TEST(SoundCommands, DriverInfoWritesAtMost32TrackRecords) {
  support::SoundRig rig;
  for (std::uint32_t p = 0; p < 3; ++p)
    plant_player(rig.state, p, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  rig.send({cmd(kReadDriverInfo, kInfo)});
  // Three players with sixteen tracks each would need 48 records. Records run out at player 1's
  // track 15, which is number 31, so player 2 gets 0xFF for every track.
  EXPECT_EQ(ram::read8(rig.bus, kInfo + 0x540 + 0x24 * 1 + 8 + 15), 31);
  for (int t = 0; t < 16; ++t) EXPECT_EQ(ram::read8(rig.bus, kInfo + 0x540 + 0x24 * 2 + 8 + t), 0xFF);
  // A block address of 0 writes nothing.
  support::SoundRig empty;
  empty.send({cmd(kReadDriverInfo, 0)});
  EXPECT_EQ(ram::read32(empty.bus, 0x02000000 + 0x11C0), 0u);
}

}  // namespace
