// The interpreter over the machine's memory bus: the run loop's instance for ram::MemoryBus.
#pragma once

#include <cstdint>

#include "core/interp/interp.h"
#include "core/ram.h"

namespace interp {

static_assert(GuestMemory<ram::MemoryBus>);

// The register file of a guest call on the machine's bus.
using BusCpuState = CpuState<ram::MemoryBus>;

extern template RunResult run<ram::MemoryBus>(CpuState<ram::MemoryBus>&, std::uint64_t);

}  // namespace interp
