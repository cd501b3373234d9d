// The guest call driver: calls a guest routine as the game's own code would and services everything
// the interpreter stops for (natives at hooked addresses, BIOS calls, interrupts, the frame event,
// errors), keeping emulated time and the machine's message list. Every guest execution goes through it.
#pragma once

#include <cstdint>

#include "core/ext/native.h"
#include "core/interp/bus.h"
#include "core/machine.h"

namespace interp {

// Calls target (bit 0 set: Thumb) with the first min(count, args.size()) arguments and returns its r0,
// or 0 when guest execution failed (one line then goes to the machine's message list).
std::uint32_t call_guest(runtime::Machine& machine, ext::Host& host, std::uint32_t target, ext::NativeArgs args,
                         std::uint32_t count);

// The interpreter stopped before the instruction at pc, whose address is hooked: runs the call entry
// for pc on r0-r3 and the four stack words, then returns to the guest as BX LR would, with the
// native's second result word in r1 when that native set one. When no native takes the routine (the
// host declines, or the entry has none) the register file is left as it is, and the interpreter goes
// on with the routine's own code.
void run_hooked_native(runtime::Machine& machine, ext::Host& host, BusCpuState& cpu, std::uint32_t pc);

// A frame event was reached: every 59th one (just under an emulated second) the instruction counts
// are flushed into a sample, so that no saturating counter can fill up between two samples.
void frame_event_reached(runtime::Machine& machine);

}  // namespace interp

namespace runtime {

// The stop address of the program's start routine: the call ends there as if it had returned.
inline constexpr std::uint32_t kStartRoutineStop = 0x02034A08;

// Runs the program's start routine once, up to kStartRoutineStop, and clears the bus's pending start.
void run_start_routine(Machine& machine, ext::Host& host, std::uint32_t start);

}  // namespace runtime
