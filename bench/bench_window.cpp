// The window's per-redraw work on the CPU: composing the two screen pictures, each turned a quarter
// turn, into the picture the blit uploads (384N x 256N pixels, allocated per redraw).
#include <benchmark/benchmark.h>

#include "game/window.h"

namespace {

ppu::Rgba8Picture screen(std::uint32_t n, std::uint8_t seed) {
  ppu::Rgba8Picture p{256 * n, 192 * n, {}};
  p.rgba.resize(std::size_t{p.width} * p.height * 4);
  for (std::size_t i = 0; i < p.rgba.size(); ++i) p.rgba[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return p;
}

void BM_ComposeScreens(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const auto top = screen(n, 1), bottom = screen(n, 2);
  for (auto _ : state) {
    auto out = game::compose_screens(top, bottom, n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{384} * n * 256 * n);
}
BENCHMARK(BM_ComposeScreens)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
