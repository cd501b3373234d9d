// The software rasteriser on a busy frame: 2,048 lit, textured polygons, about a third translucent,
// covering the screen about three times, with blending and the alpha test on. Drawn at the DS size and
// at 4× each way, on a worker pool of all cores and on a single worker. Time per frame.
#include <thread>

#include <benchmark/benchmark.h>

#include "busy_frame.h"
#include "video/raster3d/raster3d.h"

namespace {

const bench::BusyFrame& scene() { return bench::busy_frame(); }

void draw(benchmark::State& state, std::uint64_t scale, int workers) {
  tbb::task_arena arena(workers);
  auto target = raster3d::new_target(256 * scale, 0, 192 * scale, {});
  if (!target) {
    state.SkipWithError(target.error().c_str());
    return;
  }
  for (auto _ : state) {
    raster3d::render(*target, scene().bus, scene().frame, {&arena, 16});
    benchmark::DoNotOptimize(target->colour.data());
  }
  state.counters["workers"] = workers;
}

int all_cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void BM_Raster256(benchmark::State& s) { draw(s, 1, all_cores()); }
void BM_Raster256OneWorker(benchmark::State& s) { draw(s, 1, 1); }
void BM_Raster1024(benchmark::State& s) { draw(s, 4, all_cores()); }
void BM_Raster1024OneWorker(benchmark::State& s) { draw(s, 4, 1); }

BENCHMARK(BM_Raster256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Raster256OneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Raster1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Raster1024OneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
