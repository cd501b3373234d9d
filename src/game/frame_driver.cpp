// One pass of the game, read top to bottom in the order the console's frame runs.
#include "game/frame_driver.h"

#include <array>
#include <cmath>
#include <limits>

#include "core/ext/call.h"
#include "flow/dispatch.h"
#include "natives/game/main_state.h"
#include "natives/game/screen_fade.h"
#include "video/ppu/ppu.h"
#include "video/raster3d/raster3d.h"
#include "natives/sdk/clock.h"
#include "natives/sdk/mic.h"
#include "sound/snd7/machine_sound.h"

namespace game {

namespace fa = frame_addresses;

namespace {

// The boot state is the one main state besides the top state that run_scene handles natively.
constexpr std::uint32_t kBootState = 0;
// The reset check's answers that matter here: 1 ends the pass at once, and 3 sets the guest's
// reset flag and lets the pass go on.
constexpr std::uint32_t kAskedReset = 1;
constexpr std::uint32_t kAskedRestart = 3;
constexpr std::uint32_t kCaptureEnable = 0x80000000;

// Each helper calls a guest routine through the native call entry, with no argument or with one
// word, and gives the routine's return word.
std::uint32_t call0(MachineRecord& r, std::uint32_t address) { return ext::call(*r.machine, r.host, address, {}, 0); }
std::uint32_t call1(MachineRecord& r, std::uint32_t address, std::uint32_t value) {
  const std::array args{ext::NativeArg::word(value)};
  return ext::call(*r.machine, r.host, address, args, 1);
}

// Seconds since the start of emulated time, truncated; beyond the range of i64 the largest value.
std::int64_t emulated_seconds(std::uint64_t ticks) {
  // A double of 9.2e18 or more is at or near the top of the i64 range, so it is clamped before the
  // cast, which would otherwise be undefined for values beyond 2^63.
  const double s = static_cast<double>(ticks) / runtime::TICKS_PER_SECOND;
  if (s >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(s);
}

// The game's main step: the native scene flow for states 5 (top) and 0 (boot), the guest for others.
// The flow answers 2 once it has ended, which becomes the main state.
void run_scene(MachineRecord& r) {
  runtime::Machine& m = *r.machine;
  // In any other state neither native routine runs, next stays 0 and the main state is not
  // written.
  const std::uint32_t state = natives::current_main_state(m);
  std::uint32_t next = 0;
  if (state == natives::kTopState) {
    ext::MachineAccess access(m, r.host);
    next = flow::run_top(r.flow_layout, access);
  } else if (state == kBootState) {
    next = natives::run_boot_state(m, r.host);
  }
  // An answer of 0 leaves the main state as it is, so only a nonzero next state (such as 2 once
  // the flow has ended) is stored.
  if (next != 0) natives::set_main_state(m, r.host, next);
}

// With capture enabled in DISPCAPCNT, the capture runs now at the DS resolution into VRAM.
void display_capture(runtime::Machine& m) {
  const std::uint32_t dispcapcnt = ram::read32(m.bus, fa::kDispCapCnt);
  // Cleared before the enable test, so a frame without capture never carries the previous frame's
  // writes.
  m.capture_before = {};
  if ((dispcapcnt & kCaptureEnable) == 0) {
    m.capture_request.reset();
    return;
  }
  m.capture_request = dispcapcnt;
  // The 3D layer is rendered first and handed to the capture as its 3D source.
  const ppu::Rgb555Picture layer_3d = raster3d::render_native_picture(m.bus);
  ppu::CaptureResult before = ppu::run_display_capture(m.bus, &layer_3d);
  m.capture_before = {before.bank, std::move(before.writes)};
}

}  // namespace

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // Overflow needs a and b of the same sign, so b's sign picks the end: max + 1 gives max, and min
  // + (-1) gives min.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
  return sum;
}

bool frame_gate(MachineRecord& record, std::uint32_t v) {
  // Short-circuit: kGateBusy is called only when kGateCheck(v) answers nonzero.
  return call1(record, fa::kGateCheck, v) == 0 || call0(record, fa::kGateBusy) == 0;
}

std::uint32_t run_frame(MachineRecord& record) {
  runtime::Machine& m = *record.machine;
  sdk::write_key_input(m);
  sdk::run_mic_sampling(m, record.host);
  // The clock is set only when a base exists: whole emulated seconds plus the base, saturated,
  // then turned into civil time.
  if (m.clock_base) m.clock = sdk::civil_time_from_seconds(add_saturating(emulated_seconds(m.ticks), *m.clock_base));
  snd7::run_alarms(m, record.host);

  // Both static words hold addresses, and the reset flag and the frame counter are read and
  // written in RAM through them.
  const std::uint32_t flag = rom::read_static_word(m, fa::kFlagLiteral);
  const std::uint32_t counter = rom::read_static_word(m, fa::kCounterLiteral);
  // The first gate gets the current frame counter. Its answer decides whether kGatedStart runs,
  // and it reaches kStartFrame as 1 or 0.
  const bool g1 = frame_gate(record, ram::read32(m.bus, counter));
  if (g1) call0(record, fa::kGatedStart);
  call1(record, fa::kStartFrame, g1 ? 1 : 0);
  call1(record, fa::kBeginInput, 0);
  const std::uint32_t reset = call0(record, fa::kResetCheck);
  // Returning here skips the main steps, drawing, fade, capture and both counters for this pass.
  if (reset == kAskedReset) return 1;
  if (reset == kAskedRestart) ram::write32(m.bus, flag, 1);

  // The gate is asked again with 0, both here and before the end, each time by calling the guest
  // anew.
  if (frame_gate(record, 0)) {
    call0(record, fa::kMainStepA);
    call0(record, fa::kMainStepB);
    run_scene(record);
    if (call0(record, fa::kPendingQuery) != 0) call1(record, fa::kPendingClear, 0);
  }
  call1(record, fa::kBusyReport, call0(record, fa::kGateBusy));
  // The three drawing routines run in this order on every complete pass, whatever the gate
  // answers.
  for (const std::uint32_t address : {fa::kDrawA, fa::kDrawB, fa::kDrawSprites}) call0(record, address);
  if (frame_gate(record, 0)) {
    call1(record, fa::kGatedEnd, 0);
    ram::write32(m.bus, flag, 0);
  }
  call0(record, fa::kEndFrame);
  natives::update_screen_fade(m);
  display_capture(m);
  // The guest counter wraps at 32 bits and is raised last, so the next pass's first gate sees the
  // new value.
  ram::write32(m.bus, counter, ram::read32(m.bus, counter) + 1);
  ++m.frame_counter;
  return 0;
}

}  // namespace game
