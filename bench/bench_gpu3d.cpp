// The GPU 3D renderer on the CPU Vulkan device (lavapipe) next to the software rasteriser, on the
// rasteriser benchmark's busy frame (2,048 lit, textured polygons, a third translucent, blending and the
// alpha test on) at scale 1 and 4: `gpu3d` draws and resolves into its 3D picture, the CPU side is the
// presenter's `present::render_3d_scaled`. Time per frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "busy_frame.h"
#include "lavapipe.h"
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

}  // namespace
