// The one instance of the run loop for the machine's bus; everything it executes is inlined here.
#include "core/interp/bus.h"

#include "core/interp/run.h"

template interp::RunResult interp::run<ram::MemoryBus>(interp::CpuState<ram::MemoryBus>&, std::uint64_t);
