// One pass of the machine as the machine thread makes it, with the game's routines reduced to stubs
// that return at once: the per-frame driver (its guest calls, the clock, the sound alarm step, the
// scene step, the fade step, the frame counters), the display copy of the bus and the FrameMsg through
// the frame channel. What remains is the pass's own cost outside the game's code. Then the presenter's
// CPU frame on a busy scene with a 3D frame: the native path and the scaled path at scale 2, and the
// display-capture step on the CPU path at scale 4.
#include <benchmark/benchmark.h>

#include "game/frame_driver.h"
#include "game/machine_thread.h"
#include "present/present.h"
#include "support/guest_script.h"
#include "support/ppu_scene.h"
#include "support/raster_scene.h"
#include "video/raster3d/raster3d.h"

namespace {

namespace fa = game::frame_addresses;

// Every routine the driver calls answers 0 at once; the main state is one the guest handles.
struct StubGame {
  support::GuestKit kit;
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "td_bench_frame";
  game::MachineRecord record;
  StubGame() {
    guest_script::plant(kit, {fa::kGateCheck, fa::kGateBusy, fa::kGatedStart, fa::kStartFrame, fa::kBeginInput,
                              fa::kResetCheck, fa::kMainStepA, fa::kMainStepB, fa::kPendingQuery, fa::kPendingClear,
                              fa::kBusyReport, fa::kDrawA, fa::kDrawB, fa::kDrawSprites, fa::kGatedEnd, fa::kEndFrame});
    kit.plant(fa::kFlagLiteral, 0x02300000);
    kit.plant(fa::kCounterLiteral, 0x02300004);
    for (const std::uint32_t literal : {0x0203DBE8u, 0x0203DC4Cu}) kit.plant(literal, 0x02301000);
    for (const std::uint32_t literal : {0x0203DBECu, 0x0203DC50u}) kit.plant(literal, 0x02301010);
    kit.plant(0x0203DC54, 0x02301100);
    kit.plant(0x02045504, 0x02302000);
    kit.plant(0x02045500, 0x0400106C);
    std::filesystem::create_directories(folder);
    record.machine = kit.boot(folder);
    ram::write32(record.machine->bus, 0x02301010, 7);
    ram::write8(record.machine->bus, 0x02302008, 3);
    ram::write8(record.machine->bus, 0x0230201C, 3);
  }
  ~StubGame() { std::filesystem::remove_all(folder); }
};

void BM_MachinePass(benchmark::State& state) {
  StubGame game;
  auto [sender, receiver] = game::frame_channel();
  runtime::Machine& m = *game.record.machine;
  guest_script::script(m.bus, {});
  for (auto _ : state) {
    ram::write32(m.bus, guest_script::kCallLog, 0);  // every stub answers 0
    m.ticks += runtime::TICKS_PER_FRAME;
    benchmark::DoNotOptimize(game::run_frame(game.record));
    sender.offer(game::FrameMsg{ram::clone_bus(m.bus), 0, 0, {}});
    state.PauseTiming();
    while (receiver.poll()) {
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MachinePass)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same pass with the driver only, to split the display copy's share from the driver's.
void BM_DriverOnly(benchmark::State& state) {
  StubGame game;
  runtime::Machine& m = *game.record.machine;
  guest_script::script(m.bus, {});
  for (auto _ : state) {
    ram::write32(m.bus, guest_script::kCallLog, 0);
    m.ticks += runtime::TICKS_PER_FRAME;
    benchmark::DoNotOptimize(game::run_frame(game.record));
  }
}
BENCHMARK(BM_DriverOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct Scene {
  support::PpuScene scene;
  Scene() {
    support::build_busy_scene(scene, 0, true);
    support::build_busy_scene(scene, 1, false);
    support::put_busy_textures(scene.bus());
    scene.bus().geometry.frame = support::busy_frame(400, 2.0, 11);
    ram::write16(scene.bus(), 0x04000304, 0x8000);
  }
};

void render(benchmark::State& state, std::uint64_t scale, bool new_3d_each_frame) {
  Scene s;
  present::Presenter p = present::new_presenter(scale, false);
  for (auto _ : state) {
    if (new_3d_each_frame) ++s.scene.bus().geometry.swap_count;
    auto pictures = present::render_frame(p, s.scene.bus());
    benchmark::DoNotOptimize(pictures.first.rgba.data());
  }
}

void BM_RenderFrameNative(benchmark::State& state) { render(state, 1, true); }
BENCHMARK(BM_RenderFrameNative)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Scale 2 with a new 3D frame each time (a running game) and as a redraw of the same frame.
void BM_RenderFrameScale2(benchmark::State& state) { render(state, 2, state.range(0) == 1); }
BENCHMARK(BM_RenderFrameScale2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The native path's parts: the 3D at 256 x 192 alone, and the two engines alone.
void BM_Native3dOnly(benchmark::State& state) {
  Scene s;
  for (auto _ : state) benchmark::DoNotOptimize(raster3d::render_native_picture(s.scene.bus()).pixels.data());
}
BENCHMARK(BM_Native3dOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NativeEnginesOnly(benchmark::State& state) {
  Scene s;
  const ppu::Rgb555Picture layer = raster3d::render_native_picture(s.scene.bus());
  for (auto _ : state) {
    auto a = ppu::render_picture(s.scene.bus(), 0, &layer);
    auto b = ppu::render_picture(s.scene.bus(), 1, nullptr);
    benchmark::DoNotOptimize(a.rgba.data());
    benchmark::DoNotOptimize(b.rgba.data());
  }
}
BENCHMARK(BM_NativeEnginesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The capture step on the CPU path at scale 4: engine A with its 3D captured 256 x 192 into bank D,
// repeated at the scale. With a new 3D frame each time the 3D is drawn at the scale first; otherwise the
// frame's 3D layer is the one already drawn for it (a redraw, or the frame step after the capture step).
void capture(benchmark::State& state, bool new_3d_each_frame) {
  Scene s;
  present::Presenter p = present::new_presenter(4, false);
  const std::uint32_t dispcapcnt = 0x80000000u | (3u << 16) | (3u << 20);
  for (auto _ : state) {
    if (new_3d_each_frame) ++s.scene.bus().geometry.swap_count;
    present::capture_frame(p, s.scene.bus(), 1, dispcapcnt);
    benchmark::DoNotOptimize(p.capture_cache.at(3).pixels.data());
  }
}
void BM_CaptureFrameScale4(benchmark::State& state) { capture(state, state.range(0) == 1); }
BENCHMARK(BM_CaptureFrameScale4)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
