// The 2D and 3D natives a frame runs, on a machine booted from the guest kit with returner stubs for
// the game's own routines: the sprite lists and drawing over 256 active records, the entry-by-entry OAM
// transfer of 128 entries and 32 affine sets, the sprite animation clear, node mixing of 4 nodes not yet
// cached, and all four as one frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "core/ext/call.h"
#include "core/machine.h"
#include "support/guest_kit.h"

// Every allocation of the program is counted, so that the frame can show it makes none.
std::atomic<std::uint64_t> g_allocations{0};

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr std::uint32_t kReturn = 0xE12FFF1E;  // bx lr
constexpr std::uint32_t kHeadsA = 0x02207000, kHeadsB = 0x02207100, kRecordsPointer = 0x02207208;
constexpr std::uint32_t kRecords = 0x02210000;
constexpr std::uint32_t kManager = 0x02200000, kCopyTable = 0x02200100, kShadow = 0x02240000;
constexpr std::uint32_t kRs = 0x02250000, kHolder = 0x02250400, kModel = 0x02251000, kCmd = 0x02258000;

constexpr std::uint32_t kDrawAll = 0x020490E0;
constexpr std::uint32_t kApply = 0x02011454;
constexpr std::uint32_t kClearAnimation = 0x02089CE0;
constexpr std::uint32_t kNodeMix = 0x02004DCC;

std::unique_ptr<runtime::Machine> boot() {
  support::GuestKit kit;
  for (const std::uint32_t routine : {0x0204933Cu, 0x02048C34u, 0x02049064u, 0x02048CECu, 0x02049308u, 0x0208827Cu,
                                      0x02084E78u, 0x02005D6Cu})
    kit.plant(routine, kReturn);
  for (const std::uint32_t literal : {0x02048668u, 0x020491C0u}) kit.plant(literal, kHeadsA);
  for (const std::uint32_t literal : {0x0204866Cu, 0x020491C8u}) kit.plant(literal, kHeadsB);
  kit.plant(0x020491C4, 0x02207200);
  kit.plant(0x020491CC, 0x02207204);
  for (const std::uint32_t literal : {0x02048670u, 0x020491D0u}) kit.plant(literal, kRecordsPointer);
  kit.plant(0x02011648, kShadow);
  kit.plant(0x0201164C, kCopyTable);
  kit.plant(0x02089D3C, 0x02260000);
  kit.plant(0x02089D40, 0x02262000);
  const auto folder = std::filesystem::temp_directory_path() / ("td_bench_gfx_" + std::to_string(::getpid()));
  auto machine = kit.boot(folder);
  std::filesystem::remove_all(folder);

  ram::MemoryBus& bus = machine->bus;
  ram::write32(bus, kRecordsPointer, kRecords);
  for (std::uint32_t i = 0; i < 256; ++i) {
    const std::uint32_t r = kRecords + 0x38 * i;
    ram::write8(bus, r + 0x19, static_cast<std::uint8_t>(i * 7 % 64));
    ram::write8(bus, r + 0x1B, 1);
    ram::write8(bus, r + 0x24, static_cast<std::uint8_t>(i % 2));
  }
  ram::write32(bus, kCopyTable, 0x0201107C);  // CpuLoadOAMMain_
  ram::write32(bus, kManager, 0);
  const std::uint16_t fields[] = {0, 127, 128, 0, 31, 32};  // entries 0-127, affine sets 0-31, all used
  for (std::uint32_t i = 0; i < 6; ++i) ram::write16(bus, kManager + 4 + 2 * i, fields[i]);
  ram::write32(bus, kManager + 0x14, 0);
  // Node mixing: four nodes from four slots, envelopes of small values.
  ram::write32(bus, kRs + 4, kHolder);
  ram::write32(bus, kHolder + 4, kModel);
  ram::write32(bus, kModel + 0x10, 0x80);
  for (std::uint32_t w = 0; w < 21 * 8; ++w) ram::write32(bus, kModel + 0x80 + 4 * w, (w * 37 % 0x2000) - 0x1000);
  const std::uint8_t command[] = {0x0E, 20, 4, 0, 0, 64, 1, 1, 64, 2, 2, 64, 3, 3, 64};
  for (std::uint32_t i = 0; i < sizeof command; ++i) ram::write8(bus, kCmd + i, command[i]);
  return machine;
}

std::uint32_t run(runtime::Machine& machine, std::uint32_t address, std::uint32_t word) {
  ext::NoHost host;
  const std::array args{ext::NativeArg::word(word)};
  return ext::call(machine, host, address, args, 1);
}

void node_mix(runtime::Machine& machine) {
  ram::write32(machine.bus, kRs, kCmd);
  ram::write32(machine.bus, kRs + 0xCC, 0);  // nodes 0-3 not cached
  run(machine, kNodeMix, kRs);
}

void BM_SpriteDrawAll(benchmark::State& state) {
  auto machine = boot();
  for (auto _ : state) run(*machine, kDrawAll, 0);
}

void BM_ApplyOamManager128(benchmark::State& state) {
  auto machine = boot();
  for (auto _ : state) run(*machine, kApply, kManager);
}

void BM_SpriteClearAnimation(benchmark::State& state) {
  auto machine = boot();
  for (auto _ : state) run(*machine, kClearAnimation, 0);
}

void BM_NodeMix4Uncached(benchmark::State& state) {
  auto machine = boot();
  for (auto _ : state) node_mix(*machine);
}

void BM_GfxFrame(benchmark::State& state) {
  auto machine = boot();
  const auto frame = [&] {
    run(*machine, kDrawAll, 0);
    run(*machine, kApply, kManager);
    run(*machine, kClearAnimation, 0);
    node_mix(*machine);
  };
  frame();  // warmed up: later frames reuse what the first one grew
  const std::uint64_t before = g_allocations.load();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    frame();
    ++frames;
  }
  state.counters["allocations_per_frame"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(frames);
}

BENCHMARK(BM_SpriteDrawAll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyOamManager128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpriteClearAnimation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NodeMix4Uncached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GfxFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
