// ARM execution: the points where this interpreter's rules matter (r15 values, write-back order,
// state changes, what is refused or not executed). The arithmetic itself is checked against an
// independent ARM model by the differential tests.
#include <gtest/gtest.h>

#include "support/cpu_fixture.h"

namespace {

using support::CpuFixture;
constexpr std::uint32_t kAt = 0x02000100;

interp::RunResult step(CpuFixture& f, std::uint32_t word) {
  f.arm(kAt, {word});
  return f.run(1);
}

bool stopped_unhandled(const interp::RunResult& r, std::uint32_t word) {
  const auto* e = std::get_if<interp::InterpError>(&r);
  return e && *e == interp::InterpError{interp::Unhandled{false, word, kAt}};
}

TEST(InterpArm, NotExecutedEncodingsChangeNothing) {
  const std::uint32_t words[] = {
      0xE1B0F00E,  // MOVS pc, lr
      0xE25EF004,  // SUBS pc, lr, #4
      0xE8FD8000,  // LDM sp!, {pc}^
      0xE7900011,  // LDR with bits 25 and 4 set
      0xED900000,  // LDC
      0xEC800000,  // STC
      0xE1200070,  // BKPT
      0xE1C020D0,  // LDRD r2 is fine, but LDRD r1 (odd) is not:
      0xE1C010D0,  // LDRD r1, [r0]
      0xE1C0E0F0,  // STRD r14, [r0]
      0xE0600090,  // multiply space with bits 23-24 = 01 and bit 22... (MLS, not ARMv5)
      0xE1000F90,  // SWP form with bits 8-11 set: not SWP
      0xF5D0F000,  // PLD
      0xF0000000,  // condition 15, not BLX
      0xE6000010,  // media space
  };
  for (std::uint32_t w : words) {
    if (w == 0xE1C020D0) continue;
    CpuFixture f;
    for (int i = 0; i < 15; ++i) f.cpu.r[i] = 0x02000200 + 16 * i;
    const auto before = f.cpu.r;
    f.cpu.n = true;
    const auto r = step(f, w);
    EXPECT_TRUE(stopped_unhandled(r, w)) << std::hex << w;
    for (int i = 0; i < 15; ++i) EXPECT_EQ(f.cpu.r[i], before[i]) << std::hex << w;
    EXPECT_TRUE(f.cpu.n);
  }
}

TEST(InterpArm, DataProcessingIntoPc) {
  CpuFixture f;
  f.cpu.r[14] = 0x02000403;
  step(f, 0xE1A0F00E);  // MOV pc, lr
  EXPECT_EQ(f.cpu.r[15], 0x02000400u);
  EXPECT_FALSE(f.cpu.t);
}

TEST(InterpArm, PcAsOperand) {
  struct Case {
    const char* name;
    std::uint32_t word;
    std::uint32_t expect_r0;
  };
  const Case cases[] = {
      {"ADD r0, pc, #0", 0xE28F0000, kAt + 8},
      {"ADD r0, pc, r1, LSL #0", 0xE08F0001, kAt + 8 + 1},
      {"ADD r0, pc, r1, LSL r2 (register shift)", 0xE08F0211, kAt + 12 + 1},
      {"MOV r0, pc, LSL r2", 0xE1A0021F, kAt + 12},
      {"LDRH r0, [r1, pc] (register-file r15)", 0xE19100BF, 0},
  };
  for (const Case& c : cases) {
    CpuFixture f;
    f.cpu.r[1] = 1;
    f.cpu.r[2] = 0;
    if (c.word == 0xE19100BF) {
      f.cpu.r[1] = 0x02001000;
      f.mem.put16(0x02001000 + kAt + 4, 0xBEEF);
      step(f, c.word);
      EXPECT_EQ(f.cpu.r[0], 0xBEEFu) << c.name;
      continue;
    }
    step(f, c.word);
    EXPECT_EQ(f.cpu.r[0], c.expect_r0) << c.name;
  }
}

TEST(InterpArm, StoresOfPc) {
  CpuFixture f;
  f.cpu.r[0] = 0x02002000;
  step(f, 0xE580F000);  // STR pc, [r0]
  EXPECT_EQ(f.mem.read(0x02002000, 4), kAt + 12);
  step(f, 0xE880C000);  // STMIA r0, {lr, pc}
  EXPECT_EQ(f.mem.read(0x02002004, 4), kAt + 12);
  step(f, 0xE1C0F0B0);  // STRH pc, [r0] stores the register file's r15
  EXPECT_EQ(f.mem.read(0x02002000, 2), (kAt + 4) & 0xFFFF);
}

TEST(InterpArm, LoadsIntoPcFollowBit0) {
  CpuFixture f;
  f.cpu.r[13] = 0x02003000;
  f.mem.put32(0x02003000, 0x02000501);
  step(f, 0xE49DF004);  // LDR pc, [sp], #4
  EXPECT_TRUE(f.cpu.t);
  EXPECT_EQ(f.cpu.r[15], 0x02000500u);
  EXPECT_EQ(f.cpu.r[13], 0x02003004u);

  f.cpu.r[13] = 0x02003000;
  f.mem.put32(0x02003000, 0x44);
  f.mem.put32(0x02003004, 0x02000600);
  step(f, 0xE8BD8010);  // LDM sp!, {r4, pc}
  EXPECT_FALSE(f.cpu.t);
  EXPECT_EQ(f.cpu.r[4], 0x44u);
  EXPECT_EQ(f.cpu.r[15], 0x02000600u);
  EXPECT_EQ(f.cpu.r[13], 0x02003008u);

  f.mem.put32(0x02003000, 0x02000703);
  f.cpu.r[13] = 0x02003000;
  f.cpu.t = false;
  step(f, 0xE8BD8000);  // LDM sp!, {pc}: odd word, Thumb
  EXPECT_TRUE(f.cpu.t);
  EXPECT_EQ(f.cpu.r[15], 0x02000702u);
}

TEST(InterpArm, BlockTransferOrderAndWriteBack) {
  {
    CpuFixture f;  // STMDB sp!, {r0, sp} stores the old sp
    f.cpu.r[0] = 0x11;
    f.cpu.r[13] = 0x02003000;
    step(f, 0xE92D2001);
    EXPECT_EQ(f.mem.read(0x02002FF8, 4), 0x11u);
    EXPECT_EQ(f.mem.read(0x02002FFC, 4), 0x02003000u);
    EXPECT_EQ(f.cpu.r[13], 0x02002FF8u);
  }
  {
    CpuFixture f;  // LDMIA r0!, {r0, r1}: the loaded r0 stays
    f.cpu.r[0] = 0x02003000;
    f.mem.put32(0x02003000, 0xAAAA);
    f.mem.put32(0x02003004, 0xBBBB);
    step(f, 0xE8B00003);
    EXPECT_EQ(f.cpu.r[0], 0xAAAAu);
    EXPECT_EQ(f.cpu.r[1], 0xBBBBu);
  }
  {
    CpuFixture f;  // the four addressing modes
    struct Case {
      std::uint32_t word;
      std::uint32_t first;
      std::uint32_t final_base;
    };
    for (const Case& c : {Case{0xE8A00006, 0x02003000, 0x02003008}, Case{0xE9A00006, 0x02003004, 0x02003008},
                          Case{0xE8200006, 0x02002FFC, 0x02002FF8}, Case{0xE9200006, 0x02002FF8, 0x02002FF8}}) {
      f.cpu.r[0] = 0x02003000;
      f.cpu.r[1] = 0x1111;
      f.cpu.r[2] = 0x2222;
      step(f, c.word);
      EXPECT_EQ(f.mem.read(c.first, 4), 0x1111u) << std::hex << c.word;
      EXPECT_EQ(f.mem.read(c.first + 4, 4), 0x2222u) << std::hex << c.word;
      EXPECT_EQ(f.cpu.r[0], c.final_base) << std::hex << c.word;
    }
  }
  {
    CpuFixture f;  // empty list: nothing, not even the write-back
    f.cpu.r[0] = 0x02003000;
    step(f, 0xE8B00000);
    EXPECT_EQ(f.cpu.r[0], 0x02003000u);
  }
}

TEST(InterpArm, RefusedStoresStopPartway) {
  {
    CpuFixture f;  // STMIA r0!, {r1, r2, r3} wrapping to 0: the third store is refused
    f.cpu.r[0] = 0xFFFFFFF8;
    f.cpu.r[1] = 1;
    f.cpu.r[2] = 2;
    f.cpu.r[3] = 3;
    const auto r = step(f, 0xE8A0000E);
    EXPECT_EQ(r, support::outside_map(0, kAt + 4));
    EXPECT_EQ(f.mem.read(0xFFFFFFF8, 4), 1u);
    EXPECT_EQ(f.mem.read(0xFFFFFFFC, 4), 2u);
    EXPECT_EQ(f.cpu.r[0], 0xFFFFFFF8u);
  }
  {
    CpuFixture f;  // STR r0, [r1, #4]! refused: no write-back
    f.cpu.r[1] = 0x00001000;
    const auto r = step(f, 0xE5A10004);
    EXPECT_EQ(r, support::outside_map(0x1004, kAt + 4));
    EXPECT_EQ(f.cpu.r[1], 0x1000u);
  }
  {
    CpuFixture f;  // STRD whose second word is refused reports address + 4
    f.cpu.r[0] = 0x00FFFFF8;
    f.cpu.r[1] = 0x01000000 - 8;
    const auto r = step(f, 0xE1C120F0);  // STRD r2, [r1]
    EXPECT_EQ(r, support::outside_map(0x00FFFFF8, kAt + 4));
  }
  {
    CpuFixture f;  // stores from 0x01000000 up reach the ITCM through its mirror
    f.cpu.r[0] = 0xCAFE;
    f.cpu.r[1] = 0x01000000;
    EXPECT_EQ(step(f, 0xE5810120), support::out_of_budget(kAt + 4));
    EXPECT_EQ(f.mem.read(0x01FF8120, 4), 0xCAFEu);
  }
}

TEST(InterpArm, SingleTransfers) {
  CpuFixture f;
  f.mem.put32(0x02000000, 0x44332211);
  f.cpu.r[1] = 0x02000001;
  step(f, 0xE5910000);  // LDR r0, [r1]: rotated
  EXPECT_EQ(f.cpu.r[0], 0x11443322u);
  f.cpu.r[1] = 0x02000000;
  step(f, 0xE4911004);  // LDR r1, [r1], #4: the loaded value wins over the write-back
  EXPECT_EQ(f.cpu.r[1], 0x44332211u);
  f.cpu.r[1] = 0x02000003;
  step(f, 0xE1D100B0);  // LDRH r0, [r1]: bit 0 cleared
  EXPECT_EQ(f.cpu.r[0], 0x4433u);
  step(f, 0xE1D100F0);  // LDRSH r0, [r1]
  EXPECT_EQ(f.cpu.r[0], 0x4433u);
  f.mem.put32(0x02000000, 0x80FF);
  f.cpu.r[1] = 0x02000001;
  step(f, 0xE1D100D0);  // LDRSB r0, [r1]
  EXPECT_EQ(f.cpu.r[0], 0xFFFFFF80u);
  f.cpu.r[1] = 0x02000000;
  step(f, 0xE1D1F0B0);  // LDRH pc, [r1]: the value as it is, no state change
  EXPECT_EQ(f.cpu.r[15], 0x80FFu);
  EXPECT_FALSE(f.cpu.t);
}

TEST(InterpArm, SwapRotatesAndStores) {
  CpuFixture f;
  f.mem.put32(0x02000010, 0x44332211);
  f.cpu.r[1] = 0x02000012;
  f.cpu.r[2] = 0xAABBCCDD;
  step(f, 0xE1010092);  // SWP r0, r2, [r1]
  EXPECT_EQ(f.cpu.r[0], 0x22114433u);
  EXPECT_EQ(f.mem.read(0x02000010, 4), 0xAABBCCDDu);
  f.cpu.r[1] = 0x10;
  EXPECT_EQ(step(f, 0xE1410092),  // SWPB to 0x10: refused with Rn
            support::outside_map(0x10, kAt + 4));
}

TEST(InterpArm, CoprocessorAndStatusRegisters) {
  CpuFixture f;
  f.cpu.r[0] = 0x1234;
  step(f, 0xEE100F10);  // MRC p15, 0, r0, c0, c0, 0
  EXPECT_EQ(f.cpu.r[0], 0u);
  f.cpu.r[0] = 0x1234;
  step(f, 0xEE010F10);  // MCR p15
  EXPECT_EQ(f.cpu.r[0], 0x1234u);
  step(f, 0xEE10FF10);  // MRC into r15 changes nothing
  EXPECT_EQ(f.cpu.r[15], kAt + 4);

  f.cpu.r[1] = 0x7FFFFFFF;
  f.cpu.r[2] = 1;
  step(f, 0xE1020051);  // QADD r0, r1, r2
  EXPECT_EQ(f.cpu.r[0], 0x7FFFFFFFu);
  step(f, 0xE10F0000);  // MRS r0, CPSR
  EXPECT_EQ(f.cpu.r[0] & (1u << 27), 0u);

  f.cpu.control = 0xD3;
  step(f, 0xE321F01F);  // MSR CPSR_c, #0x1F
  EXPECT_EQ(f.cpu.control, 0x1Fu);
  f.cpu.r[0] = 0x55;
  step(f, 0xE14F0000);  // MRS r0, SPSR
  EXPECT_EQ(f.cpu.r[0], 0u);
  f.cpu.r[3] = 0xF00000FF;
  step(f, 0xE128F003);  // MSR CPSR_f, r3
  EXPECT_TRUE(f.cpu.n && f.cpu.z && f.cpu.c && f.cpu.v);
  EXPECT_EQ(f.cpu.control, 0x1Fu);
  step(f, 0xE121F003);  // MSR CPSR_c, r3: T stays, bit 5 dropped
  EXPECT_EQ(f.cpu.control, 0xDFu);
  EXPECT_FALSE(f.cpu.t);
}

TEST(InterpArm, SignedHalfwordMultiplies) {
  struct Case {
    const char* name;
    std::uint32_t word;
    std::uint32_t r1, r2, r3;
    std::uint32_t expect_r0;
  };
  const Case cases[] = {
      {"SMULWB r0, r1, r2", 0xE12002A1, 0x00010000, 0x00000002, 0, 2},
      {"SMULBB r0, r1, r2", 0xE1600281, 0x0000FFFF, 0x00000003, 0, 0xFFFFFFFD},
      {"SMULTT r0, r1, r2", 0xE16002E1, 0x80000000, 0x00020000, 0, 0xFFFF0000},
      {"SMLABB r0, r1, r2, r3", 0xE1003281, 3, 4, 100, 112},
      {"SMLAWT r0, r1, r2, r3", 0xE12032C1, 0xFFFF0000, 0x00020000, 5, 0xFFFFFFFE + 5},
  };
  for (const Case& c : cases) {
    CpuFixture f;
    f.cpu.r[1] = c.r1;
    f.cpu.r[2] = c.r2;
    f.cpu.r[3] = c.r3;
    step(f, c.word);
    EXPECT_EQ(f.cpu.r[0], c.expect_r0) << c.name;
  }
}

TEST(InterpArm, BranchesAndExchange) {
  CpuFixture f;
  step(f, 0xEB000002);  // BL +8
  EXPECT_EQ(f.cpu.r[15], kAt + 16);
  EXPECT_EQ(f.cpu.r[14], kAt + 4);
  step(f, 0xFB000002);  // BLX +8 + 2: Thumb
  EXPECT_EQ(f.cpu.r[15], kAt + 18);
  EXPECT_TRUE(f.cpu.t);
  EXPECT_EQ(f.cpu.r[14], kAt + 4);
  f.cpu.r[3] = 0x02000803;
  step(f, 0xE12FFF33);  // BLX r3
  EXPECT_TRUE(f.cpu.t);
  EXPECT_EQ(f.cpu.r[15], 0x02000802u);
  EXPECT_EQ(f.cpu.r[14], kAt + 4);
  f.cpu.r[3] = 0x02000806;
  step(f, 0xE12FFF13);  // BX r3 with bit 1 set: ARM, bits 0-1 cleared
  EXPECT_FALSE(f.cpu.t);
  EXPECT_EQ(f.cpu.r[15], 0x02000804u);
}

}  // namespace
