// Interpreter speed in guest instructions per second (items_per_second): an ARM loop of ALU operations
// and a branch, a Thumb loop of loads and stores in main RAM, and both with the instruction counts of
// the profiler present. The guest memory is the test memory, whose main RAM and TCM paths are the ones
// the machine's bus has.
#include <benchmark/benchmark.h>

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

constexpr std::uint32_t kCode = 0x02000000;
constexpr std::uint32_t kData = 0x02100000;

void run_slices(benchmark::State& state, support::CpuFixture& f, bool thumb) {
  std::uint64_t total = 0;
  for (auto _ : state) {
    f.cpu.r[15] = kCode;
    f.cpu.t = thumb;
    f.cpu.r[1] = thumb ? kData : 0x9E3779B9;
    f.cpu.r[3] = 0x7FFFFFFF;
    f.cpu.r[4] = 0x7FFFFFFF;
    f.cpu.executed = 0;
    benchmark::DoNotOptimize(interp::run(f.cpu, kSlice));
    total += f.cpu.executed;
  }
  state.SetItemsProcessed(std::int64_t(total));
}

void arm_loop(benchmark::State& state, bool counts) {
  support::CpuFixture f;
  for (std::uint32_t i = 0; i < std::size(kArmLoop); ++i) f.mem.put32(kCode + 4 * i, kArmLoop[i]);
  if (counts) f.cpu.counts.emplace(interp::kCountEntries);
  run_slices(state, f, false);
}

void thumb_loop(benchmark::State& state, bool counts) {
  support::CpuFixture f;
  for (std::uint32_t i = 0; i < std::size(kThumbLoop); ++i) f.mem.put16(kCode + 2 * i, kThumbLoop[i]);
  if (counts) f.cpu.counts.emplace(interp::kCountEntries);
  run_slices(state, f, true);
}

void BM_ArmAluLoop(benchmark::State& state) { arm_loop(state, false); }
void BM_ArmAluLoopCounts(benchmark::State& state) { arm_loop(state, true); }
void BM_ThumbLoadStoreLoop(benchmark::State& state) { thumb_loop(state, false); }
void BM_ThumbLoadStoreLoopCounts(benchmark::State& state) { thumb_loop(state, true); }

BENCHMARK(BM_ArmAluLoop);
BENCHMARK(BM_ArmAluLoopCounts);
BENCHMARK(BM_ThumbLoadStoreLoop);
BENCHMARK(BM_ThumbLoadStoreLoopCounts);

}  // namespace
