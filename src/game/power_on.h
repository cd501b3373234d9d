// Power-on: the state in which the console's boot process leaves a game (the header copy, the card
// chip ID, the boot indicator, the firmware user settings, the interrupt vector), then the game's own
// start-up routines. The firmware and boot ROM are not emulated; only their traces in memory are.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ext/native.h"
#include "core/machine.h"
#include "util.h"

namespace game {

// The game's boot routines, in the order they run.
inline constexpr std::array<std::uint32_t, 5> kBootRoutines{0x02034A08, 0x02000B60, 0x02031BA0, 0x0203D8B0,
                                                            0x0203D8F4};

struct CardIdentity {
  std::uint32_t chip_id = 0;    // byte 0 the maker (0xC2), byte 1 the size in MiB - 1
  std::uint32_t rom_size = 0;   // bytes; 0 when the capacity byte is out of range
};
// The chip ID and card size that a cartridge header describes (its capacity byte at 0x14).
CardIdentity card_identity(util::ByteView header);

// Writes the boot traces and runs the start routine and the boot routines until the first one that
// leaves a problem; returns the problems guest execution reported (the machine's list is then empty).
std::vector<std::string> power_on(runtime::Machine& machine, ext::Host& host);

}  // namespace game
