// What the interpreter needs of guest memory. The run loop is a template over the memory type so that
// every load, store and fetch is an inlined call with no virtual dispatch on the hot path. The
// machine's memory bus provides these operations as free functions in its own namespace (found by
// argument-dependent lookup); the unit tests and the differential harness provide a flat test memory
// with the same rules.
#pragma once

#include <concepts>
#include <cstdint>

namespace interp {

// The operations, with the rules every implementation keeps:
//
//   load_byte(m, a)  -> u8   one byte; main RAM directly, anything else through the memory map.
//   load_half(m, a)  -> u16  two bytes little-endian at a (callers pass a with bit 0 cleared); main RAM
//                            directly, anything else through the map as one 16-bit read.
//   load_word(m, a)  -> u32  four bytes little-endian at a (callers pass a with bits 0-1 cleared);
//                            main RAM and the data TCM directly, anything else through the map as
//                            one 32-bit read (the card data port 0x04100010 takes the next word of the
//                            card read stream). Loads never fail: unmapped addresses read what the map
//                            gives for them.
//   store_byte(m, a, u8) / store_half(m, a, u16) / store_word(m, a, u32) -> bool
//                            true when the store was made; false when it was refused, which is the
//                            case exactly for a < 0x01000000 (nothing is written then).
//   hook_marked(m, a) -> bool
//                            the native-hook mark of a: for 0x02000000-0x023FFFFF one bit per halfword
//                            (a >> 1); the machine's bus keeps the ITCM window 0x01FF8000-0x01FFFFFF
//                            in a bitmap of its own the same way; elsewhere membership of (a & ~1) in
//                            the set of marked addresses, looked up only when that set is not empty.
//   interrupt_requested(m) -> bool
//                            the software interrupt-request bits are non-zero, or the geometry FIFO
//                            interrupt condition is set and IE (0x04000210) bit 21 is set. The CPSR I
//                            bit is tested by the interpreter, not here.
//
// Instruction fetch uses load_half (Thumb) and load_word (ARM). An implementation may serve further
// plain-memory regions directly (the instruction TCM, say) as long as the value is the one the memory
// map would give.
template <class M>
concept GuestMemory = requires(M& m, std::uint32_t a, std::uint8_t b, std::uint16_t h, std::uint32_t w) {
  { load_byte(m, a) } -> std::same_as<std::uint8_t>;
  { load_half(m, a) } -> std::same_as<std::uint16_t>;
  { load_word(m, a) } -> std::same_as<std::uint32_t>;
  { store_byte(m, a, b) } -> std::same_as<bool>;
  { store_half(m, a, h) } -> std::same_as<bool>;
  { store_word(m, a, w) } -> std::same_as<bool>;
  { hook_marked(m, a) } -> std::same_as<bool>;
  { interrupt_requested(m) } -> std::same_as<bool>;
};

}  // namespace interp
