// Interpreter speed in guest instructions per second (items_per_second): an ARM loop of ALU operations
// and a branch, a Thumb loop of loads and stores, and both with the instruction counts of the profiler
// present. Each runs on the test memory and on the machine's memory bus; on the bus the ARM loop runs
// in main RAM and the Thumb loop in the instruction TCM, where the game keeps its hot Thumb code.
#include <benchmark/benchmark.h>

#include "core/interp/bus.h"
#include "support/bus_fixture.h"
#include "support/cpu_fixture.h"

namespace {

constexpr std::uint64_t kSlice = 1'000'000;

// add r0, r0, r1; eor r2, r2, r0, ror #3; orr r4, r4, r2, lsl #1; and r5, r4, r0; mov r6, r5, lsr #2;
// cmp r6, r7; addne r8, r8, #1; subs r3, r3, #1; bne loop
constexpr std::uint32_t kArmLoop[] = {0xE0800001, 0xE02221E0, 0xE1844082, 0xE0045000, 0xE1A06125,
                                      0xE1560007, 0x12888001, 0xE2533001, 0x1AFFFFF6};
// ldr r0, [r1]; add r0, r0, r2; str r0, [r1, #4]; ldrh r3, [r1, #2]; strb r3, [r1, #8]; add r1, #4;
// sub r4, #1; bne loop
constexpr std::uint16_t kThumbLoop[] = {0x6808, 0x1880, 0x6048, 0x884B, 0x720B, 0x3104, 0x3C01, 0xD1F7};

constexpr std::uint32_t kMainCode = 0x02000000;
constexpr std::uint32_t kItcmCode = 0x01FF8000;
constexpr std::uint32_t kData = 0x02100000;

struct Flat {
  support::FlatMemory mem;
  void put32(std::uint32_t a, std::uint32_t v) { mem.put32(a, v); }
  void put16(std::uint32_t a, std::uint16_t v) { mem.put16(a, v); }
};

struct Bus {
  ram::MemoryBus mem = support::blank_bus();
  void put32(std::uint32_t a, std::uint32_t v) { ram::write32(mem, a, v); }
  void put16(std::uint32_t a, std::uint16_t v) { ram::write16(mem, a, v); }
};

template <class Memory>
void run_loop(benchmark::State& state, bool thumb, std::uint32_t code, bool counts) {
  Memory m;
  interp::CpuState<decltype(m.mem)> cpu;
  cpu.bus = &m.mem;
  cpu.control = 0x1F;
  if (thumb) {
    for (std::uint32_t i = 0; i < std::size(kThumbLoop); ++i) m.put16(code + 2 * i, kThumbLoop[i]);
  } else {
    for (std::uint32_t i = 0; i < std::size(kArmLoop); ++i) m.put32(code + 4 * i, kArmLoop[i]);
  }
  if (counts) cpu.counts.emplace(interp::kCountEntries);
  std::uint64_t total = 0;
  for (auto _ : state) {
    cpu.r[15] = code;
    cpu.t = thumb;
    cpu.r[1] = thumb ? kData : 0x9E3779B9;
    cpu.r[3] = 0x7FFFFFFF;
    cpu.r[4] = 0x7FFFFFFF;
    cpu.executed = 0;
    benchmark::DoNotOptimize(interp::run(cpu, kSlice));
    total += cpu.executed;
  }
  state.SetItemsProcessed(std::int64_t(total));
}

void BM_ArmAluLoop(benchmark::State& state) { run_loop<Flat>(state, false, kMainCode, false); }
void BM_ArmAluLoopCounts(benchmark::State& state) { run_loop<Flat>(state, false, kMainCode, true); }
void BM_ThumbLoadStoreLoop(benchmark::State& state) { run_loop<Flat>(state, true, kMainCode, false); }
void BM_ThumbLoadStoreLoopCounts(benchmark::State& state) { run_loop<Flat>(state, true, kMainCode, true); }
void BM_BusArmAluLoop(benchmark::State& state) { run_loop<Bus>(state, false, kMainCode, false); }
void BM_BusArmAluLoopCounts(benchmark::State& state) { run_loop<Bus>(state, false, kMainCode, true); }
void BM_BusThumbItcmLoop(benchmark::State& state) { run_loop<Bus>(state, true, kItcmCode, false); }
void BM_BusThumbItcmLoopCounts(benchmark::State& state) { run_loop<Bus>(state, true, kItcmCode, true); }

BENCHMARK(BM_ArmAluLoop);
BENCHMARK(BM_ArmAluLoopCounts);
BENCHMARK(BM_ThumbLoadStoreLoop);
BENCHMARK(BM_ThumbLoadStoreLoopCounts);
BENCHMARK(BM_BusArmAluLoop);
BENCHMARK(BM_BusArmAluLoopCounts);
BENCHMARK(BM_BusThumbItcmLoop);
BENCHMARK(BM_BusThumbItcmLoopCounts);

}  // namespace
