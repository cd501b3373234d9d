// The GPU 3D renderer on the CPU Vulkan device (lavapipe) next to the software rasteriser, on the
// rasteriser benchmark's busy frame (2,048 lit, textured polygons, a third translucent, blending and the
// alpha test on) at scale 1 and 4: `gpu3d` draws and resolves into its 3D picture, the CPU side is the
// presenter's `present::render_3d_scaled`. Time per frame.
// With enhanced textures on, at scale 2: a frame of 16 quads with 16 distinct 256x256 textures, each
// enlarged to 1024x1024 for the atlas, which they fill. `Gpu3dFirstEnhancedFrame` times the first frame
// with enhanced textures of a new renderer that has drawn one frame without (its pipelines exist; this
// frame makes the atlas and its staging buffer); `Gpu3dNewTextures` a frame that meets the 16 on a
// renderer that has drawn enhanced textures before (each iteration asks for other filter strengths,
// which empties the atlas as a change of the setting does); `Gpu3dSteadyTextures` the frames after it,
// which find them all in the atlas. Counter `prepared`: textures prepared a frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "busy_frame.h"
#include "lavapipe.h"
#include "support/raster_scene.h"
#include "present/gpu/gpu3d.h"
#include "present/present.h"

namespace {

const bench::BusyFrame& scene() { return bench::busy_frame(); }

void BM_Gpu3dDrawFrame(benchmark::State& state) {
  gpu3d::Gpu3d* gpu = bench::lavapipe();
  if (!gpu) {
    state.SkipWithError("no Vulkan CPU device (lavapipe)");
    return;
  }
  const present::Draw3dRequest request{static_cast<std::uint64_t>(state.range(0)), 1, {}, std::nullopt,
                                       std::nullopt, nullptr, {}};
  // The targets of this scale are made outside the measured loop.
  if (!gpu->draw_3d(scene().bus, scene().frame, request, 0)) {
    state.SkipWithError("draw failed");
    return;
  }
  for (auto _ : state) {
    if (!gpu->draw_3d(scene().bus, scene().frame, request, 0)) {
      state.SkipWithError("draw failed");
      return;
    }
  }
}
BENCHMARK(BM_Gpu3dDrawFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpuRender3dScaled(benchmark::State& state) {
  const present::Presenter p = present::new_presenter(static_cast<std::uint64_t>(state.range(0)), false);
  for (auto _ : state) {
    present::Scaled3d layer = present::render_3d_scaled(p, scene().bus, scene().frame);
    benchmark::DoNotOptimize(layer.picture.pixels.data());
  }
}
BENCHMARK(BM_CpuRender3dScaled)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

struct TextureScene {
  ram::MemoryBus bus = support::texture_bus();
  gx::GeometryFrame frame;
  TextureScene() { frame = support::texture_grid(support::put_distinct_textures(bus, 16, 5), 4); }
};

const TextureScene& texture_scene() {
  static const TextureScene built;
  return built;
}

present::Draw3dRequest enhanced_request() {
  present::Draw3dRequest request{2, 1, {}, std::nullopt, std::nullopt, nullptr, {}};
  request.options.enhanced_textures = true;
  return request;
}

void BM_Gpu3dFirstEnhancedFrame(benchmark::State& state) {
  const present::Draw3dRequest request = enhanced_request();
  std::uint64_t prepared = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto gpu = gpu3d::open(vk::DeviceOptions{.cpu_only = true});
    const present::Draw3dRequest plain{2, 1, {}, std::nullopt, std::nullopt, nullptr, {}};
    const bool drew = gpu && (*gpu)->draw_3d(texture_scene().bus, texture_scene().frame, plain, 0);
    state.ResumeTiming();
    if (!drew || !(*gpu)->draw_3d(texture_scene().bus, texture_scene().frame, request, 0)) {
      state.SkipWithError("no Vulkan CPU device (lavapipe), or the draw failed");
      return;
    }
    prepared += (*gpu)->textures_prepared();
    state.PauseTiming();
    gpu->reset();
    state.ResumeTiming();
  }
  state.counters["prepared"] = benchmark::Counter(static_cast<double>(prepared), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Gpu3dFirstEnhancedFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Gpu3dNewTextures(benchmark::State& state) {
  gpu3d::Gpu3d* gpu = bench::lavapipe();
  if (!gpu) {
    state.SkipWithError("no Vulkan CPU device (lavapipe)");
    return;
  }
  present::Draw3dRequest request = enhanced_request();
  // The atlas and the staging buffer are made outside the measured loop.
  request.enhance.texture_sharpness = 0.25f;
  if (!gpu->draw_3d(texture_scene().bus, texture_scene().frame, request, 0)) {
    state.SkipWithError("draw failed");
    return;
  }
  std::uint64_t prepared = 0;
  for (auto _ : state) {
    // Sharpness 1 and 2 by turns: the atlas starts empty every time.
    request.enhance.texture_sharpness = request.enhance.texture_sharpness == 1.0f ? 2.0f : 1.0f;
    const std::uint64_t before = gpu->textures_prepared();
    if (!gpu->draw_3d(texture_scene().bus, texture_scene().frame, request, 0)) {
      state.SkipWithError("draw failed");
      return;
    }
    prepared += gpu->textures_prepared() - before;
  }
  state.counters["prepared"] = benchmark::Counter(static_cast<double>(prepared), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Gpu3dNewTextures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_Gpu3dSteadyTextures(benchmark::State& state) {
  gpu3d::Gpu3d* gpu = bench::lavapipe();
  if (!gpu) {
    state.SkipWithError("no Vulkan CPU device (lavapipe)");
    return;
  }
  const present::Draw3dRequest request = enhanced_request();
  if (!gpu->draw_3d(texture_scene().bus, texture_scene().frame, request, 0)) {
    state.SkipWithError("draw failed");
    return;
  }
  const std::uint64_t before = gpu->textures_prepared();
  for (auto _ : state) {
    if (!gpu->draw_3d(texture_scene().bus, texture_scene().frame, request, 0)) {
      state.SkipWithError("draw failed");
      return;
    }
  }
  state.counters["prepared"] =
      benchmark::Counter(static_cast<double>(gpu->textures_prepared() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Gpu3dSteadyTextures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
