// Reads and writes of the sound processor's guest structures at addresses computed in 64 bits: a
// structure that would run past the top of the address space is cut there instead of wrapping round
// to low memory.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/ram.h"

namespace snd7 {

inline constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

inline bool in_address_space(std::uint64_t address, std::uint32_t size) {
  return address + size <= kAddressSpace;
}

// Through the memory bus, 0 past the top of the address space.
// Main RAM, where the game keeps these structures, is served directly, as the bus would serve it.
inline std::uint32_t read_guest(const ram::MemoryBus& bus, std::uint64_t address, std::uint32_t size) {
  if (!in_address_space(address, size)) return 0;
  const auto a = static_cast<std::uint32_t>(address);
  if (ram::detail::direct(bus.main_ram, a - ram::kMainBase, size)) {
    std::uint32_t v = 0;
    std::memcpy(&v, bus.main_ram.data() + (a - ram::kMainBase), size);
    return v;
  }
  return ram::read(bus, a, size);
}

inline void write_guest(ram::MemoryBus& bus, std::uint64_t address, std::uint32_t value, std::uint32_t size) {
  if (!in_address_space(address, size)) return;
  const auto a = static_cast<std::uint32_t>(address);
  if (ram::detail::direct(bus.main_ram, a - ram::kMainBase, size))
    std::memcpy(bus.main_ram.data() + (a - ram::kMainBase), &value, size);  // little-endian host
  else
    ram::write(bus, a, value, size);
}

}  // namespace snd7
