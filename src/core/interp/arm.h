// Execution of 32-bit ARM instructions. The handlers are chosen by a table indexed by instruction bits
// 27-20 and 7-4, built at compile time in the order the encodings are told apart; each handler then
// checks whatever other fixed bits its encoding has. While a handler runs, r[15] holds the
// instruction's address + 4, so PC+8 is r[15] + 4 and PC+12 is r[15] + 8.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <utility>

#include "core/interp/exec.h"

namespace interp::detail {

// An operand register where r15 reads PC+8.
template <class Bus>
inline u32 arm_reg(const CpuState<Bus>& cpu, u32 n) {
  // Because r[15] already holds the instruction's address + 4, adding 4 gives PC+8: for an
  // instruction at 0x1000, r[15] is 0x1004 and the operand reads 0x1008.
  return n == 15 ? cpu.r[15] + 4 : cpu.r[n];
}

// ---- data processing -------------------------------------------------------------------------------

enum : unsigned { kImm = 0, kShiftImm = 1, kShiftReg = 2 };

// Op is the ARM opcode (bits 24-21): AND, EOR, TST, TEQ, ORR, MOV, BIC and MVN are logical and
// take C from the shifter, while the others take C and V from the adder.
template <unsigned Op>
inline constexpr bool kLogical = Op == 0 || Op == 1 || (Op >= 8 && Op <= 9) || Op >= 12;

template <class Bus, unsigned Op, bool S, unsigned Form, unsigned ShiftType>
Status arm_data(CpuState<Bus>& cpu, u32 w) {
  const u32 rd = (w >> 12) & 15;
  const u32 rn = (w >> 16) & 15;
  if constexpr (S) {
    // The check comes before any register is read or written, so a refused instruction leaves the
    // register file as it was.
    if (rd == 15) return kUnhandled;  // no return from an exception mode
  }
  Shifted op2;
  u32 a;
  if constexpr (Form == kImm) {
    // (w >> 7) & 30 is the 4-bit rotate field already doubled. For an immediate field of 0x4FF,
    // rot is 8 and the value is ror(0xFF, 8) = 0xFF000000, and its bit 31 becomes the carry; with
    // rot 0, C stays as it was.
    const u32 rot = (w >> 7) & 30;
    const u32 value = ror(w & 0xFF, rot);
    op2 = {value, rot ? (value >> 31) != 0 : cpu.c};
    a = arm_reg(cpu, rn);
  } else if constexpr (Form == kShiftImm) {
    op2 = shift_imm<ShiftType>(arm_reg(cpu, w & 15), (w >> 7) & 31, cpu.c);
    a = arm_reg(cpu, rn);
  } else {
    // When the shift amount comes from a register, r15 as Rm or Rn reads PC+12 (r[15] + 8), not
    // the PC+8 of the other forms.
    const u32 rm = w & 15;
    const u32 value = rm == 15 ? cpu.r[15] + 8 : cpu.r[rm];
    // Only the low byte of Rs is the shift amount, so an Rs of 0x120 shifts by 0x20.
    op2 = shift_reg<ShiftType>(value, cpu.r[(w >> 8) & 15] & 0xFF, cpu.c);
    a = rn == 15 ? cpu.r[15] + 8 : cpu.r[rn];
  }
  const u32 b = op2.value;
  u32 r;
  if constexpr (kLogical<Op>) {
    if constexpr (Op == 0 || Op == 8) r = a & b;
    else if constexpr (Op == 1 || Op == 9) r = a ^ b;
    else if constexpr (Op == 12) r = a | b;
    else if constexpr (Op == 13) r = b;
    else if constexpr (Op == 14) r = a & ~b;
    else r = ~b;
    // A logical S form sets N and Z from the result and C from the shifter; V is left alone.
    if constexpr (S) {
      set_nz(cpu, r);
      cpu.c = op2.carry;
    }
  } else if constexpr (S) {
    // Opcodes 2 SUB and 10 CMP compute a - b, 3 RSB b - a, 4 ADD and 11 CMN a + b, 5 ADC adds C,
    // and 6 SBC and 7 RSC subtract the borrow !C.
    if constexpr (Op == 2 || Op == 10) r = sub_flags(cpu, a, b, 0);
    else if constexpr (Op == 3) r = sub_flags(cpu, b, a, 0);
    else if constexpr (Op == 4 || Op == 11) r = add_flags(cpu, a, b, 0);
    else if constexpr (Op == 5) r = add_flags(cpu, a, b, cpu.c);
    else if constexpr (Op == 6) r = sub_flags(cpu, a, b, !cpu.c);
    else r = sub_flags(cpu, b, a, !cpu.c);
  } else {
    if constexpr (Op == 2) r = a - b;
    else if constexpr (Op == 3) r = b - a;
    else if constexpr (Op == 4) r = a + b;
    else if constexpr (Op == 5) r = a + b + u32(cpu.c);
    else if constexpr (Op == 6) r = a - b - u32(!cpu.c);
    else r = b - a - u32(!cpu.c);
  }
  // Opcodes 8-11 (TST, TEQ, CMP, CMN) only set flags, so their result is dropped.
  if constexpr (Op < 8 || Op > 11) {
    if (rd == 15) {
      // Writing r15 here never switches to Thumb: the low two bits are cleared, so r = 0x02001003
      // branches to 0x02001000.
      cpu.r[15] = r & ~3u;  // stays in ARM state
    } else {
      cpu.r[rd] = r;
    }
  }
  return kOk;
}

// ---- miscellaneous space ---------------------------------------------------------------------------

template <class Bus, bool Link>
Status arm_bx(CpuState<Bus>& cpu, u32 w) {
  const u32 target = arm_reg(cpu, w & 15);
  // For BLX, the return address is r[15], the instruction after the BLX; it is read after the
  // target, so BLX lr still branches to the old lr.
  if constexpr (Link) cpu.r[14] = cpu.r[15];
  branch_exchange(cpu, target);
  return kOk;
}

template <class Bus>
Status arm_clz(CpuState<Bus>& cpu, u32 w) {
  if ((w & 0x0FFF0FF0) != 0x016F0F10) return kUnhandled;
  // std::countl_zero returns 32 for a zero operand, as CLZ does.
  cpu.r[(w >> 12) & 15] = u32(std::countl_zero(arm_reg(cpu, w & 15)));
  return kOk;
}

template <class Bus>
Status arm_mrs(CpuState<Bus>& cpu, u32 w) {
  if ((w & 0x0FBF0FFF) != 0x010F0000) return kUnhandled;
  // Bit 22 selects the SPSR, and with no SPSR kept that read gives 0.
  cpu.r[(w >> 12) & 15] = (w & (1u << 22)) ? 0 : cpsr(cpu);
  return kOk;
}

template <class Bus, bool Imm>
Status arm_msr(CpuState<Bus>& cpu, u32 w) {
  u32 operand;
  if constexpr (Imm) {
    if ((w & 0x0FB0F000) != 0x0320F000) return kUnhandled;
    operand = ror(w & 0xFF, (w >> 7) & 30);
  } else {
    if ((w & 0x0FB0FFF0) != 0x0120F000) return kUnhandled;
    operand = cpu.r[w & 15];
  }
  // An SPSR write is accepted and ignored rather than reported as unhandled.
  if (w & (1u << 22)) return kOk;  // no SPSR
  // Bit 19 is the flags field mask and bit 16 the control field mask; the masks in bits 17 and 18
  // change nothing.
  if (w & (1u << 19)) {
    cpu.n = (operand >> 31) & 1;
    cpu.z = (operand >> 30) & 1;
    cpu.c = (operand >> 29) & 1;
    cpu.v = (operand >> 28) & 1;
  }
  if (w & (1u << 16)) cpu.control = operand & 0xDF;  // T never changes here; nothing is banked
  return kOk;
}

// SMLAxy, SMLAWy / SMULWy, SMLALxy, SMULxy; no flags change.
template <class Bus, unsigned Op>
Status arm_smul(CpuState<Bus>& cpu, u32 w) {
  auto& r = cpu.r;
  const u32 rd = (w >> 16) & 15, rn = (w >> 12) & 15, rs = (w >> 8) & 15, rm = w & 15;
  // x (bit 5) picks the top half of Rm and y (bit 6) the top half of Rs; each half is
  // sign-extended.
  const bool x = (w >> 5) & 1, y = (w >> 6) & 1;
  const i64 hs = i16(y ? r[rs] >> 16 : r[rs]);
  const i64 hm = i16(x ? r[rm] >> 16 : r[rm]);
  if constexpr (Op == 0) {
    r[rd] = r[rn] + u32(hm * hs);
  } else if constexpr (Op == 1) {
    // The 32 × 16 product is 48 bits and bits 47-16 are kept. For Rm = 0x00010000 and a half of 2,
    // this is 0x20000 >> 16 = 2. In this form, bit 5 set means SMULWy, which has no accumulate.
    const u32 product = u32(u64(i64(i32(r[rm])) * hs) >> 16);
    r[rd] = x ? product : product + r[rn];
  } else if constexpr (Op == 2) {
    // Rd holds the high word and Rn the low word. The signed product, converted to u64, is added
    // in two's complement, so a negative product lowers the 64-bit sum.
    const u64 acc = ((u64(r[rd]) << 32) | r[rn]) + u64(hm * hs);
    r[rn] = u32(acc);
    r[rd] = u32(acc >> 32);
  } else {
    r[rd] = u32(hm * hs);
  }
  return kOk;
}

// Clamps to the signed 32-bit range: 0x7FFFFFFF + 1 gives 0x7FFFFFFF, and -0x80000001 gives
// 0x80000000.
inline u32 saturate(i64 v) {
  if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (v < -0x80000000LL) return 0x80000000u;
  return u32(v);
}

// QADD, QSUB, QDADD, QDSUB; saturation leaves no trace (there is no Q flag).
template <class Bus, unsigned Op>
Status arm_qop(CpuState<Bus>& cpu, u32 w) {
  const i64 m = i32(cpu.r[w & 15]);
  i64 n = i32(cpu.r[(w >> 16) & 15]);
  // Op 0 QADD, 1 QSUB, 2 QDADD and 3 QDSUB. The doubling saturates first, so n = 0x40000000
  // becomes 0x7FFFFFFF before the add or subtract.
  if constexpr (Op >= 2) n = i32(saturate(2 * n));
  cpu.r[(w >> 12) & 15] = saturate((Op & 1) ? m - n : m + n);
  return kOk;
}

// ---- multiplies and the extra load/store space -------------------------------------------------------

template <class Bus, bool Accumulate, bool S>
Status arm_mul(CpuState<Bus>& cpu, u32 w) {
  auto& r = cpu.r;
  // Rd is in bits 16-19 and the accumulator in bits 12-15. Only the low 32 bits are kept, and S
  // sets N and Z while C and V stay.
  u32 result = r[w & 15] * r[(w >> 8) & 15];
  if constexpr (Accumulate) result += r[(w >> 12) & 15];
  r[(w >> 16) & 15] = result;
  if constexpr (S) set_nz(cpu, result);
  return kOk;
}

template <class Bus, bool Signed, bool Accumulate, bool S>
Status arm_mull(CpuState<Bus>& cpu, u32 w) {
  auto& r = cpu.r;
  const u32 lo = (w >> 12) & 15, hi = (w >> 16) & 15;
  const u32 m = r[w & 15], s = r[(w >> 8) & 15];
  // Signed multiplies sign-extend both operands to 64 bits. S takes N from bit 63 and Z from all
  // 64 bits.
  u64 result = Signed ? u64(i64(i32(m)) * i64(i32(s))) : u64(m) * u64(s);
  if constexpr (Accumulate) result += (u64(r[hi]) << 32) | r[lo];
  r[lo] = u32(result);
  r[hi] = u32(result >> 32);
  if constexpr (S) {
    cpu.n = (result >> 63) != 0;
    cpu.z = result == 0;
  }
  return kOk;
}

template <class Bus, bool Byte>
Status arm_swp(CpuState<Bus>& cpu, u32 w) {
  // The load comes before the store, so Rs and Rd may be the same register. On a refused store, Rd
  // is not written.
  if ((w & 0x0FB00FF0) != 0x01000090) return kUnhandled;
  Bus& bus = *cpu.bus;
  const u32 address = cpu.r[(w >> 16) & 15];
  const u32 value = cpu.r[w & 15];
  u32 loaded;
  if constexpr (Byte) {
    loaded = load_byte(bus, address);
    if (!store_byte(bus, address, u8(value))) return refused(address);
  } else {
    loaded = rotate_loaded(load_word(bus, address & ~3u), address);
    if (!store_word(bus, address & ~3u, value)) return refused(address);
  }
  cpu.r[(w >> 12) & 15] = loaded;
  return kOk;
}

// STRH, LDRD, STRD (L clear) and LDRH, LDRSB, LDRSH (L set); Type is bits 5-6.
template <class Bus, bool L, unsigned Type, bool P, bool U, bool I, bool W>
Status arm_extra(CpuState<Bus>& cpu, u32 w) {
  Bus& bus = *cpu.bus;
  auto& r = cpu.r;
  const u32 rd = (w >> 12) & 15, rn = (w >> 16) & 15;
  // LDRD and STRD use the pair Rd, Rd+1, so Rd must be even and not r14.
  if constexpr (!L && Type >= 2) {
    if (rd == 14 || (rd & 1)) return kUnhandled;
  }
  // The 8-bit immediate is split into bits 11-8 and bits 3-0: an offset of 0x1A is encoded as 1
  // and A.
  const u32 offset = I ? ((w >> 4) & 0xF0) | (w & 0xF) : r[w & 15];
  const u32 base = arm_reg(cpu, rn);
  const u32 moved = U ? base + offset : base - offset;
  const u32 address = P ? moved : base;
  // Post-indexing always writes back; pre-indexing writes back only with W.
  constexpr bool kWriteBack = !P || W;
  if constexpr (!L && Type == 1) {
    if (!store_half(bus, address & ~1u, u16(r[rd]))) return refused(address);
  } else if constexpr (!L && Type == 2) {
    const u32 first = load_word(bus, address & ~3u);
    const u32 second = load_word(bus, (address & ~3u) + 4);
    r[rd] = first;
    r[rd + 1] = second;
  } else if constexpr (!L && Type == 3) {
    if (!store_word(bus, address & ~3u, r[rd])) return refused(address);
    // If the second store is refused, the first word is already written and the base is not
    // updated.
    if (!store_word(bus, (address & ~3u) + 4, r[rd + 1])) return refused(address + 4);
  } else {
    u32 value;
    if constexpr (Type == 1) value = load_half(bus, address & ~1u);
    else if constexpr (Type == 2) value = sign_extend(load_byte(bus, address), 8);
    else value = sign_extend(load_half(bus, address & ~1u), 16);
    // Write-back comes before the load into Rd, so when Rd is the base, the loaded value wins.
    if constexpr (kWriteBack) r[rn] = moved;
    r[rd] = value;  // r15 takes the value as it is
    return kOk;
  }
  if constexpr (kWriteBack) r[rn] = moved;
  return kOk;
}

// ---- single data transfer --------------------------------------------------------------------------

template <class Bus, bool L, bool B, bool P, bool U, bool W, bool Reg>
Status arm_transfer(CpuState<Bus>& cpu, u32 w) {
  Bus& bus = *cpu.bus;
  auto& r = cpu.r;
  const u32 rd = (w >> 12) & 15, rn = (w >> 16) & 15;
  u32 offset;
  if constexpr (Reg) {
    // The shifter carry of a register offset is discarded. Bits 5-6 choose the shift type, and Rm
    // as r15 reads PC+8.
    const u32 value = arm_reg(cpu, w & 15), amount = (w >> 7) & 31;
    switch ((w >> 5) & 3) {
      case 0: offset = shift_imm<0>(value, amount, cpu.c).value; break;
      case 1: offset = shift_imm<1>(value, amount, cpu.c).value; break;
      case 2: offset = shift_imm<2>(value, amount, cpu.c).value; break;
      default: offset = shift_imm<3>(value, amount, cpu.c).value; break;
    }
  } else {
    offset = w & 0xFFF;
  }
  const u32 base = arm_reg(cpu, rn);
  const u32 moved = U ? base + offset : base - offset;
  const u32 address = P ? moved : base;
  constexpr bool kWriteBack = !P || W;
  if constexpr (L) {
    u32 value;
    if constexpr (B) value = load_byte(bus, address);
    else value = rotate_loaded(load_word(bus, address & ~3u), address);
    if constexpr (kWriteBack) r[rn] = moved;
    // A load into r15 goes through branch_exchange, as BX does.
    if (rd == 15) {
      branch_exchange(cpu, value);
    } else {
      r[rd] = value;
    }
  } else {
    // A stored r15 is the instruction's address + 12.
    const u32 value = rd == 15 ? r[15] + 8 : r[rd];
    const bool made = B ? store_byte(bus, address, u8(value)) : store_word(bus, address & ~3u, value);
    // A refused store leaves the base without write-back.
    if (!made) return refused(address);
    if constexpr (kWriteBack) r[rn] = moved;
  }
  return kOk;
}

// ---- block transfer --------------------------------------------------------------------------------

template <class Bus, bool L, bool P, bool U, bool W>
Status arm_block(CpuState<Bus>& cpu, u32 w) {
  Bus& bus = *cpu.bus;
  auto& r = cpu.r;
  const u32 rn = (w >> 16) & 15;
  const u32 list = w & 0xFFFF;
  // An empty register list is a no-op with no write-back.
  if (list == 0) return kOk;
  const u32 count = u32(std::popcount(list));
  const u32 base = r[rn];
  u32 address, final_value;
  // Registers go in ascending order from the lowest address. For STMDB with {r4, lr} and base
  // 0x1000: count 2, start 0xFFF8, final 0xFFF8; r4 goes to 0xFFF8 and lr to 0xFFFC.
  if constexpr (U) {
    address = P ? base + 4 : base;
    final_value = base + 4 * count;
  } else {
    address = P ? base - 4 * count : base - 4 * count + 4;
    final_value = base - 4 * count;
  }
  if constexpr (L) {
    // Write-back comes before the loads, so a base register in the list ends with its loaded
    // value.
    if constexpr (W) r[rn] = final_value;
    // rest &= rest - 1 clears the lowest set bit, so the registers are visited from r0 upward.
    for (u32 rest = list; rest != 0; rest &= rest - 1, address += 4) {
      const u32 i = u32(std::countr_zero(rest));
      const u32 value = load_word(bus, address & ~3u);
      if (i == 15) {
        branch_exchange(cpu, value);
      } else {
        r[i] = value;
      }
    }
  } else {
    for (u32 rest = list; rest != 0; rest &= rest - 1, address += 4) {
      const u32 i = u32(std::countr_zero(rest));
      const u32 value = i == 15 ? r[15] + 8 : r[i];
      // A refused store keeps the words already stored and skips write-back. Because write-back
      // comes after the loop, a stored base holds its original value.
      if (!store_word(bus, address & ~3u, value)) return refused(address & ~3u);
    }
    if constexpr (W) r[rn] = final_value;
  }
  return kOk;
}

// ---- branches and coprocessors ---------------------------------------------------------------------

template <class Bus, bool Link>
Status arm_branch(CpuState<Bus>& cpu, u32 w) {
  if constexpr (Link) cpu.r[14] = cpu.r[15];
  // r[15] + 4 is PC+8. For an instruction at 0x1000 with offset field 0xFFFFFE (-2), the target is
  // 0x1008 - 8 = 0x1000. BL's link is the next instruction.
  cpu.r[15] = cpu.r[15] + 4 + (sign_extend(w & 0xFFFFFF, 24) << 2);
  return kOk;
}

// Condition field 15: only BLX with an immediate offset.
template <class Bus>
Status arm_unconditional(CpuState<Bus>& cpu, u32 w) {
  // With condition 15, bits 27-25 = 101 mean BLX with an immediate. (w >> 23) & 2 turns the H bit
  // (24) into a halfword offset of 2.
  if ((w & 0x0E000000) != 0x0A000000) return kUnhandled;
  cpu.r[14] = cpu.r[15];
  cpu.t = true;
  cpu.r[15] = cpu.r[15] + 4 + (sign_extend(w & 0xFFFFFF, 24) << 2) + ((w >> 23) & 2);
  return kOk;
}

// MRC reads 0 from every coprocessor register; MCR and CDP do nothing.
template <class Bus>
Status arm_coprocessor(CpuState<Bus>& cpu, u32 w) {
  // Bit 20 set with bit 4 set is MRC. An Rd of 15 would target the flags and is skipped.
  if ((w & (1u << 20)) && (w & (1u << 4))) {
    const u32 rd = (w >> 12) & 15;
    if (rd != 15) cpu.r[rd] = 0;
  }
  return kOk;
}

// ---- the decode table ------------------------------------------------------------------------------

template <class Bus, unsigned Op, bool S, unsigned Lo, bool Imm>
constexpr Handler<Bus> arm_data_entry() {
  // Bit 0 of Lo is instruction bit 4: set means shift by register, clear means shift by immediate.
  // Bits 5-6 give the shift type.
  if constexpr (Imm) return &arm_data<Bus, Op, S, kImm, 0>;
  else if constexpr (Lo & 1) return &arm_data<Bus, Op, S, kShiftReg, (Lo >> 1) & 3>;
  else return &arm_data<Bus, Op, S, kShiftImm, (Lo >> 1) & 3>;
}

// Index = instruction bits 27-20 (Hi) and 7-4 (Lo); the encodings are tried in the order that tells
// them apart on the ARMv5TE.
template <class Bus, unsigned Index>
constexpr Handler<Bus> arm_entry() {
  constexpr unsigned Hi = Index >> 4, Lo = Index & 15;
  // A representative word holding only the index bits lets each entry be chosen by the same masks
  // a full instruction would be tested with. top is bits 27-25.
  constexpr u32 w = (u32(Hi) << 20) | (u32(Lo) << 4);
  constexpr unsigned top = Hi >> 5;
  if constexpr (top <= 1) {
    // OR-ing 0x20 makes bits 7-4 of 1 (BX) and 3 (BLX) match the same pattern.
    if constexpr (((w | 0x20) & 0x0FF000F0) == 0x01200030) {
      return &arm_bx<Bus, Lo == 3>;
    } else if constexpr (Hi == 0x16 && Lo == 1) {
      return &arm_clz<Bus>;
    } else if constexpr ((w & 0x0E000090) == 0x00000090) {
      if constexpr ((Hi & 0xFB) == 0x10 && Lo == 9) {
        return &arm_swp<Bus, (Hi & 4) != 0>;
      } else if constexpr ((Lo & 6) != 0) {
        return &arm_extra<Bus, (Hi & 1) != 0, (Lo >> 1) & 3, (Hi & 0x10) != 0, (Hi & 8) != 0, (Hi & 4) != 0,
                          (Hi & 2) != 0>;
      } else if constexpr (((Hi >> 2) & 7) == 0) {
        return &arm_mul<Bus, (Hi & 2) != 0, (Hi & 1) != 0>;
      } else if constexpr (((Hi >> 2) & 6) == 2) {
        // For long multiplies, Hi bit 2 means signed, bit 1 accumulate and bit 0 S.
        return &arm_mull<Bus, (Hi & 4) != 0, (Hi & 2) != 0, (Hi & 1) != 0>;
      } else {
        return &unhandled<Bus>;
      }
    } else if constexpr ((w & 0x0F900090) == 0x01000080) {
      return &arm_smul<Bus, (Hi >> 1) & 3>;
    } else if constexpr ((w & 0x0F9000F0) == 0x01000050) {
      return &arm_qop<Bus, (Hi >> 1) & 3>;
    } else if constexpr ((w & 0x0D900000) == 0x01000000) {
      if constexpr ((Hi & 0xFB) == 0x10 && Lo == 0) return &arm_mrs<Bus>;
      else if constexpr ((Hi & 0xFB) == 0x12 && Lo == 0) return &arm_msr<Bus, false>;
      else if constexpr ((Hi & 0xFB) == 0x32) return &arm_msr<Bus, true>;
      else return &unhandled<Bus>;
    } else {
      // The opcode comes from Hi bits 4-1 and S from bit 0. top == 1 means an immediate operand.
      return arm_data_entry<Bus, (Hi >> 1) & 15, (Hi & 1) != 0, Lo, top == 1>();
    }
  } else if constexpr (top <= 3) {
    // top 3 with bit 4 set is the undefined space, not a register-offset transfer.
    if constexpr (top == 3 && (Lo & 1)) return &unhandled<Bus>;
    else
      return &arm_transfer<Bus, (Hi & 1) != 0, (Hi & 4) != 0, (Hi & 0x10) != 0, (Hi & 8) != 0, (Hi & 2) != 0,
                           top == 3>;
  } else if constexpr (top == 4) {
    // Hi bit 4 here is instruction bit 22 (the S bit of LDM/STM), which is not supported.
    if constexpr (Hi & 4) return &unhandled<Bus>;
    else return &arm_block<Bus, (Hi & 1) != 0, (Hi & 0x10) != 0, (Hi & 8) != 0, (Hi & 2) != 0>;
  } else if constexpr (top == 5) {
    return &arm_branch<Bus, (Hi & 0x10) != 0>;
  } else if constexpr (top == 6) {
    return &unhandled<Bus>;
  } else if constexpr (Hi & 0x10) {
    // top 7 with bit 24 set is SWI. Without bit 24, it is a coprocessor data operation or register
    // transfer.
    return &swi_stop<Bus>;
  } else {
    return &arm_coprocessor<Bus>;
  }
}

template <class Bus, std::size_t... I>
constexpr std::array<Handler<Bus>, 4096> make_arm_table(std::index_sequence<I...>) {
  // The pack expands into all 4096 arm_entry calls, so the table is resolved at compile time.
  return {arm_entry<Bus, unsigned(I)>()...};
}

template <class Bus>
inline constexpr std::array<Handler<Bus>, 4096> kArmTable = make_arm_table<Bus>(std::make_index_sequence<4096>{});

// Bits 27-20 become index bits 11-4 and bits 7-4 become bits 3-0. For 0xE1A00001 (MOV r0, r1), the
// index is 0x1A0: opcode 13, S clear, LSL by immediate.
inline u32 arm_index(u32 w) { return ((w >> 16) & 0xFF0) | ((w >> 4) & 0xF); }

}  // namespace interp::detail
