// The natives of the DS system library's card, DMA, clock, touch-panel, power-management and FIFO
// routines, by guest address. The second processor behind those routines is not emulated; the natives
// do at the point of the call what it would have done.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/ext/lookup.h"

namespace sdk {

// Every entry is a Handler named by the library routine's own name; none for any other address.
std::optional<ext::NativeEntry> lookup_native(std::uint32_t address);

// The table, ascending by address.
std::span<const ext::NativeRow> sdk_native_rows();

// Serves the routines whose work has no effect here: does nothing, charges no time, returns 0.
std::uint32_t nop(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count);

}  // namespace sdk
