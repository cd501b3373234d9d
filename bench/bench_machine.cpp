// The native lookup the call entry makes on every guest call, and building the machine at start-up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/ext/lookup.h"
#include "core/machine.h"
#include "natives/game/symbols.h"
#include "natives/sdk/engine_image.h"
#include "natives/sdk/native_table.h"
#include "support/guest_kit.h"

// Every allocation of this program is counted, so that the lookup can show it makes none.
namespace {
std::atomic<std::uint64_t> allocations{0};
}
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Every address of the three tables, plus addresses no table lists (which fall through to "?").
std::vector<std::uint32_t> table_addresses() {
  std::vector<std::uint32_t> out;
  for (const auto& row : sdk::sdk_native_rows()) out.push_back(row.address);
  for (const auto& row : ext::game_native_rows()) out.push_back(row.address);
  for (const auto& symbol : natives::guest_symbols()) out.push_back(symbol.address);
  for (std::uint32_t i = 0; i < 64; ++i) out.push_back(0x02100000 + 4 * i);
  return out;
}

void BM_LookupNative(benchmark::State& state) {
  const auto addresses = table_addresses();
  std::uint64_t found = 0;
  const std::uint64_t before = allocations.load();
  for (auto _ : state) {
    for (std::uint32_t a : addresses) {
      const ext::NativeEntry e = ext::lookup_native(a);
      found += static_cast<std::uint64_t>(e.kind) + e.name.size();
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["allocations"] = static_cast<double>(allocations.load() - before);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(addresses.size()));
}
BENCHMARK(BM_LookupNative);

// new_machine alone on the guest kit's content folder (1 MiB static image, no card files).
void BM_NewMachine(benchmark::State& state) {
  support::GuestKit kit;
  const auto folder = std::filesystem::temp_directory_path() / ("td_bench_machine_" + std::to_string(::getpid()));
  kit.write(folder);
  for (auto _ : state) {
    state.PauseTiming();  // the engine image is loaded before the machine is built
    auto engine = sdk::load_engine_image(folder);
    state.ResumeTiming();
    if (!engine) {
      state.SkipWithError(engine.error().c_str());
      break;
    }
    auto machine = runtime::new_machine(*std::move(engine));
    benchmark::DoNotOptimize(machine.get());
    state.PauseTiming();  // nor is its release part of the start-up
    machine.reset();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_NewMachine)->Unit(benchmark::kMillisecond);

}  // namespace
