// Helpers the top-level state machine shares with the other flow natives.
#pragma once

#include <cstdint>

#include "flow/context.h"

namespace flow {

// Screen_Request(kind, id, value) as a flow native.
void request(FlowContext& ctx, std::uint32_t kind, std::uint32_t id, std::uint32_t value);
// The screen saved before a sub-screen started, requested again (kind 0, id 0x11).
void rerequest_saved_screen(FlowContext& ctx);
// The game clock's hook with 0, when the game state asks for it.
void clock_hook(FlowContext& ctx);

}  // namespace flow
