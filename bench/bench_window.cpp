// The window's per-redraw work on the CPU: composing the two screen pictures, each turned a quarter
// turn, into the picture the blit uploads (384N x 256N pixels, allocated per redraw).
#include <benchmark/benchmark.h>

#include "game/dialogs.h"
#include "game/gamepad.h"
#include "game/idle.h"
#include "game/machine_thread.h"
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

namespace {

// The loop's idle step while no frame comes: its processor time against the wall-clock time it takes
// (CPU / Time below) is the share of one core the program spends waiting.
void BM_IdleStepWithoutFrames(benchmark::State& state) {
  game::App app;
  auto [sender, receiver] = game::frame_channel();
  app.frames = std::make_shared<game::FrameReceiver>(std::move(receiver));
  for (auto _ : state) game::default_idle(app);
}
BENCHMARK(BM_IdleStepWithoutFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The shell's idle step with the game sending nothing (paused, asleep or minimised): menu events,
// gamepads, the shared state and the input hand-over, then the 1 ms wait.
class NoDialogs : public game::Dialogs {
 public:
  void message(std::string_view, std::string_view) override {}
  bool ok_cancel(std::string_view, std::string_view) override { return false; }
  std::optional<std::filesystem::path> open_file(std::string_view, const game::FileFilter&) override { return {}; }
  std::optional<std::filesystem::path> save_file(std::string_view, std::string_view) override { return {}; }
};

void BM_ShellIdleStepWithoutFrames(benchmark::State& state) {
  game::App app;
  auto [sender, receiver] = game::frame_channel();
  app.frames = std::make_shared<game::FrameReceiver>(std::move(receiver));
  app.shared = std::make_shared<game::SharedState>();
  if (auto pads = game::Gamepad::start()) app.gamepad = std::shared_ptr<game::Gamepad>(std::move(*pads));
  NoDialogs dialogs;
  for (auto _ : state) game::idle_step(app, dialogs);
}
BENCHMARK(BM_ShellIdleStepWithoutFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
