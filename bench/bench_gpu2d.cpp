// The GPU 2D compositor on the CPU Vulkan device (lavapipe) next to the CPU composition of the same busy
// scene at the same scales: both screens with a 3D layer and its coverage. The GPU figure is the round
// trip the presenter waits for (layer records uploaded, two dispatches, both screens read back); the
// layer descriptors the CPU builds for it are measured on their own.
#include <benchmark/benchmark.h>
#include <tbb/parallel_invoke.h>

#include <memory>

#include "lavapipe.h"
#include "present/gpu/gpu3d.h"
#include "busy_scene.h"
#include "support/ppu_scene.h"
#include "video/ppu/ppu.h"

namespace {

void BM_Gpu2dCompose(benchmark::State& state) {
  gpu3d::Gpu3d* gpu = bench::lavapipe();
  if (!gpu) {
    state.SkipWithError("no Vulkan CPU device (lavapipe)");
    return;
  }
  const auto s = static_cast<std::uint64_t>(state.range(0));
  const ram::MemoryBus& bus = bench::busy_bus();
  const auto layer = support::synthetic_3d(static_cast<std::uint32_t>(s), false);
  if (!gpu->set_3d(s, 0, layer.picture, &layer.coverage)) {
    state.SkipWithError("3D upload failed");
    return;
  }
  const auto a = ppu::build_layer_descriptors(bus, 0, {}, false, {}, {});
  const auto b = ppu::build_layer_descriptors(bus, 1, {}, false, {}, {});
  // The compositor of this scale is built outside the measured loop.
  if (!gpu->compose_engines(s, a, b, true, 0, {})) {
    state.SkipWithError("compose failed");
    return;
  }
  for (auto _ : state) {
    auto out = gpu->compose_engines(s, a, b, true, 0, {});
    if (!out) {
      state.SkipWithError("compose failed");
      return;
    }
    benchmark::DoNotOptimize(out->first.rgba.data());
  }
}
BENCHMARK(BM_Gpu2dCompose)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpuScaledPictures(benchmark::State& state) {
  const auto s = static_cast<std::uint64_t>(state.range(0));
  const ram::MemoryBus& bus = bench::busy_bus();
  const auto layer = support::synthetic_3d(static_cast<std::uint32_t>(s), false);
  const ppu::RenderScale scale{{}, s, &layer.picture, &layer.coverage};
  for (auto _ : state) {
    ppu::Rgba8Picture a, b;
    tbb::parallel_invoke([&] { a = ppu::render_picture_scaled(bus, 0, scale); },
                         [&] { b = ppu::render_picture_scaled(bus, 1, scale); });
    benchmark::DoNotOptimize(a.rgba.data());
    benchmark::DoNotOptimize(b.rgba.data());
  }
}
BENCHMARK(BM_CpuScaledPictures)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LayerDescriptors(benchmark::State& state) {
  const ram::MemoryBus& bus = bench::busy_bus();
  for (auto _ : state) {
    ppu::EngineLayers a, b;
    tbb::parallel_invoke([&] { a = ppu::build_layer_descriptors(bus, 0, {}, false, {}, {}); },
                         [&] { b = ppu::build_layer_descriptors(bus, 1, {}, false, {}, {}); });
    benchmark::DoNotOptimize(a.descriptors.data());
    benchmark::DoNotOptimize(b.descriptors.data());
  }
}
BENCHMARK(BM_LayerDescriptors)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
