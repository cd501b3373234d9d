// One frame of 3D as the game sends it: 64 lit, textured models of 32 quads each (2,048 quads in
// quad strips), every model with its own matrix, material and texture, all through GXFIFO as packed
// command words and their parameters. items_per_second counts parameter words.
#include <cmath>

#include <benchmark/benchmark.h>

#include "video/gx/gx.h"
#include "support/gx_commands.h"

namespace {

constexpr int kModels = 64;
constexpr int kQuadsPerModel = 32;

gx::Mat4 model_matrix(int m) {
  double a = m * 0.1;
  double c = std::cos(a), s = std::sin(a);
  return {{{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {(m % 8) - 4.0, (m / 8) - 4.0, -6.0, 1}}};
}

std::vector<std::uint32_t> frame_words(std::size_t& params) {
  support::GxCommands list;
  list.mtx_mode(0).load4x4(gx::Mat4{{{1.0, 0, 0, 0}, {0, 1.33, 0, 0}, {0, 0, -1.002, -1}, {0, 0, -0.2, 0}}});
  list.mtx_mode(2).identity().viewport(0, 0, 255, 191);
  list.light_vector(0, 0.5, -0.5, -0.5).light_color(0, support::rgb15(31, 31, 28));
  list.light_vector(1, -0.5, 0, -0.5).light_color(1, support::rgb15(8, 8, 16));
  for (int m = 0; m < kModels; ++m) {
    list.push().load4x3(model_matrix(m)).scale(0.5, 0.5, 0.5);
    list.polygon_attr(0x001F00C3).teximage_param(0x1E900000 | static_cast<std::uint32_t>(m)).pltt_base(m * 2);
    list.dif_amb(support::rgb15(24, 24, 24), support::rgb15(6, 6, 6), false).spe_emi(support::rgb15(4, 4, 4), 0, false);
    list.begin(3);
    for (int v = 0; v < 2 * kQuadsPerModel + 2; ++v) {
      double x = (v % 2) * 1.5 - 0.75, y = (v / 2) * 0.2 - 3.3;
      list.normal(0, std::sin(y) * 0.5, -0.7).texcoord((v % 2) * 32.0, (v / 2) * 4.0).vtx16(x, y, std::cos(y));
    }
    list.end().pop(1);
  }
  list.swap(0);
  params = list.param_words();
  return list.packed();
}

void BM_GxFrame(benchmark::State& state) {
  std::size_t params = 0;
  auto words = frame_words(params);
  auto e = gx::new_engine();
  for (auto _ : state) {
    for (std::uint32_t w : words) gx::write_fifo(e, w);
    benchmark::DoNotOptimize(e.frame.polygons.data());
  }
  if (e.frame.polygons.size() != std::size_t(kModels * kQuadsPerModel)) state.SkipWithError("frame lost polygons");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * params));
  state.counters["words_per_frame"] = static_cast<double>(words.size());
  state.counters["polygons"] = static_cast<double>(e.frame.polygons.size());
}
BENCHMARK(BM_GxFrame)->Unit(benchmark::kMicrosecond);

// The display copy taken every pass copies the engine with both polygon lists.
void BM_GxCopy(benchmark::State& state) {
  std::size_t params = 0;
  auto words = frame_words(params);
  auto e = gx::new_engine();
  for (std::uint32_t w : words) gx::write_fifo(e, w);
  for (auto _ : state) {
    gx::GeometryEngine copy = e;
    benchmark::DoNotOptimize(copy.frame.polygons.data());
  }
}
BENCHMARK(BM_GxCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
