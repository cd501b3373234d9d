// What the guest call driver does when the interpreter stops for the interrupt hardware or at one of
// the game OS's service entries (save or load a thread context, the idle wait). These are the
// driver's hand-over points to the interrupt and thread-switch code.
#pragma once

#include <cstdint>

#include "runtime/interp/bus.h"

namespace runtime {
struct Machine;
}

namespace interp {

// The interpreter stopped with an interrupt pending: enter the interrupts and switch guest threads.
void service_interrupt(runtime::Machine& machine, BusCpuState& cpu);

// Performs the OS service whose hooked entry is pc and returns true; false when pc is no such entry.
bool run_os_service(runtime::Machine& machine, BusCpuState& cpu, std::uint32_t pc);

}  // namespace interp
