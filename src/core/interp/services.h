// What the guest call driver does when the interpreter stops for the interrupt hardware or at one of
// the game OS's service entries (save or load a thread context, the idle wait): interrupt handlers are
// entered as nested guest calls, the OS's scheduler is honoured by switching the register file to
// another guest thread, and the idle wait moves emulated time on to the next alarm or frame event.
#pragma once

#include <cstdint>

#include "core/interp/bus.h"

namespace runtime {
struct Machine;
}

namespace interp {

// Guest addresses of the game OS that the interrupt and thread code uses.
inline constexpr std::uint32_t kHandlerTablePointer = 0x01FF8120;
inline constexpr std::uint32_t kPostInterruptArgument = 0x01FF8278;
inline constexpr std::uint32_t kPostInterruptRoutine = 0x02020858;
inline constexpr std::uint32_t kInterruptStack = 0x027E3F78;
inline constexpr std::uint32_t kRescheduleFlagPointer = 0x0202046C;  // a static word
inline constexpr std::uint32_t kRescheduleHold = 0x02135994;
inline constexpr std::uint32_t kCurrentThreadPointer = 0x02135998;
inline constexpr std::uint32_t kCurrentThread = 0x021359B0;
inline constexpr std::uint32_t kFirstThread = 0x021359B4;
inline constexpr std::uint32_t kSaveContextEntry = 0x02020C10;
inline constexpr std::uint32_t kLoadContextEntry = 0x02020C5C;
inline constexpr std::uint32_t kIdleEntry = 0x02022940;
inline constexpr std::uint32_t kSaveContextResume = 0x02020C58;
inline constexpr std::uint32_t kAlarmQueuePointer = 0x02022018;  // a static word
inline constexpr std::uint32_t kAlarmService = 0x02022098;
inline constexpr std::uint32_t kIdleResume = 0x020203AC;

// Entries one dispatch makes at most before it reports an interrupt that stays asserted.
inline constexpr std::uint32_t kDispatchEntries = 100'000;
// Threads the switch walks at most: a longer walk means a list that comes back on itself.
inline constexpr std::uint32_t kThreadWalkLimit = 1'024;

// Enters interrupt n when IME bit 0 and IE bit n are set: its handler (natively when it has a native),
// then the post-interrupt routine, on the interrupt stack with interrupts held. While interrupts are
// held already, the request is latched instead and entered by a later dispatch.
void raise_irq(runtime::Machine& machine, std::uint32_t n);

// Enters every pending interrupt (ram::pending_interrupts), lowest first, clearing each request as it
// is entered; requests that are not enabled stay. After kDispatchEntries entries it stops with one
// message per episode of an interrupt that stays asserted.
void dispatch_irqs(runtime::Machine& machine);

// Fills the register file from the thread context record at address.
void load_thread_context(runtime::Machine& machine, BusCpuState& cpu, std::uint32_t address);

// The interpreter stopped with an interrupt pending: enter the interrupts and, when no native is
// running, switch guest threads as the OS scheduler asks.
void service_interrupt(runtime::Machine& machine, BusCpuState& cpu);

enum class OsService {
  NotService,  // pc is no service entry
  Done,        // serviced; the guest goes on from the register file
  EndsCall,    // the guest call in progress ends with result 0
};

// Performs the OS service whose hooked entry is pc.
OsService run_os_service(runtime::Machine& machine, BusCpuState& cpu, std::uint32_t pc);

}  // namespace interp
