// The sound processor's entry points on the whole machine: the FIFO native's render and command run,
// and the frame driver's alarm step, whose callbacks enter the game through the native call entry.
#pragma once

#include <cstdint>

namespace runtime {
struct Machine;
}
namespace ext {
class Host;
}

namespace snd7 {

// Brings the sound up to `tick` (the machine's tick count when the FIFO native calls it).
void update_audio(runtime::Machine& machine, std::uint64_t tick);
// Runs and empties the pending command lists, stamped with the machine's frame counter and ticks.
void process_commands(runtime::Machine& machine);
// Writes the game's shared work area.
void write_shared_work(runtime::Machine& machine);
// The frame's alarm step at the machine's current tick count; each due alarm calls the game's FIFO
// tag-7 receive callback with (7, (id << 8) | slot, 0) on behalf of `host`.
void run_alarms(runtime::Machine& machine, ext::Host& host);

}  // namespace snd7
