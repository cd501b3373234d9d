// The sound processor done natively. The machine's pass drives it in two places: the alarm step once
// per frame, and every word the game sends on FIFO tag 7 (render up to now, then run the command
// lists). Each operation here takes the parts of the machine it uses, so the core runs and is tested
// without a whole machine; the machine's entry points forward to these.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/ram.h"
#include "sound/snd7/state.h"

namespace snd7 {

// Renders every output frame due between the last update and tick t (the fraction of a frame carried
// on) and appends them to the output queue. The first call only starts the timeline; a tick not after
// the last update renders nothing.
void update_audio(SoundState& state, const ram::MemoryBus& bus, std::uint64_t t);

// Mixes `frames` interleaved stereo frames of the synthesiser's voices and then of every active channel
// into `out` (2 × frames values), then applies the master gain.
void render_frames(SoundState& state, const ram::MemoryBus& bus, std::span<float> out);

// Writes the busy players and channels, the players' variables and the global variables into the
// game's shared work area, when the game named one.
void write_shared_work(SoundState& state, ram::MemoryBus& bus);

// The machine's clock as the command lists see it: the frame counter for the log, the tick count for
// the alarms they start.
struct CommandClock {
  std::uint64_t frame = 0;
  std::uint64_t tick = 0;
};

// Executes and empties the pending command lists, in the order they arrived.
void process_commands(SoundState& state, ram::MemoryBus& bus, CommandClock clock);

// How the alarm step reaches the game: the receive callback registered for FIFO tag 7 (looked up at
// each firing, since the game may change it from a callback), and a guest call with three word
// arguments through the native call entry. The guest code may send command lists, which re-enter the
// sound state.
struct AlarmCalls {
  std::function<std::optional<std::uint32_t>()> tag7_callback;
  std::function<void(std::uint32_t address, std::uint32_t a0, std::uint32_t a1, std::uint32_t a2)> call;
};

// Fires every alarm due by `now` (earliest first, slot order on ties), rendering up to each one's due
// time before its callback; then renders up to now and writes the shared work.
void run_alarms(SoundState& state, ram::MemoryBus& bus, std::uint64_t now, const AlarmCalls& calls);

// The alarm side of SETUP_ALARM, START_TIMER and STOP_TIMER.
void setup_alarm(SoundState& state, std::uint32_t slot, std::uint32_t delay, std::uint32_t period,
                 std::uint32_t id);
void start_alarms(SoundState& state, std::uint32_t mask, std::uint64_t now);
void stop_alarms(SoundState& state, std::uint32_t mask);

}  // namespace snd7
