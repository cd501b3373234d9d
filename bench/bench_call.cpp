// The guest call driver's costs: a call of a routine that returns at once, a round trip from guest
// code through a hooked address to a native and back, and an ALU loop run through call_guest in
// slices that end at every frame event, beside the same loop run by the bare interpreter (items are
// guest instructions, so items_per_second of the loops is their instruction rate).
#include <benchmark/benchmark.h>

#include <memory>

#include "core/ext/hooks.h"
#include "core/guest_call.h"
#include "core/interp/bus.h"
#include "support/bus_fixture.h"

namespace {

using ext::NativeArg;
using runtime::Machine;

constexpr std::uint32_t kCode = 0x02100000;
constexpr std::uint32_t kHooked = 0x02044514;  // a Labelled routine the host below takes over
constexpr std::uint32_t kRoundTrips = 1000;

// bx lr
constexpr std::uint32_t kReturn[] = {0xE12FFF1E};
// mov r5, lr; mov r12, r0; mov r4, #1000; loop: blx r12; subs r4, r4, #1; bne loop; bx r5
constexpr std::uint32_t kCallLoop[] = {0xE1A0500E, 0xE1A0C000, 0xE3A04FFA, 0xE12FFF3C,
                                       0xE2544001, 0x1AFFFFFC, 0xE12FFF15};
// add r0, r0, r1; eor r2, r2, r0, ror #3; orr r4, r4, r2, lsl #1; and r5, r4, r0; mov r6, r5, lsr #2;
// cmp r6, r7; addne r8, r8, #1; subs r3, r3, #1; bne loop; bx lr
constexpr std::uint32_t kAluLoop[] = {0xE0800001, 0xE02221E0, 0xE1844082, 0xE0045000, 0xE1A06125,
                                      0xE1560007, 0x12888001, 0xE2533001, 0x1AFFFFF6, 0xE12FFF1E};
constexpr std::uint32_t kAluRounds = 2'000'000;  // 18 million instructions: about 24 frame slices

struct AnswerHost : ext::Host {
  std::optional<std::uint32_t> handle_labelled(Machine&, std::uint32_t, std::string_view, ext::NativeArgs args,
                                               std::uint32_t count) override {
    return ext::arg(args, count, 0) + 1;
  }
};

std::unique_ptr<Machine> machine_with(std::span<const std::uint32_t> code) {
  auto m = std::make_unique<Machine>(support::StaticImage{}.engine(), support::blank_bus());
  ram::install_native_hooks(*m);
  for (std::size_t i = 0; i < code.size(); ++i) ram::write(m->bus, kCode + 4 * std::uint32_t(i), code[i], 4);
  return m;
}

void BM_CallReturningAtOnce(benchmark::State& state) {
  auto m = machine_with(kReturn);
  AnswerHost host;
  const NativeArg args[2] = {NativeArg::word(1), NativeArg::word(2)};
  for (auto _ : state) benchmark::DoNotOptimize(interp::call_guest(*m, host, kCode, args, 2));
}

// items: native round trips (items_per_second⁻¹ is the time of one, the loop's three instructions
// around it included).
void BM_HookedNativeRoundTrip(benchmark::State& state) {
  auto m = machine_with(kCallLoop);
  AnswerHost host;
  const NativeArg args[1] = {NativeArg::word(kHooked)};
  for (auto _ : state) benchmark::DoNotOptimize(interp::call_guest(*m, host, kCode, args, 1));
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kRoundTrips);
}

const NativeArg kAluArgs[4] = {NativeArg::word(0), NativeArg::word(0x9E3779B9), NativeArg::word(0),
                               NativeArg::word(kAluRounds)};

void BM_AluLoopThroughCallGuest(benchmark::State& state) {
  auto m = machine_with(kAluLoop);
  AnswerHost host;
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    const std::uint64_t before = m->ticks * runtime::INSTRUCTIONS_PER_TICK + m->instruction_remainder;
    benchmark::DoNotOptimize(interp::call_guest(*m, host, kCode, kAluArgs, 4));
    instructions += m->ticks * runtime::INSTRUCTIONS_PER_TICK + m->instruction_remainder - before;
  }
  state.SetItemsProcessed(std::int64_t(instructions));
  state.counters["frame_events"] = double(m->next_frame_event / runtime::TICKS_PER_FRAME - 1);
}

void BM_AluLoopBareInterpreter(benchmark::State& state) {
  auto m = machine_with(kAluLoop);
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    interp::BusCpuState cpu;
    cpu.bus = &m->bus;
    cpu.r[1] = 0x9E3779B9;
    cpu.r[3] = kAluRounds;
    cpu.r[14] = interp::RETURN_SENTINEL;
    cpu.r[15] = kCode;
    cpu.control = 0x1F;
    benchmark::DoNotOptimize(interp::run(cpu, ~std::uint64_t{0}));
    instructions += cpu.executed;
  }
  state.SetItemsProcessed(std::int64_t(instructions));
}

BENCHMARK(BM_CallReturningAtOnce);
BENCHMARK(BM_HookedNativeRoundTrip);
BENCHMARK(BM_AluLoopThroughCallGuest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AluLoopBareInterpreter)->Unit(benchmark::kMillisecond);

}  // namespace
