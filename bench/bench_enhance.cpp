// Plane enhancement: a steady-state frame of `present::enhance_planes` with 8 unchanged, already uploaded
// planes (render, compare and lookups; nothing uploaded) on one core, and `ppu::render_plane` of a 512x512
// plane on all cores (time per frame or plane).
#include <thread>

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include "present/enhance.h"
#include "present/present.h"
#include "support/cartridge.h"
#include "support/ppu_scene.h"
#include "support/recording_gpu.h"

namespace {

// Both engines with four 256x256 text planes each (16 and 256 colours), BG VRAM full of pattern bytes.
void build_planes(support::PpuScene& s, std::uint16_t size) {
  s.map_bank(0, 0x01);  // A: engine A BG
  s.map_bank(2, 0x04);  // C: engine B BG
  for (int e = 0; e < 2; ++e) {
    const util::Bytes bytes = support::pattern(0x20000, 5 + static_cast<std::uint32_t>(e));
    for (std::uint32_t i = 0; i < bytes.size(); ++i) s.write8(support::PpuScene::bg_vram(e) + i, bytes[i]);
    for (std::uint32_t i = 0; i < 256; ++i) s.bg_colour(e, i, static_cast<std::uint16_t>(i * 131));
    for (int bg = 0; bg < 4; ++bg)
      s.bgcnt(e, bg, static_cast<std::uint16_t>(size << 14 | (bg % 2 ? 0x80 : 0) | (bg << 2) | ((8 + 4 * bg) << 8)));
    s.dispcnt(e, 0x10000 | 0xF00);
  }
}

void enhance_steady(benchmark::State& state) {
  tbb::task_arena one(1);
  support::PpuScene scene;
  build_planes(scene, 0);
  present::Presenter p = present::new_presenter(2, false);
  support::RecordingGpu gpu;
  gpu.keep_words = false;
  // Two frames make every plane stable and uploaded; the measured frames find nothing new.
  one.execute([&] {
    for (int i = 0; i < 2; ++i) (void)present::enhance_planes(p, scene.bus(), gpu, true);
  });
  std::uint32_t present_planes = 0;
  for (auto _ : state) {
    one.execute([&] {
      const auto tables = present::enhance_planes(p, scene.bus(), gpu, true);
      present_planes = 0;
      for (const auto& t : *tables)
        for (const auto& e : t) present_planes += e.present;
    });
  }
  state.counters["enhanced_planes"] = present_planes;
}
BENCHMARK(enhance_steady)->Unit(benchmark::kMicrosecond);

void render_plane_512(benchmark::State& state) {
  tbb::task_arena all(static_cast<int>(std::thread::hardware_concurrency()));
  support::PpuScene scene;
  build_planes(scene, 3);
  for (auto _ : state) all.execute([&] { benchmark::DoNotOptimize(ppu::render_plane(scene.bus(), 0, 1)); });
}
BENCHMARK(render_plane_512)->Unit(benchmark::kMicrosecond);

}  // namespace
