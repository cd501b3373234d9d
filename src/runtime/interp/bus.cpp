// The one instance of the run loop for the machine's bus; everything it executes is inlined here.
#include "runtime/interp/bus.h"

#include "runtime/interp/run.h"

template interp::RunResult interp::run<ram::MemoryBus>(interp::CpuState<ram::MemoryBus>&, std::uint64_t);
