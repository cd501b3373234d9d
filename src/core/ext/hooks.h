// Installing the native-hook marks of a new machine.
#pragma once

#include <array>
#include <cstdint>

#include "core/machine.h"

namespace ram {

// Guest addresses the guest call driver services itself (save and load a thread context, the idle
// wait); they are marked although no native entry exists for them.
inline constexpr std::array<std::uint32_t, 3> kServiceAddresses{0x02020C10, 0x02020C5C, 0x02022940};

// Replaces every mark of the bus (main RAM's bitmap, the instruction TCM's bitmap and the set of other
// addresses) by the marks of ext::list_hooked_addresses and the service addresses. Marks in the ITCM
// window go into its bitmap like ram::set_hook puts them there.
void install_native_hooks(MemoryBus& bus);
void install_native_hooks(runtime::Machine& machine);

}  // namespace ram
