// The console's BIOS functions the game calls through SWI, done on the interpreted registers. The
// BIOS itself is not present; the guest call driver performs these when the interpreter stops at an
// SWI and resumes the guest after it.
#pragma once

#include <array>
#include <cstdint>

#include "core/ram.h"
#include "util.h"

namespace bios {

using Registers = std::array<std::uint32_t, 16>;

// Performs BIOS function n on r0-r3 and guest memory. The failure texts are "unhandled BIOS call
// {:#x}", "division by zero" and "bad LZ77 data"; registers and memory stay as the failing call left
// them.
util::Status call(ram::MemoryBus& bus, Registers& r, std::uint32_t n);

// The largest r with r * r <= n.
std::uint32_t integer_sqrt(std::uint32_t n);

}  // namespace bios
