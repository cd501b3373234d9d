// The two 2D engines on a busy scene (four text and affine backgrounds, 128 sprites, both windows,
// blending): both screen pictures at 256 x 192, and both at scale 4 with a full-screen 3D layer.
#include <benchmark/benchmark.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include "video/ppu/ppu.h"
#include "busy_scene.h"
#include "support/ppu_scene.h"

namespace {

void BM_NativePictures(benchmark::State& state) {
  const auto layer = support::synthetic_3d(1, true);
  const ram::MemoryBus& bus = bench::busy_bus();
  // As the presenter makes them: the two engines side by side, each with its line tasks.
  for (auto _ : state) {
    ppu::Rgba8Picture a, b;
    tbb::parallel_invoke([&] { a = ppu::render_picture(bus, 0, &layer.picture); },
                         [&] { b = ppu::render_picture(bus, 1, nullptr); });
    benchmark::DoNotOptimize(a.rgba.data());
    benchmark::DoNotOptimize(b.rgba.data());
  }
}
BENCHMARK(BM_NativePictures)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScaledPictures4(benchmark::State& state) {
  const auto layer = support::synthetic_3d(4, true);
  const ram::MemoryBus& bus = bench::busy_bus();
  const ppu::RenderScale scale{{}, 4, &layer.picture, &layer.coverage};
  for (auto _ : state) {
    ppu::Rgba8Picture a, b;
    tbb::parallel_invoke([&] { a = ppu::render_picture_scaled(bus, 0, scale); },
                         [&] { b = ppu::render_picture_scaled(bus, 1, scale); });
    benchmark::DoNotOptimize(a.rgba.data());
    benchmark::DoNotOptimize(b.rgba.data());
  }
}
BENCHMARK(BM_ScaledPictures4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same work on one thread: the cost the line tasks share out, whatever else the machine runs.
void BM_NativePicturesOneThread(benchmark::State& state) {
  const auto layer = support::synthetic_3d(1, true);
  const ram::MemoryBus& bus = bench::busy_bus();
  tbb::task_arena one(1);
  for (auto _ : state)
    one.execute([&] {
      auto a = ppu::render_picture(bus, 0, &layer.picture);
      auto b = ppu::render_picture(bus, 1, nullptr);
      benchmark::DoNotOptimize(a.rgba.data());
      benchmark::DoNotOptimize(b.rgba.data());
    });
}
BENCHMARK(BM_NativePicturesOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScaledPictures4OneThread(benchmark::State& state) {
  const auto layer = support::synthetic_3d(4, true);
  const ram::MemoryBus& bus = bench::busy_bus();
  const ppu::RenderScale scale{{}, 4, &layer.picture, &layer.coverage};
  tbb::task_arena one(1);
  for (auto _ : state)
    one.execute([&] {
      auto a = ppu::render_picture_scaled(bus, 0, scale);
      auto b = ppu::render_picture_scaled(bus, 1, scale);
      benchmark::DoNotOptimize(a.rgba.data());
      benchmark::DoNotOptimize(b.rgba.data());
    });
}
BENCHMARK(BM_ScaledPictures4OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// One engine's snapshot alone (sprite layer and window map), the part every picture starts with.
void BM_Snapshot(benchmark::State& state) {
  const ram::MemoryBus& bus = bench::busy_bus();
  for (auto _ : state) benchmark::DoNotOptimize(ppu::snapshot_engine(bus, 0).obj.data());
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
