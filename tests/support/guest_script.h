// Scripted guest routines for tests of code that calls the game's routines by address: each planted
// routine logs (its index, r0) into guest memory and returns the next word of a script shared by all
// of them, so a test can say what every call in order returns and read back which calls were made.
//
// At each routine's address: mov r12, #index; ldr pc, [pc, #-4]; .word kScriptStub. The common stub:
//   ldr r1, =kCallLog; ldr r2, [r1]; add r3, r1, r2, lsl #3; str r12, [r3, #4]; str r0, [r3, #8];
//   add r3, r2, #1; str r3, [r1]; ldr r1, =kScript; ldr r0, [r1, r2, lsl #2]; bx lr
#pragma once

#include <cstdint>
#include <vector>

#include "core/machine.h"
#include "core/ram.h"
#include "support/guest_kit.h"

namespace guest_script {

inline constexpr std::uint32_t kScriptStub = 0x020C0000;
inline constexpr std::uint32_t kCallLog = 0x02310000;  // count, then (index, r0) per call
inline constexpr std::uint32_t kScript = 0x02318000;   // r0 of call n
inline constexpr std::uint32_t kMaxCalls = 0x800;

struct Call {
  std::uint32_t address = 0;
  std::uint32_t r0 = 0;
  bool operator==(const Call&) const = default;
};

// Plants the common stub and one routine per address (each takes 12 bytes).
inline void plant(support::GuestKit& kit, const std::vector<std::uint32_t>& addresses) {
  constexpr std::uint32_t stub[] = {0xE59F1020, 0xE5912000, 0xE0813182, 0xE583C004, 0xE5830008, 0xE2823001,
                                    0xE5813000, 0xE59F1008, 0xE7910102, 0xE12FFF1E, kCallLog, kScript};
  for (std::uint32_t i = 0; i < std::size(stub); ++i) kit.plant(kScriptStub + 4 * i, stub[i]);
  for (std::uint32_t i = 0; i < addresses.size(); ++i) {
    kit.plant(addresses[i], 0xE3A0C000 | i);
    kit.plant(addresses[i] + 4, 0xE51FF004);
    kit.plant(addresses[i] + 8, kScriptStub);
  }
}

// The calls made since the log was last cleared, as addresses.
inline std::vector<Call> calls(const ram::MemoryBus& bus, const std::vector<std::uint32_t>& addresses) {
  std::vector<Call> out;
  const std::uint32_t n = ram::read32(bus, kCallLog);
  for (std::uint32_t i = 0; i < n && i < kMaxCalls; ++i) {
    const std::uint32_t index = ram::read32(bus, kCallLog + 4 + 8 * i);
    out.push_back({index < addresses.size() ? addresses[index] : 0xFFFFFFFF, ram::read32(bus, kCallLog + 8 + 8 * i)});
  }
  return out;
}

// Empties the log and sets what the next calls return (later calls return 0).
inline void script(ram::MemoryBus& bus, const std::vector<std::uint32_t>& results) {
  ram::write32(bus, kCallLog, 0);
  for (std::uint32_t i = 0; i < kMaxCalls; ++i) ram::write32(bus, kScript + 4 * i, i < results.size() ? results[i] : 0);
}

}  // namespace guest_script
