// The ARM9 interpreter: runs guest ARM and Thumb code on a register file over guest memory and stops
// whenever the guest call driver has something to do (a return, a native hook, an SWI, an interrupt,
// an error, the end of the budget).
#pragma once

#include <cstdint>

#include "core/interp/cpu.h"
#include "core/interp/memory.h"

namespace interp {

// Executes at most `budget` instructions (counted on from cpu.executed). The first instruction of
// every run executes even at a hooked address or with an interrupt pending, so the driver can resume
// there. Instantiated in run.h's users: the machine's bus and the test memory.
template <GuestMemory Bus>
RunResult run(CpuState<Bus>& cpu, std::uint64_t budget);

}  // namespace interp
