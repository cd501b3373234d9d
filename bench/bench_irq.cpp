// Interrupt entry: one interrupt dispatched through a guest handler and the post-interrupt routine,
// and the worst case of a dispatch, an interrupt that stays asserted through all 100,000 entries.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/interp/services.h"
#include "core/machine.h"
#include "support/bus_fixture.h"

namespace {

using runtime::Machine;

constexpr std::uint32_t kHandler = 0x02100000;
constexpr std::uint32_t kHandlerTable = 0x027E0400;
constexpr std::uint32_t kCounter = 0x02100100;
// ldr r1,[pc,#12]; ldr r2,[r1]; add r2,#1; str r2,[r1]; bx lr; counter
constexpr std::uint32_t kCountingHandler[] = {0xE59F100C, 0xE5912000, 0xE2822001, 0xE5812000, 0xE12FFF1E, kCounter};

std::unique_ptr<Machine> machine_with_handlers() {
  auto m = std::make_unique<Machine>(support::StaticImage{}.engine(), support::blank_bus());
  for (std::size_t i = 0; i < std::size(kCountingHandler); ++i)
    ram::write(m->bus, kHandler + 4 * std::uint32_t(i), kCountingHandler[i], 4);
  ram::write(m->bus, interp::kPostInterruptRoutine, 0xE12FFF1E, 4);  // bx lr
  ram::write(m->bus, interp::kHandlerTablePointer, kHandlerTable, 4);
  ram::write(m->bus, kHandlerTable, kHandler, 4);
  ram::write(m->bus, kHandlerTable + 4 * 21, kHandler, 4);
  ram::write(m->bus, 0x04000208, 1, 4);
  ram::write(m->bus, 0x04000210, 1 | 1u << 21, 4);
  return m;
}

void BM_DispatchOneInterrupt(benchmark::State& state) {
  auto m = machine_with_handlers();
  for (auto _ : state) {
    m->bus.irq_request = 1;
    interp::dispatch_irqs(*m);
  }
  if (ram::read(m->bus, kCounter, 4) == 0) state.SkipWithError("the handler never ran");
}
BENCHMARK(BM_DispatchOneInterrupt);

void BM_DispatchStaysAsserted(benchmark::State& state) {
  auto m = machine_with_handlers();
  m->bus.gx_fifo_irq_condition = true;
  for (auto _ : state) interp::dispatch_irqs(*m);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * interp::kDispatchEntries);
}
BENCHMARK(BM_DispatchStaysAsserted)->Unit(benchmark::kMillisecond);

}  // namespace
