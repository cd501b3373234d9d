// The game's main state stack (a depth counter and one state per nesting level, in guest memory), its
// accessors as natives, the frame driver's three entry points into it, and the one-line accessors of
// the game-state and game-flow records.
#pragma once

#include <cstdint>

#include "core/ext/native.h"

namespace runtime {
struct Machine;
}

namespace natives {

// The state at the current depth.
std::uint32_t current_main_state(runtime::Machine& machine);
// Sets the state at the current depth, clears the slot words of the levels from there to 13 and ends
// the task each of them recorded (through the game's routine at kEndTask).
void set_main_state(runtime::Machine& machine, ext::Host& host, std::uint32_t state);
// Main state 0 (boot) done natively; always returns the next state, 5.
std::uint32_t run_boot_state(runtime::Machine& machine, ext::Host& host);

inline constexpr std::uint32_t kEndTask = 0x0203FD58;
inline constexpr std::uint32_t kTopState = 5;

std::uint32_t Main_IncStateDepth(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count);
std::uint32_t Main_DecStateDepth(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count);
std::uint32_t Main_GetStateAtDepth(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                   std::uint32_t count);
std::uint32_t Main_SetState(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count);
std::uint32_t Main_AdvanceStateSequence(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                        std::uint32_t count);
std::uint32_t GameState_SetPointer(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                   std::uint32_t count);
std::uint32_t GameState_GetField0x78(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                     std::uint32_t count);
std::uint32_t GameState_GetField0x7a(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                     std::uint32_t count);
std::uint32_t GameState_GetField0x98(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                     std::uint32_t count);
std::uint32_t GameFlow_GetStateField4(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                      std::uint32_t count);

}  // namespace natives
