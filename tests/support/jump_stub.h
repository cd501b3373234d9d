// A game routine stood in for by one of the guest kit's routines: two words at the routine's address
// that jump to the kit routine, so a native that leaves the work to the game's own routine runs it
// (with RecordArgs: records what it was called with and returns the planted word).
//
//   support::plant_jump(machine->bus, 0x020507FC, kit.routine(support::Routine::RecordArgs));
#pragma once

#include <cstdint>

#include "core/ram.h"

namespace support {

inline void plant_jump(ram::MemoryBus& bus, std::uint32_t at, std::uint32_t target) {
  ram::write32(bus, at, 0xE51FF004);  // ldr pc, [pc, #-4]
  ram::write32(bus, at + 4, target);
}

}  // namespace support
