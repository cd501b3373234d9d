// The flow table (the game routines that have a flow native) and the one way into it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "flow/context.h"

namespace flow {

struct FlowEntry {
  std::uint32_t address;
  std::string_view name;
  FlowNative native;
};

// The entry of a flow native's guest address, or none.
const FlowEntry* find_flow_native(std::uint32_t address);

// A flow native between GuestAccess enter and leave (leave's value is returned); any other address is a
// plain guest call.
std::uint32_t dispatch(FlowContext& ctx, std::uint32_t address, ext::NativeArgs args, std::uint32_t count);

// The frame driver's entry, once per frame while the main state is 5: 2 when the flow has ended (the
// driver then sets main state 2), else 0.
std::uint32_t run_top(const rom::FlowLayout& layout, ext::GuestAccess& guest);

}  // namespace flow
