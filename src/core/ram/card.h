// The game card's command registers, ROMCTRL and the data port, answered from the card's address space.
#pragma once

#include <cstdint>

#include "core/ram.h"

namespace ram::card {

inline constexpr std::uint32_t kRomCtrl = 0x040001A4;
inline constexpr std::uint32_t kCommand = 0x040001A8;  // 8 bytes

// Runs the command in the command registers: its reply replaces the read stream.
void start_command(MemoryBus& bus);
// ROMCTRL as read: stored bits, with busy and data-ready while reply bytes remain.
std::uint32_t romctrl(const MemoryBus& bus);

}  // namespace ram::card
