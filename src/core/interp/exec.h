// Pieces shared by the ARM and Thumb executors: the status an instruction handler returns, register
// reads with the r15 offsets, the barrel shifter and the flag arithmetic.
#pragma once

#include <bit>
#include <cstdint>

#include "core/interp/cpu.h"
#include "core/interp/memory.h"

namespace interp::detail {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// What one instruction handler reports: 0 when it completed; otherwise the kind in the upper half and,
// for a refused store, the store address in the lower half. Kept to one register so that the common
// case costs a single test in the run loop.
using Status = u64;
inline constexpr Status kOk = 0;
inline constexpr Status kUnhandled = 1ull << 32;
inline constexpr Status kRefusedKind = 2ull << 32;
inline constexpr Status kSwi = 3ull << 32;
inline constexpr Status refused(u32 address) { return kRefusedKind | address; }

template <class Bus>
using Handler = Status (*)(CpuState<Bus>&, u32);

template <class Bus>
Status unhandled(CpuState<Bus>&, u32) {
  return kUnhandled;
}
template <class Bus>
Status swi_stop(CpuState<Bus>&, u32) {
  return kSwi;
}

// A branch target written where the state may change (BX, BLX, loads into r15): bit 0 selects Thumb.
template <class Bus>
inline void branch_exchange(CpuState<Bus>& cpu, u32 value) {
  cpu.t = (value & 1) != 0;
  cpu.r[15] = (value & 1) ? value & ~1u : value & ~3u;
}

inline u32 ror(u32 v, u32 amount) { return std::rotr(v, int(amount & 31)); }

inline u32 sign_extend(u32 v, int bits) {
  const int s = 32 - bits;
  return u32(i32(v << s) >> s);
}

struct Shifted {
  u32 value;
  bool carry;
};

// Shift by an immediate amount (0-31) as the instruction encodes it: LSR #0 and ASR #0 mean 32,
// ROR #0 is RRX.
template <unsigned Type>
inline Shifted shift_imm(u32 v, u32 amount, bool c) {
  if constexpr (Type == 0) {
    if (amount == 0) return {v, c};
    return {v << amount, ((v >> (32 - amount)) & 1) != 0};
  } else if constexpr (Type == 1) {
    if (amount == 0) return {0, (v >> 31) != 0};
    return {v >> amount, ((v >> (amount - 1)) & 1) != 0};
  } else if constexpr (Type == 2) {
    if (amount == 0) return {u32(i32(v) >> 31), (v >> 31) != 0};
    return {u32(i32(v) >> amount), ((v >> (amount - 1)) & 1) != 0};
  } else {
    if (amount == 0) return {(u32(c) << 31) | (v >> 1), (v & 1) != 0};
    return {ror(v, amount), ((v >> (amount - 1)) & 1) != 0};
  }
}

// Shift by a register's low byte (0-255): amount 0 leaves value and carry.
template <unsigned Type>
inline Shifted shift_reg(u32 v, u32 amount, bool c) {
  if (amount == 0) return {v, c};
  if constexpr (Type == 0) {
    if (amount < 32) return {v << amount, ((v >> (32 - amount)) & 1) != 0};
    if (amount == 32) return {0, (v & 1) != 0};
    return {0, false};
  } else if constexpr (Type == 1) {
    if (amount < 32) return {v >> amount, ((v >> (amount - 1)) & 1) != 0};
    if (amount == 32) return {0, (v >> 31) != 0};
    return {0, false};
  } else if constexpr (Type == 2) {
    if (amount < 32) return {u32(i32(v) >> amount), ((v >> (amount - 1)) & 1) != 0};
    return {u32(i32(v) >> 31), (v >> 31) != 0};
  } else {
    const u32 r = amount & 31;
    if (r == 0) return {v, (v >> 31) != 0};
    return {ror(v, r), ((v >> (r - 1)) & 1) != 0};
  }
}

template <class Bus>
inline void set_nz(CpuState<Bus>& cpu, u32 result) {
  cpu.n = (result >> 31) != 0;
  cpu.z = result == 0;
}

// a + b + carry_in with N, Z, C, V.
template <class Bus>
inline u32 add_flags(CpuState<Bus>& cpu, u32 a, u32 b, u32 carry_in) {
  const u64 wide = u64(a) + u64(b) + carry_in;
  const u32 r = u32(wide);
  set_nz(cpu, r);
  cpu.c = (wide >> 32) != 0;
  cpu.v = (((a ^ r) & (b ^ r)) >> 31) != 0;
  return r;
}

// a - b - borrow_in with N, Z, C (no borrow), V.
template <class Bus>
inline u32 sub_flags(CpuState<Bus>& cpu, u32 a, u32 b, u32 borrow_in) {
  const u32 r = a - b - borrow_in;
  set_nz(cpu, r);
  cpu.c = u64(a) >= u64(b) + borrow_in;
  cpu.v = (((a ^ b) & (a ^ r)) >> 31) != 0;
  return r;
}

inline u32 rotate_loaded(u32 word, u32 address) { return ror(word, 8 * (address & 3)); }

}  // namespace interp::detail
