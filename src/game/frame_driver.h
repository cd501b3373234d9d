// One pass of the game: everything the console does in one emulated frame, driven from outside the
// guest. The game's own main loop is not interpreted; the shell calls the game's top-level routines in
// a fixed order through the native call entry, with the system library's begin-frame work, the clock,
// the sound alarms, the scene flow, the screen fade, the display capture and the frame counters around
// them.
#pragma once

#include <cstdint>
#include <memory>

#include "core/ext/guest_access.h"
#include "core/ext/native.h"
#include "core/machine.h"
#include "flow_layout.h"

namespace game {

// What the frame driver works on: the machine, the scene flow's layout of the game's addresses (read
// once at start-up, before the machine is built) and the shell's host (which handles no labelled
// routine).
struct MachineRecord {
  std::unique_ptr<runtime::Machine> machine;
  rom::FlowLayout flow_layout;
  ext::NoHost host;
};

// The game's addresses the driver calls or reads.
namespace frame_addresses {
inline constexpr std::uint32_t kFlagLiteral = 0x0203DAF4;     // static word: address of the reset flag
inline constexpr std::uint32_t kCounterLiteral = 0x0203DAF8;  // static word: address of the frame counter
inline constexpr std::uint32_t kGateCheck = 0x02043030;
inline constexpr std::uint32_t kGateBusy = 0x02043064;
inline constexpr std::uint32_t kGatedStart = 0x0204065C;
inline constexpr std::uint32_t kStartFrame = 0x02040B58;
inline constexpr std::uint32_t kBeginInput = 0x0204DC5C;
inline constexpr std::uint32_t kResetCheck = 0x02045A68;
inline constexpr std::uint32_t kMainStepA = 0x02070B50;
inline constexpr std::uint32_t kMainStepB = 0x02072A78;
inline constexpr std::uint32_t kPendingQuery = 0x02045A2C;
inline constexpr std::uint32_t kPendingClear = 0x02045A3C;
inline constexpr std::uint32_t kBusyReport = 0x0204032C;
inline constexpr std::uint32_t kDrawA = 0x02042D24;
inline constexpr std::uint32_t kDrawB = 0x020468DC;
inline constexpr std::uint32_t kDrawSprites = 0x020490E0;
inline constexpr std::uint32_t kGatedEnd = 0x0204DEEC;
inline constexpr std::uint32_t kEndFrame = 0x02044EE8;
inline constexpr std::uint32_t kDispCapCnt = 0x04000064;
}  // namespace frame_addresses

// Seconds added without overflow: beyond the range of i64 the nearest end of it.
std::int64_t add_saturating(std::int64_t a, std::int64_t b);

// One pass; 0 after a complete pass, 1 when the game asked for a reset (the pass then stopped early).
std::uint32_t run_frame(MachineRecord& record);

// Whether the gated parts of the frame run: 0x02043030(v) returns 0, or else 0x02043064() returns 0.
bool frame_gate(MachineRecord& record, std::uint32_t v);

}  // namespace game
