// Reads and writes of the sound processor's guest structures at addresses computed in 64 bits: a
// structure that would run past the top of the address space is cut there instead of wrapping round
// to low memory.
#pragma once

#include <cstdint>

#include "runtime/ram.h"

namespace snd7 {

inline constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

inline bool in_address_space(std::uint64_t address, std::uint32_t size) {
  return address + size <= kAddressSpace;
}

// Through the memory bus, 0 past the top of the address space.
inline std::uint32_t read_guest(const ram::MemoryBus& bus, std::uint64_t address, std::uint32_t size) {
  return in_address_space(address, size) ? ram::read(bus, static_cast<std::uint32_t>(address), size) : 0;
}

inline void write_guest(ram::MemoryBus& bus, std::uint64_t address, std::uint32_t value, std::uint32_t size) {
  if (in_address_space(address, size)) ram::write(bus, static_cast<std::uint32_t>(address), value, size);
}

}  // namespace snd7
