// The whole emulated system: the game's code, the guest memory, the sound processor's state, the timing
// model, the bookkeeping of guest calls and natives, the lists through which it tells the shell what
// went wrong, and the state natives keep between calls. One thread owns it at a time (the main thread
// while it is built and powered on, the machine thread afterwards), so it takes no lock; every
// operation takes it by exclusive reference. It is handed on by pointer and never copied.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rom.h"
#include "core/interp/cpu.h"
#include "core/native_state.h"
#include "core/ram.h"
#include "natives/sdk/mic_state.h"
#include "sound/snd7/state.h"
#include "util.h"

namespace runtime {

// The tick counter counts the DS bus clock (33,513,982 Hz) divided by 64.
inline constexpr double TICKS_PER_SECOND = 523'655.96875;
// Interpreted code and natives are charged in instruction units; this many make one tick.
inline constexpr std::uint64_t INSTRUCTIONS_PER_TICK = 85;
// A frame event (the vertical blank, interrupt 0) falls every this many ticks.
inline constexpr std::uint64_t TICKS_PER_FRAME = 8'753;

inline constexpr std::uint32_t kFirstCallStackPointer = 0x027E3778;
inline constexpr std::uint64_t kInstructionBudget = 4'000'000'000;
inline constexpr std::size_t kBackupSize = 524'288;  // the cartridge's save chip

// An overlay loaded now: its id and the guest range [start, end) it occupies.
struct LoadedOverlay {
  std::uint32_t id = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const LoadedOverlay&) const = default;
};

// The game's receive callbacks, by inter-processor FIFO tag.
using PxiCallbacks = std::map<std::uint32_t, std::uint32_t>;

// The instruction counts collected between two changes of the loaded overlays.
struct CountSample {
  std::vector<LoadedOverlay> overlays;
  // (guest address, count) of main RAM ascending, then of the instruction TCM ascending
  std::vector<std::pair<std::uint32_t, std::uint32_t>> counts;
};

// year within the century, month, day, weekday (0 = Sunday), hour, minute, second
using ClockRecord = std::array<std::uint32_t, 7>;

struct Machine {
  Machine(rom::EngineImage engine_image, ram::MemoryBus memory);
  // Writes a pc log that is still being collected (runtime::write_pc_log, in pc_log.cpp).
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  Machine(Machine&&) = default;
  Machine& operator=(Machine&&) = default;

  // The only way natives and the guest call driver advance emulated time.
  void charge_time(std::uint64_t units);

  // Owned components. The bus holds the card's address space (with the card paths the patch folder
  // replaced), the pending start routine and the card's chip ID and size.
  rom::EngineImage engine;
  ram::MemoryBus bus;
  snd7::SoundState sound;
  sdk::MicState mic;
  natives::SpeakerMap speakers;
  std::optional<natives::ProportionalWidths> widths;
  natives::VoiceState voice;
  util::Bytes backup = util::Bytes(kBackupSize, 0xFF);
  bool backup_dirty = false;

  // Time.
  std::uint64_t ticks = 0;
  std::uint64_t next_frame_event = TICKS_PER_FRAME;
  std::uint64_t instruction_remainder = 0;  // below INSTRUCTIONS_PER_TICK after every charge
  std::optional<std::uint64_t> tick_timer_base;  // ticks when the game first started timer 0
  std::uint32_t interrupt_depth = 0;             // interrupt handlers and alarm services running
  std::uint64_t interrupts_raised = 0;
  bool irq_stuck_reported = false;  // "stays asserted" was said since a dispatch last found none pending

  // Guest calls and natives.
  std::uint32_t next_call_sp = kFirstCallStackPointer;
  std::uint32_t native_depth = 0;  // natives running on behalf of interpreted code
  std::uint32_t native_caller_lr = 0;
  std::optional<std::uint32_t> pending_r1;  // a native's second result word
  std::vector<std::uint32_t> guest_call_stack;  // targets of the guest calls in progress, outermost first
  std::uint64_t instruction_budget = kInstructionBudget;
  std::optional<std::uint32_t> stop_address;

  // Lists for the shell, which takes them whole.
  std::vector<std::string> messages;  // problems of guest execution
  std::vector<std::string> notices;   // texts that send the game back to its menu

  // State kept for natives and the shell.
  std::vector<LoadedOverlay> loaded_overlays;
  PxiCallbacks pxi_callbacks;
  std::vector<std::uint32_t> mic_message;  // words of the microphone message being assembled
  std::uint64_t frame_counter = 0;
  std::optional<std::int64_t> clock_base;  // seconds since 1970 of the player's local time
  ClockRecord clock{0, 1, 1, 0, 0, 0, 0};
  std::uint16_t keys = 0;  // bit 15 set while the lid is closed
  std::uint16_t pen_down = 0;
  std::uint16_t touch_x = 0;
  std::uint16_t touch_y = 0;
  std::uint16_t last_pen_x = 0;
  std::uint16_t last_pen_y = 0;
  bool sleep_requested = false;
  std::optional<std::uint32_t> capture_request;  // a DISPCAPCNT value when a capture is due
  // What that capture overwrote in its bank, (bank, (offset, old value) pairs), when it also read the bank
  // as source B; empty otherwise. The presenter repeats such a capture from the bank as it was.
  std::pair<std::uint64_t, std::vector<std::pair<std::uint64_t, std::uint16_t>>> capture_before;

  // Debugging state.
  std::optional<std::uint32_t> native_under_check;  // TD_CHECK_NATIVE
  bool shadow = false;                              // TD_SHADOW
  std::uint32_t pc_log_start = 0;                   // TD_PCLOG
  std::uint32_t pc_log_end = 0;
  std::optional<std::string> pc_log_path;  // present: the pc log is armed
  std::optional<std::vector<interp::PcRecord>> pc_log;
  bool pc_log_finished = false;
  std::optional<std::vector<std::uint32_t>> instruction_counts;  // interp::kCountEntries when profiling
  std::vector<CountSample> count_samples;
};

// Builds the machine from the engine image: the text tables, the bus with the card's address space,
// the debugging switches, and the native hooks. Fails only as the bus's construction does (util::fatal
// on a content folder whose code does not fit its memory); missing text tables, a missing patch folder
// or a malformed switch leave their feature off without a message.
std::unique_ptr<Machine> new_machine(rom::EngineImage engine);

// When instruction counts are kept: collects every non-zero counter as (guest address, count), zeroes
// the counters, and appends a sample with the loaded overlays when anything was counted.
void flush_instruction_counts(Machine& machine);

// The debugging switches' values as they are read from the environment (none when unset or not UTF-8).
struct PcLogSwitch {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string path;
};
// TD_CHECK_NATIVE: leading "0x" removed (repeatedly), then hexadecimal with an optional "+".
std::optional<std::uint32_t> parse_native_address(std::string_view text);
// TD_PCLOG: "start,end,path[,ignored...]".
std::optional<PcLogSwitch> parse_pc_log(std::string_view text);

}  // namespace runtime

namespace rom {
// The static-image word as natives read it, from the image the machine holds.
inline std::uint32_t read_static_word(const runtime::Machine& machine, std::uint32_t address) {
  return read_static_word(machine.engine, address);
}
}  // namespace rom
