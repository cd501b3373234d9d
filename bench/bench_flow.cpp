// The scene flow's own cost per frame: flow::run_top over guest routines that return at once, so the
// figure is the host overhead beyond the game's routines (the target is under 10 µs per frame).
#include <benchmark/benchmark.h>

#include <array>
#include <unordered_map>

#include "flow/dispatch.h"
#include "support/flow_fixture.h"

namespace {

// Every guest routine returns 0 at once; the state stack and memory are kept as simply as the game's.
class ReturnerGuest final : public ext::GuestAccess {
 public:
  std::uint32_t call(std::uint32_t address, ext::NativeArgs args, std::uint32_t count) override {
    switch (address) {
      case 0x0203DBA4: ++depth; return 0;
      case 0x0203DBBC: --depth; return 0;
      case 0x0203DBD4: return states[depth & 15];
      case 0x0203DBF0:
      case 0x0203DC58:
        states[depth & 15] = address == 0x0203DBF0 ? ext::arg(args, count, 0) : states[depth & 15] + 1;
        for (std::uint32_t k = (depth & 15) + 1; k < 16; ++k) states[k] = 0;
        return 0;
      default: return 0;
    }
  }
  void enter(std::uint32_t, std::string_view, ext::NativeArgs, std::uint32_t) override {}
  std::uint32_t leave(std::uint32_t, std::optional<std::uint32_t> r, ext::NativeArgs, std::uint32_t) override {
    return r.value_or(0);
  }
  std::uint32_t read(std::uint32_t address, std::uint32_t) override {
    auto it = memory.find(address);
    return it == memory.end() ? 0 : it->second;
  }
  void write(std::uint32_t address, std::optional<std::uint32_t> v, std::uint32_t) override {
    if (v) memory[address] = *v;
  }
  bool flag(std::optional<bool> d, const ext::FlagKey&) override { return d.value_or(false); }
  void notify(std::string) override {}

  std::uint32_t depth = 0;
  std::array<std::uint32_t, 16> states{};
  std::unordered_map<std::uint32_t, std::uint32_t> memory;
};

// The top state at 0x28 with its screen running: the busiest frame of the menus.
void BM_FlowFrameScreenRunning(benchmark::State& state) {
  const rom::FlowLayout layout = support::test_flow_layout();
  ReturnerGuest guest;
  guest.states[0] = 5;
  guest.states[2] = 0x28;
  guest.memory[layout.screen_record] = 5;  // phase: running
  for (auto _ : state) benchmark::DoNotOptimize(flow::run_top(layout, guest));
}
BENCHMARK(BM_FlowFrameScreenRunning);

// The top state at 0x5A with the scene loop in its scene frame: the busiest frame of play.
void BM_FlowFrameSceneFrame(benchmark::State& state) {
  const rom::FlowLayout layout = support::test_flow_layout();
  ReturnerGuest guest;
  guest.states[0] = 5;
  guest.states[2] = 0x5A;
  for (auto _ : state) {
    guest.states[3] = 0x1E;  // the frame step advances it; every measured frame is a scene frame
    benchmark::DoNotOptimize(flow::run_top(layout, guest));
  }
}
BENCHMARK(BM_FlowFrameSceneFrame);

}  // namespace
