// A scene-flow layout for tests and benchmarks: state numbers apart from the fixed states, overlay id
// 100 + id to load and 200 + id to unload for screen ids 1 to 20 (id 0 has none), and records at
// distinct guest addresses from 0x02360000 on (above the scripted routines' call log).
#pragma once

#include <cstdint>
#include <vector>

#include "flow_layout.h"
#include "support/scripted_guest.h"

namespace support {

rom::FlowLayout test_flow_layout();

// The smallest static-image code the flow layout reader accepts for a screen-overlay routine: a
// CMP #20 bound, the ADDLS dispatch and 21 cases that are no branches (so no screen has an overlay).
std::vector<std::uint32_t> overlay_routine_without_overlays();

}  // namespace support
