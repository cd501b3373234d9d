// Execution of 16-bit Thumb instructions, chosen by a table indexed by bits 15-6 of the halfword.
// While a handler runs, r[15] holds the halfword's address + 2, so r15 as an operand (address + 4) is
// r[15] + 2.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <utility>

#include "core/interp/exec.h"

namespace interp::detail {

// r[15] already holds the halfword's address + 2, so reading r15 adds 2 more. For example, at
// 0x02000100 this returns 0x02000104.
template <class Bus>
inline u32 thumb_reg(const CpuState<Bus>& cpu, u32 n) {
  return n == 15 ? cpu.r[15] + 2 : cpu.r[n];
}

// LSL, LSR, ASR by a 5-bit immediate.
template <class Bus, unsigned Type>
Status thumb_shift_imm(CpuState<Bus>& cpu, u32 op) {
  // Bits 5-3 are the source, bits 10-6 the amount and bits 2-0 the destination. Type comes from
  // bits 12-11, so LSR #0 and ASR #0 shift by 32. The carry is taken from the shifter after N and
  // Z are set, so LSL #0 keeps C.
  const Shifted s = shift_imm<Type>(cpu.r[(op >> 3) & 7], (op >> 6) & 31, cpu.c);
  cpu.r[op & 7] = s.value;
  set_nz(cpu, s.value);
  cpu.c = s.carry;
  return kOk;
}

template <class Bus, bool Imm, bool Sub>
Status thumb_add_sub(CpuState<Bus>& cpu, u32 op) {
  // Bits 8-6 are either a 3-bit immediate (0-7) or a register number, chosen by bit 10. Bit 9
  // chooses subtraction.
  const u32 field = (op >> 6) & 7;
  const u32 b = Imm ? field : cpu.r[field];
  const u32 a = cpu.r[(op >> 3) & 7];
  cpu.r[op & 7] = Sub ? sub_flags(cpu, a, b, 0) : add_flags(cpu, a, b, 0);
  return kOk;
}

// MOV, CMP, ADD, SUB with an 8-bit immediate.
template <class Bus, unsigned Op>
Status thumb_imm8(CpuState<Bus>& cpu, u32 op) {
  // rd is bits 10-8 and the immediate is 0-255. Op 1 (CMP) sets flags from the subtraction and
  // keeps rd unchanged.
  const u32 rd = (op >> 8) & 7, imm = op & 0xFF;
  if constexpr (Op == 0) {
    cpu.r[rd] = imm;
    set_nz(cpu, imm);
  } else if constexpr (Op == 1) {
    sub_flags(cpu, cpu.r[rd], imm, 0);
  } else if constexpr (Op == 2) {
    cpu.r[rd] = add_flags(cpu, cpu.r[rd], imm, 0);
  } else {
    cpu.r[rd] = sub_flags(cpu, cpu.r[rd], imm, 0);
  }
  return kOk;
}

template <class Bus, unsigned Type>
inline void thumb_shift_reg(CpuState<Bus>& cpu, u32 rd, u32 amount) {
  // Only the register's low byte counts. For example, 0x120 shifts by 0x20 = 32, which gives the
  // 32-case results in shift_reg.
  const Shifted s = shift_reg<Type>(cpu.r[rd], amount & 0xFF, cpu.c);
  cpu.r[rd] = s.value;
  set_nz(cpu, s.value);
  cpu.c = s.carry;
}

// Code is bits 9-6. TST, CMP and CMN (8, 10, 11) set flags without writing rd. ADC feeds C in, and
// SBC borrows !C. NEG is 0 - b. MUL sets only N and Z.
template <class Bus, unsigned Code>
Status thumb_alu(CpuState<Bus>& cpu, u32 op) {
  auto& r = cpu.r;
  const u32 rd = op & 7;
  const u32 a = r[rd], b = r[(op >> 3) & 7];
  switch (Code) {
    case 0: r[rd] = a & b; set_nz(cpu, r[rd]); break;
    case 1: r[rd] = a ^ b; set_nz(cpu, r[rd]); break;
    case 2: thumb_shift_reg<Bus, 0>(cpu, rd, b); break;
    case 3: thumb_shift_reg<Bus, 1>(cpu, rd, b); break;
    case 4: thumb_shift_reg<Bus, 2>(cpu, rd, b); break;
    case 5: r[rd] = add_flags(cpu, a, b, cpu.c); break;
    case 6: r[rd] = sub_flags(cpu, a, b, !cpu.c); break;
    case 7: thumb_shift_reg<Bus, 3>(cpu, rd, b); break;
    case 8: set_nz(cpu, a & b); break;
    case 9: r[rd] = sub_flags(cpu, 0, b, 0); break;
    case 10: sub_flags(cpu, a, b, 0); break;
    case 11: add_flags(cpu, a, b, 0); break;
    case 12: r[rd] = a | b; set_nz(cpu, r[rd]); break;
    case 13: r[rd] = a * b; set_nz(cpu, r[rd]); break;
    case 14: r[rd] = a & ~b; set_nz(cpu, r[rd]); break;
    default: r[rd] = ~b; set_nz(cpu, r[rd]); break;
  }
  return kOk;
}

// ADD, CMP, MOV on all sixteen registers, and BX / BLX through a register.
template <class Bus, unsigned Kind>
Status thumb_high(CpuState<Bus>& cpu, u32 op) {
  // Bit 7 supplies bit 3 of rd and bit 6 supplies bit 3 of rm, which reaches all sixteen
  // registers. Kind (bits 9-8) is 0 ADD, 1 CMP, 2 MOV, 3 BX/BLX. ADD and MOV set no flags.
  const u32 rd = (op & 7) | ((op >> 4) & 8);
  const u32 m = thumb_reg(cpu, (op >> 3) & 15);
  if constexpr (Kind == 0) {
    const u32 sum = thumb_reg(cpu, rd) + m;
    // ADD or MOV into r15 clears bit 0 and stays in Thumb state. Only BX/BLX can change state.
    if (rd == 15) {
      cpu.r[15] = sum & ~1u;
    } else {
      cpu.r[rd] = sum;
    }
  } else if constexpr (Kind == 1) {
    sub_flags(cpu, thumb_reg(cpu, rd), m, 0);
  } else if constexpr (Kind == 2) {
    if (rd == 15) {
      cpu.r[15] = m & ~1u;
    } else {
      cpu.r[rd] = m;
    }
  } else {
    // The target is read before BLX writes the link register, so BLX lr calls the old lr.
    if (op & 0x80) cpu.r[14] = cpu.r[15] | 1;
    branch_exchange(cpu, m);
  }
  return kOk;
}

template <class Bus>
Status thumb_ldr_pc(CpuState<Bus>& cpu, u32 op) {
  // The base is the instruction address + 4 rounded down to a word. For example, at 0x02000102
  // with imm 3: (0x02000104 + 2) & ~3 = 0x02000104, plus 12 gives 0x02000110.
  const u32 address = ((cpu.r[15] + 2) & ~3u) + (op & 0xFF) * 4;
  cpu.r[(op >> 8) & 7] = load_word(*cpu.bus, address);
  return kOk;
}

// Loads and stores at an address; Kind: 0 STR, 1 STRH, 2 STRB, 3 LDRSB, 4 LDR, 5 LDRH, 6 LDRB, 7 LDRSH.
template <class Bus, unsigned Kind>
inline Status thumb_access(CpuState<Bus>& cpu, u32 rd, u32 address) {
  // Stores report the unaligned address when the bus refuses them. Loads never fail. LDR rotates
  // the aligned word, so address & 3 = 1 rotates it right by 8. LDRH aligns down and zero-extends.
  Bus& bus = *cpu.bus;
  auto& r = cpu.r;
  if constexpr (Kind == 0) {
    if (!store_word(bus, address & ~3u, r[rd])) return refused(address);
  } else if constexpr (Kind == 1) {
    if (!store_half(bus, address & ~1u, u16(r[rd]))) return refused(address);
  } else if constexpr (Kind == 2) {
    if (!store_byte(bus, address, u8(r[rd]))) return refused(address);
  } else if constexpr (Kind == 3) {
    r[rd] = sign_extend(load_byte(bus, address), 8);
  } else if constexpr (Kind == 4) {
    r[rd] = rotate_loaded(load_word(bus, address & ~3u), address);
  } else if constexpr (Kind == 5) {
    r[rd] = load_half(bus, address & ~1u);
  } else if constexpr (Kind == 6) {
    r[rd] = load_byte(bus, address);
  } else {
    r[rd] = sign_extend(load_half(bus, address & ~1u), 16);
  }
  return kOk;
}

template <class Bus, unsigned Kind>
Status thumb_reg_offset(CpuState<Bus>& cpu, u32 op) {
  // Kind is bits 11-9, whose encoding order matches the Kind list of thumb_access.
  return thumb_access<Bus, Kind>(cpu, op & 7, cpu.r[(op >> 3) & 7] + cpu.r[(op >> 6) & 7]);
}

// Immediate-offset forms: Kind as in thumb_access, Scale the offset unit.
template <class Bus, unsigned Kind, u32 Scale>
Status thumb_imm_offset(CpuState<Bus>& cpu, u32 op) {
  // The 5-bit offset is scaled, so word offsets reach 124, halfword 62 and byte 31.
  return thumb_access<Bus, Kind>(cpu, op & 7, cpu.r[(op >> 3) & 7] + ((op >> 6) & 31) * Scale);
}

template <class Bus, bool Load>
Status thumb_sp_rel(CpuState<Bus>& cpu, u32 op) {
  // Bit 11 selects load. The offset is 0-1020 in words from r13.
  return thumb_access<Bus, Load ? 4 : 0>(cpu, (op >> 8) & 7, cpu.r[13] + (op & 0xFF) * 4);
}

template <class Bus, bool Sp>
Status thumb_add_address(CpuState<Bus>& cpu, u32 op) {
  // The PC base is the word-aligned address + 4, as for thumb_ldr_pc. No flags change.
  const u32 base = Sp ? cpu.r[13] : (cpu.r[15] + 2) & ~3u;
  cpu.r[(op >> 8) & 7] = base + (op & 0xFF) * 4;
  return kOk;
}

template <class Bus>
Status thumb_sp_adjust(CpuState<Bus>& cpu, u32 op) {
  // Bit 7 selects subtraction. The magnitude is 0-508 in steps of 4.
  const u32 offset = (op & 0x7F) * 4;
  cpu.r[13] = (op & 0x80) ? cpu.r[13] - offset : cpu.r[13] + offset;
  return kOk;
}

template <class Bus>
Status thumb_push(CpuState<Bus>& cpu, u32 op) {
  Bus& bus = *cpu.bus;
  const u32 list = op & 0xFF;
  const bool lr = (op & 0x100) != 0;
  const u32 count = u32(std::popcount(list)) + u32(lr);
  // r13 drops by the whole block before any store, so a refused store returns with r13 already
  // lowered. For example, r0, r4 and lr from 0x1000 give r0 at 0xFF4, r4 at 0xFF8 and lr at 0xFFC.
  u32 address = cpu.r[13] - 4 * count;
  cpu.r[13] = address;
  for (u32 rest = list; rest != 0; rest &= rest - 1, address += 4) {
    if (!store_word(bus, address & ~3u, cpu.r[std::countr_zero(rest)])) return refused(address & ~3u);
  }
  if (lr && !store_word(bus, address & ~3u, cpu.r[14])) return refused(address & ~3u);
  return kOk;
}

template <class Bus>
Status thumb_pop(CpuState<Bus>& cpu, u32 op) {
  Bus& bus = *cpu.bus;
  u32 address = cpu.r[13];
  // The lowest-numbered register comes from the lowest address.
  for (u32 rest = op & 0xFF; rest != 0; rest &= rest - 1, address += 4) {
    cpu.r[std::countr_zero(rest)] = load_word(bus, address & ~3u);
  }
  if (op & 0x100) {
    // A popped PC goes through branch_exchange, so bit 0 of the loaded word picks Thumb or ARM.
    branch_exchange(cpu, load_word(bus, address & ~3u));
    address += 4;
  }
  cpu.r[13] = address;
  return kOk;
}

template <class Bus>
Status thumb_misc(CpuState<Bus>& cpu, u32 op) {
  // Bits 11-8 select SP adjust (0), PUSH (4, 5, where bit 8 adds lr) and POP (12, 13, where bit 8
  // adds pc). Any other value is reported as unhandled by the run loop.
  switch ((op >> 8) & 15) {
    case 0: return thumb_sp_adjust(cpu, op);
    case 4: case 5: return thumb_push(cpu, op);
    case 12: case 13: return thumb_pop(cpu, op);
    default: return kUnhandled;
  }
}

template <class Bus, bool Load>
Status thumb_block(CpuState<Bus>& cpu, u32 op) {
  Bus& bus = *cpu.bus;
  const u32 rb = (op >> 8) & 7, list = op & 0xFF;
  const u32 base = cpu.r[rb];
  u32 address = base;
  // Addresses increase from the base, one word per listed register. An empty list transfers
  // nothing and leaves rb unchanged.
  for (u32 rest = list; rest != 0; rest &= rest - 1, address += 4) {
    const u32 i = u32(std::countr_zero(rest));
    if constexpr (Load) {
      cpu.r[i] = load_word(bus, address & ~3u);
    } else if (!store_word(bus, address & ~3u, cpu.r[i])) {
      return refused(address & ~3u);
    }
  }
  // Write-back stores the address after the last transfer. An LDM that lists rb keeps the loaded
  // value instead. An STM that lists rb stores rb's value from before write-back.
  if (!Load || !(list & (1u << rb))) cpu.r[rb] = address;
  return kOk;
}

template <class Bus>
Status thumb_cond_branch(CpuState<Bus>& cpu, u32 op) {
  // The condition is bits 11-8. Target = address + 4 + imm8 × 2, which reaches -256 to +254.
  if (condition_passed(cpu, (op >> 8) & 15)) cpu.r[15] = cpu.r[15] + 2 + (sign_extend(op & 0xFF, 8) << 1);
  return kOk;
}

template <class Bus>
Status thumb_branch(CpuState<Bus>& cpu, u32 op) {
  // The 11-bit offset doubled reaches -2048 to +2046 from address + 4.
  cpu.r[15] = cpu.r[15] + 2 + (sign_extend(op & 0x7FF, 11) << 1);
  return kOk;
}

// First half of BL / BLX: only the upper part of the target, into r14.
template <class Bus>
Status thumb_bl_high(CpuState<Bus>& cpu, u32 op) {
  // The upper offset shifted by 12 and added to address + 4 is combined with the low half from the
  // next instruction, giving about ±4 MB.
  cpu.r[14] = cpu.r[15] + 2 + (sign_extend(op & 0x7FF, 11) << 12);
  return kOk;
}

template <class Bus>
Status thumb_bl_low(CpuState<Bus>& cpu, u32 op) {
  // The link is the next instruction's address with bit 0 set, so a BX lr returns to Thumb.
  const u32 target = cpu.r[14] + ((op & 0x7FF) << 1);
  cpu.r[14] = cpu.r[15] | 1;
  cpu.r[15] = target & ~1u;
  return kOk;
}

template <class Bus>
Status thumb_blx_low(CpuState<Bus>& cpu, u32 op) {
  // An odd low half is refused. The target is word-aligned because execution continues in ARM
  // state.
  if (op & 1) return kUnhandled;
  const u32 target = (cpu.r[14] + ((op & 0x7FF) << 1)) & ~3u;
  cpu.r[14] = cpu.r[15] | 1;
  cpu.r[15] = target;
  cpu.t = false;
  return kOk;
}

// Index = bits 15-6 of the halfword.
template <class Bus, unsigned Index>
constexpr Handler<Bus> thumb_entry() {
  // Bits 5-0 are zero here. Every test below looks only at bits 15-6, so each choice is a
  // compile-time constant. 0xDE00 (condition 14) is unhandled and 0xDF00 is SWI.
  constexpr u32 op = u32(Index) << 6;
  if constexpr (op < 0x1800) return &thumb_shift_imm<Bus, (op >> 11)>;
  else if constexpr (op < 0x2000) return &thumb_add_sub<Bus, (op & 0x400) != 0, (op & 0x200) != 0>;
  else if constexpr (op < 0x4000) return &thumb_imm8<Bus, (op >> 11) & 3>;
  else if constexpr (op < 0x4400) return &thumb_alu<Bus, (op >> 6) & 15>;
  else if constexpr (op < 0x4800) return &thumb_high<Bus, (op >> 8) & 3>;
  else if constexpr (op < 0x5000) return &thumb_ldr_pc<Bus>;
  else if constexpr (op < 0x6000) return &thumb_reg_offset<Bus, (op >> 9) & 7>;
  else if constexpr (op < 0x6800) return &thumb_imm_offset<Bus, 0, 4>;
  else if constexpr (op < 0x7000) return &thumb_imm_offset<Bus, 4, 4>;
  else if constexpr (op < 0x7800) return &thumb_imm_offset<Bus, 2, 1>;
  else if constexpr (op < 0x8000) return &thumb_imm_offset<Bus, 6, 1>;
  else if constexpr (op < 0x8800) return &thumb_imm_offset<Bus, 1, 2>;
  else if constexpr (op < 0x9000) return &thumb_imm_offset<Bus, 5, 2>;
  else if constexpr (op < 0xA000) return &thumb_sp_rel<Bus, (op & 0x800) != 0>;
  else if constexpr (op < 0xB000) return &thumb_add_address<Bus, (op & 0x800) != 0>;
  else if constexpr (op < 0xC000) return &thumb_misc<Bus>;
  else if constexpr (op < 0xD000) return &thumb_block<Bus, (op & 0x800) != 0>;
  else if constexpr (op < 0xDE00) return &thumb_cond_branch<Bus>;
  else if constexpr (op < 0xDF00) return &unhandled<Bus>;
  else if constexpr (op < 0xE000) return &swi_stop<Bus>;
  else if constexpr (op < 0xE800) return &thumb_branch<Bus>;
  else if constexpr (op < 0xF000) return &thumb_blx_low<Bus>;
  else if constexpr (op < 0xF800) return &thumb_bl_high<Bus>;
  else return &thumb_bl_low<Bus>;
}

template <class Bus, std::size_t... I>
constexpr std::array<Handler<Bus>, 1024> make_thumb_table(std::index_sequence<I...>) {
  // Each of the 1024 indices gets its own handler pointer, built at compile time.
  return {thumb_entry<Bus, unsigned(I)>()...};
}

// The run loop indexes this table with op >> 6.
template <class Bus>
inline constexpr std::array<Handler<Bus>, 1024> kThumbTable =
    make_thumb_table<Bus>(std::make_index_sequence<1024>{});

}  // namespace interp::detail
