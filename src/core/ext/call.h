// The native call entry: the one way to call a guest address the way the game would, from outside the
// interpreter's own flow (the guest call driver at a hooked address, the frame driver, natives, the
// scene flow, interrupt handlers).
#pragma once

#include <cstdint>
#include <optional>

#include "core/ext/native.h"

namespace ext {

// Runs the address's native when it has one, lets the host take over a Labelled routine, and otherwise
// interprets the guest routine; returns the call's r0. A problem of guest execution ends the call with
// 0 and a line in the machine's message list, never a failure to the caller.
std::uint32_t call(runtime::Machine& machine, Host& host, std::uint32_t address, NativeArgs args,
                   std::uint32_t count);

// The part of `call` that does not interpret the routine itself: the result of a live overlay hook,
// of the native or of the host (with the comparison modes where they apply), or none when the guest
// routine is to be interpreted (an entry without a native, or a host that declined).
std::optional<std::uint32_t> call_native(runtime::Machine& machine, Host& host, std::uint32_t address,
                                         NativeArgs args, std::uint32_t count);

// Interprets the routine at address with its hook mark cleared for the call, so that the interpreter
// does not stop at the routine's own first instruction for its native again, and puts back the mark
// it found. What a native runs when it leaves the work to the game's own routine.
std::uint32_t call_guest_unhooked(runtime::Machine& machine, Host& host, std::uint32_t address, NativeArgs args,
                                  std::uint32_t count);

// The shadow comparison's choice of natives: reads that leave guest memory alone, below the overlays,
// and none of the SDK library's.
bool shadow_candidate(std::uint32_t address, const NativeEntry& entry);

}  // namespace ext
