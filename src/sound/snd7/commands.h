// The game's sound command lists: linked records in guest memory that the game sends by address on
// FIFO tag 7, each executed at once, natively.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ram.h"
#include "sound/snd7/state.h"

namespace snd7 {

// One record: next (0 ends the list), id and four arguments, six little-endian words.
struct Command {
  std::uint32_t next = 0;
  std::uint32_t id = 0;
  std::array<std::uint32_t, 4> a{};
};

inline constexpr std::uint32_t kCommandBytes = 24;
inline constexpr int kMaxCommandsPerList = 4096;

// Command ids the processor acts on.
enum CommandId : std::uint32_t {
  kStartSeq = 0, kStopSeq = 1, kPrepareSeq = 2, kStartPreparedSeq = 3, kPauseSeq = 4,
  kPlayerParam = 6, kTrackParam = 7, kMuteTrack = 8, kAllocatableChannel = 9, kPlayerLocalVar = 10,
  kPlayerGlobalVar = 11, kStartTimer = 12, kStopTimer = 13, kSetupChannelPcm = 14, kSetupAlarm = 18,
  kChannelTimer = 19, kChannelVolume = 20, kChannelPan = 21, kMasterVolume = 23, kLockChannel = 26,
  kUnlockChannel = 27, kSharedWork = 29, kInvalidateSeq = 30, kInvalidateBank = 31,
  kInvalidateWave = 32, kReadDriverInfo = 33,
};

// The command's name as the log shows it; "?" for an id the processor does not know.
std::string_view command_name(std::uint32_t id);

// What TD_SND_LOG asks for: unset or not valid text logs nothing, "all" every command, anything else
// every command but READ_DRIVER_INFO, which the game sends every frame.
enum class LogMode { None, AllButDriverInfo, All };
LogMode log_mode();
// "snd f{frame} t{tick} {name} [{a0:x}, {a1:x}, {a2:x}, {a3:x}]"
std::string log_line(std::uint64_t frame, std::uint64_t tick, const Command& command);

Command read_command(const ram::MemoryBus& bus, std::uint32_t address);
void execute_command(SoundState& state, ram::MemoryBus& bus, const Command& command, std::uint64_t now);

// START_SEQ and PREPARE_SEQ: copy the sequence, load its bank and wave archives into the sound data
// and start the player (held for PREPARE_SEQ). The loading belongs with the sequence player.
void start_sequence_command(SoundState& state, const ram::MemoryBus& bus, const Command& command,
                            bool held);

// The wave addresses of the first `count` entries of the SWAR archive at `archive`: offsets are made
// addresses, 0 stays "no wave".
std::vector<std::uint32_t> read_wave_archive(const ram::MemoryBus& bus, std::uint32_t archive, std::uint32_t count);

// READ_DRIVER_INFO: the channels, players and tracks as the game's driver-information block holds them.
void write_driver_info(SoundState& state, ram::MemoryBus& bus, std::uint32_t block);

}  // namespace snd7
