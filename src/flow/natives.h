// The flow natives, each replacing the game routine of the same name.
#pragma once

#include <cstdint>
#include <optional>

#include "flow/context.h"

namespace flow {

using Result = std::optional<std::uint32_t>;

Result Main_ScopedFadeCheck(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count);
Result Top_Run(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count);
Result Top_BootOverlays(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count);
Result Scene_Run(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count);
Result SaveSelect_Run(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count);
Result Screen_Request(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count);
Result Screen_Run(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count);
Result Screen_Transition(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count);
Result Screen_LoadOverlay(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count);
Result Screen_UnloadOverlay(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count);
Result SceneLoopA_Init(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count);
Result SceneLoopA_Run(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count);
Result SceneLoopB_Init(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count);
Result SceneLoopB_Run(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count);

// The save selection's menu table: the next state for a screen result, none for 0, 9 and above 22.
std::optional<std::uint32_t> lookup_step_table(std::uint32_t result);

// Argument i of a flow native that reads it; a missing one is a broken invariant (the flow always
// passes all of them).
std::uint32_t required_arg(ext::NativeArgs args, std::uint32_t count, std::uint32_t i);

}  // namespace flow
