// The memory bus's hot paths: mapped VRAM reads as the renderers make them, 32-bit main-RAM traffic
// through the bus as natives make it, and the display copy taken every pass.
#include <benchmark/benchmark.h>

#include "runtime/ram.h"
#include "support/bus_fixture.h"
#include "support/cartridge.h"

namespace {

// Texture fetches over all four texture image slots, in a scattered order.
void BM_ReadMapped(benchmark::State& state) {
  ram::MemoryBus bus = support::blank_bus();
  ram::write32(bus, 0x04000240, 0x9B938B83);  // A-D as texture slots 0-3
  const util::Bytes fill = support::pattern(vram::kTotalSize, 1);
  std::copy(fill.begin(), fill.end(), bus.vram.bytes.begin());
  std::uint32_t offset = 0;
  std::uint32_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) {
      sum += vram::read_mapped(bus.vram, vram::VramKind::TexImage, 0, offset);
      offset = (offset + 0x1235) & 0x7FFFF;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_ReadMapped);

// Word by word through main RAM, as the copying natives go.
void BM_MainRamRead32(benchmark::State& state) {
  ram::MemoryBus bus = support::blank_bus();
  std::uint32_t a = 0x02000000;
  std::uint32_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) {
      sum += ram::read32(bus, a);
      a = 0x02000000 + ((a + 4) & 0x3FFFFC);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_MainRamRead32);

void BM_MainRamWrite32(benchmark::State& state) {
  ram::MemoryBus bus = support::blank_bus();
  std::uint32_t a = 0x02000000;
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < 4096; ++i) {
      ram::write32(bus, a, i);
      a = 0x02000000 + ((a + 4) & 0x3FFFFC);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_MainRamWrite32);

// The display copy of a bus whose last frame holds the hardware's full polygon list.
void BM_CloneBus(benchmark::State& state) {
  ram::MemoryBus bus = support::blank_bus();
  ram::write32(bus, 0x04000240, 0x9B938B83);
  gx::GxPolygon poly;
  for (int i = 0; i < 4; ++i) poly.vertices.push_back(gx::GxVertex{.x = i * 0.25, .y = 0.5, .z = 0.1, .w = 1});
  bus.geometry.frame.polygons.assign(gx::kMaxFramePolygons, poly);
  for (auto _ : state) {
    ram::MemoryBus copy = ram::clone_bus(bus);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CloneBus)->Unit(benchmark::kMicrosecond);

}  // namespace
