// The native call entry: the one way to call a guest address the way the game would, from outside the
// interpreter's own flow (the guest call driver at a hooked address, the frame driver, natives, the
// scene flow, interrupt handlers).
#pragma once

#include <cstdint>

#include "runtime/ext/native.h"

namespace ext {

// Runs the address's native when it has one, lets the host take over a Labelled routine, and otherwise
// interprets the guest routine; returns the call's r0. A problem of guest execution ends the call with
// 0 and a line in the machine's message list, never a failure to the caller.
std::uint32_t call(runtime::Machine& machine, Host& host, std::uint32_t address, NativeArgs args,
                   std::uint32_t count);

}  // namespace ext
