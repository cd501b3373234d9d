// The memory bus's hot paths: mapped VRAM reads as the renderers make them, 32-bit main-RAM traffic
// through the bus as natives make it, and the display copy taken every pass.
#include <benchmark/benchmark.h>

#include "core/ram.h"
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

namespace {

void start_dma(ram::MemoryBus& bus, std::uint32_t src, std::uint32_t dst, std::uint32_t control) {
  ram::write32(bus, 0x040000B0, src);
  ram::write32(bus, 0x040000B4, dst);
  ram::write32(bus, 0x040000B8, 0x80000000u | control);
}

// The largest transfers a game can start between main RAM ranges (count 0 is 0x200000 units).
void BM_DmaMainRam(benchmark::State& state) {
  ram::MemoryBus bus = support::blank_bus();
  const auto control = static_cast<std::uint32_t>(state.range(0));
  const bool words = (control & (1u << 26)) != 0;
  for (auto _ : state) {
    // Words: 2 MiB from the lower half into the upper; halfwords: the whole 4 MiB onto itself, or
    // filled from its own last halfword.
    const bool fill = (control & (2u << 23)) != 0;
    start_dma(bus, fill ? 0x023FFFFE : 0x02000000, words ? 0x02200000 : 0x02000000, control);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (words ? 0x200000 : 0x400000));
}
// Arguments: halfwords, words, a halfword fill from a fixed source.
BENCHMARK(BM_DmaMainRam)->Arg(0)->Arg((1u << 26) | 0x80000)->Arg(2u << 23)->Unit(benchmark::kMillisecond);

// One DMA of alternating values into a VRAMCNT register: every unit remaps a bank.
void BM_DmaIntoVramControl(benchmark::State& state) {
  ram::MemoryBus bus = support::blank_bus();
  const std::uint32_t count = 0x10000;
  for (std::uint32_t i = 0; i < count; ++i) ram::write16(bus, 0x02100000 + 2 * i, i & 1 ? 0x8383 : 0x8181);
  for (auto _ : state) {
    start_dma(bus, 0x02100000, 0x04000240, (2u << 21) | count);  // destination fixed
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DmaIntoVramControl)->Unit(benchmark::kMillisecond);

// Quotient reads of the divider, as a fixed-point routine polls them.
void BM_DividerRead(benchmark::State& state) {
  ram::MemoryBus bus = support::blank_bus();
  ram::write32(bus, 0x04000290, 1000000);
  ram::write32(bus, 0x04000298, 7);
  std::uint32_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1024; ++i) sum += ram::read32(bus, 0x040002A0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_DividerRead);

}  // namespace

namespace {

// The native-versus-guest check saves the whole memory before each compared call.
void BM_SaveState(benchmark::State& state) {
  ram::MemoryBus bus = support::blank_bus();
  ram::MemoryState saved;
  const bool reuse = state.range(0) != 0;
  for (auto _ : state) {
    if (reuse)
      ram::save_state(bus, saved);
    else
      saved = ram::save_state(bus);
    benchmark::DoNotOptimize(saved.main_ram.data());
  }
}
BENCHMARK(BM_SaveState)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
