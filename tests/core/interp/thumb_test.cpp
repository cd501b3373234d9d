// Thumb execution: the two halves of BL and BLX, the state changes, the shifts' edges, the block
// transfers' write-back and what is not executed. The arithmetic itself is checked against an
// independent ARM model by the differential tests.
#include <gtest/gtest.h>

#include "support/cpu_fixture.h"

namespace {

using support::CpuFixture;
constexpr std::uint32_t kThumbAt = 0x02000100;

interp::RunResult step_thumb(CpuFixture& f, std::uint16_t half, std::uint32_t at = kThumbAt) {
  f.thumb(at, {half});
  return f.run(1);
}

TEST(InterpThumb, BlAndBlxPairs) {
  {
    CpuFixture f;
    f.thumb(0x02000000, {0xF000, 0xF800});
    f.run(2);
    EXPECT_EQ(f.cpu.r[15], 0x02000004u);
    EXPECT_EQ(f.cpu.r[14], 0x02000005u);
    EXPECT_TRUE(f.cpu.t);
  }
  {
    CpuFixture f;
    f.thumb(0x02000000, {0xF000, 0xE800});
    f.run(2);
    EXPECT_EQ(f.cpu.r[15], 0x02000004u);
    EXPECT_EQ(f.cpu.r[14], 0x02000005u);
    EXPECT_FALSE(f.cpu.t);
  }
  {
    CpuFixture f;  // a backward call: negative upper offset
    f.thumb(0x02001000, {0xF7FF, 0xFFFE});
    f.run(2);
    EXPECT_EQ(f.cpu.r[15], 0x02001000u);
  }
  {
    CpuFixture f;
    const auto r = step_thumb(f, 0xE801);
    EXPECT_EQ(r, support::not_executed(true, 0xE801, kThumbAt));
  }
}

TEST(InterpThumb, BranchExchangeThroughRegisters) {
  {
    CpuFixture f;  // BX pc at a word-aligned address
    step_thumb(f, 0x4778, 0x02000100);
    EXPECT_FALSE(f.cpu.t);
    EXPECT_EQ(f.cpu.r[15], 0x02000104u);
  }
  {
    CpuFixture f;  // BX pc at an address ending in 2
    step_thumb(f, 0x4778, 0x02000102);
    EXPECT_FALSE(f.cpu.t);
    EXPECT_EQ(f.cpu.r[15], 0x02000104u);
  }
  {
    CpuFixture f;  // BLX lr calls the old lr, then links
    f.cpu.r[14] = 0x02000401;
    step_thumb(f, 0x47F0);
    EXPECT_EQ(f.cpu.r[15], 0x02000400u);
    EXPECT_TRUE(f.cpu.t);
    EXPECT_EQ(f.cpu.r[14], (kThumbAt + 2) | 1);
  }
  {
    CpuFixture f;  // BLX r1 into ARM
    f.cpu.r[1] = 0x02000800;
    step_thumb(f, 0x4788);
    EXPECT_EQ(f.cpu.r[15], 0x02000800u);
    EXPECT_FALSE(f.cpu.t);
    EXPECT_EQ(f.cpu.r[14], (kThumbAt + 2) | 1);
  }
}

TEST(InterpThumb, HighRegisterOperations) {
  CpuFixture f;
  f.cpu.r[0] = 0x101;
  step_thumb(f, 0x4487);  // ADD pc, r0
  EXPECT_TRUE(f.cpu.t);
  EXPECT_EQ(f.cpu.r[15], kThumbAt + 4 + 0x100);
  f.cpu.r[8] = 0x02000901;
  step_thumb(f, 0x46C7);  // MOV pc, r8
  EXPECT_TRUE(f.cpu.t);
  EXPECT_EQ(f.cpu.r[15], 0x02000900u);
  step_thumb(f, 0x4678);  // MOV r0, pc
  EXPECT_EQ(f.cpu.r[0], kThumbAt + 4);
  f.cpu.r[1] = 5;
  f.cpu.r[2] = 7;
  step_thumb(f, 0x4291);  // CMP r1, r2 (low registers through the data-processing form)
  EXPECT_TRUE(f.cpu.n);
  step_thumb(f, 0x4511);  // CMP r1, r2 through the high-register form, low registers included
  EXPECT_TRUE(f.cpu.n);
  EXPECT_FALSE(f.cpu.c);
}

TEST(InterpThumb, PopIntoPcSelectsTheState) {
  for (std::uint32_t word : {0x02000600u, 0x02000601u}) {
    CpuFixture f;
    f.cpu.r[13] = 0x02003000;
    f.mem.put32(0x02003000, word);
    step_thumb(f, 0xBD00);
    EXPECT_EQ(f.cpu.t, (word & 1) != 0);
    EXPECT_EQ(f.cpu.r[15], word & ~1u);
    EXPECT_EQ(f.cpu.r[13], 0x02003004u);
  }
}

TEST(InterpThumb, PushAndPopOrder) {
  CpuFixture f;
  f.cpu.r[13] = 0x02003000;
  f.cpu.r[0] = 10;
  f.cpu.r[7] = 17;
  f.cpu.r[14] = 0x0200ABCD;
  step_thumb(f, 0xB581);  // PUSH {r0, r7, lr}
  EXPECT_EQ(f.cpu.r[13], 0x02002FF4u);
  EXPECT_EQ(f.mem.read(0x02002FF4, 4), 10u);
  EXPECT_EQ(f.mem.read(0x02002FF8, 4), 17u);
  EXPECT_EQ(f.mem.read(0x02002FFC, 4), 0x0200ABCDu);
  f.cpu.r[0] = f.cpu.r[7] = 0;
  step_thumb(f, 0xBC81);  // POP {r0, r7}
  EXPECT_EQ(f.cpu.r[0], 10u);
  EXPECT_EQ(f.cpu.r[7], 17u);
  EXPECT_EQ(f.cpu.r[13], 0x02002FFCu);
}

TEST(InterpThumb, RefusedPushKeepsTheLoweredSp) {
  CpuFixture f;
  f.cpu.r[13] = 0x01000004;
  f.cpu.r[0] = 1;
  f.cpu.r[1] = 2;
  const auto r = step_thumb(f, 0xB503);  // PUSH {r0, r1, lr}: r0 at 0x00FFFFF8 refused
  EXPECT_EQ(r, support::outside_map(0x00FFFFF8, kThumbAt + 2));
  EXPECT_EQ(f.cpu.r[13], 0x00FFFFF8u);
}

TEST(InterpThumb, BlockTransfers) {
  {
    CpuFixture f;  // LDMIA r0!, {r0, r1}: the loaded r0 stays
    f.cpu.r[0] = 0x02003000;
    f.mem.put32(0x02003000, 0xAAAA);
    f.mem.put32(0x02003004, 0xBBBB);
    step_thumb(f, 0xC803);
    EXPECT_EQ(f.cpu.r[0], 0xAAAAu);
    EXPECT_EQ(f.cpu.r[1], 0xBBBBu);
  }
  {
    CpuFixture f;  // LDMIA r2!, {r0, r1}: write-back
    f.cpu.r[2] = 0x02003000;
    step_thumb(f, 0xCA03);
    EXPECT_EQ(f.cpu.r[2], 0x02003008u);
  }
  {
    CpuFixture f;  // STMIA r0!, {} leaves r0
    f.cpu.r[0] = 0x02003000;
    step_thumb(f, 0xC000);
    EXPECT_EQ(f.cpu.r[0], 0x02003000u);
  }
  {
    CpuFixture f;  // STMIA r0!, {r0, r1}: r0 stored with its old value
    f.cpu.r[0] = 0x02003000;
    f.cpu.r[1] = 9;
    step_thumb(f, 0xC003);
    EXPECT_EQ(f.mem.read(0x02003000, 4), 0x02003000u);
    EXPECT_EQ(f.cpu.r[0], 0x02003008u);
  }
  {
    CpuFixture f;  // refused STMIA: no write-back
    f.cpu.r[0] = 0x00FFFFFC;
    const auto r = step_thumb(f, 0xC006);
    EXPECT_EQ(r, support::outside_map(0x00FFFFFC, kThumbAt + 2));
    EXPECT_EQ(f.cpu.r[0], 0x00FFFFFCu);
  }
}

TEST(InterpThumb, DataProcessingEdges) {
  struct Case {
    const char* name;
    std::uint16_t half;
    std::uint32_t r0, r1;
    bool c_in;
    std::uint32_t expect_r0;
    bool n, z, c, v;
  };
  const Case cases[] = {
      {"NEG 0", 0x4248, 7, 0, false, 0, false, true, true, false},
      {"NEG 0x80000000", 0x4248, 7, 0x80000000, false, 0x80000000, true, false, false, true},
      {"LSL by 32", 0x4088, 1, 32, false, 0, false, true, true, false},
      {"LSL by 33", 0x4088, 1, 33, true, 0, false, true, false, false},
      {"LSL by 0 keeps C", 0x4088, 0x80000000, 0x100, true, 0x80000000, true, false, true, false},
      {"LSR by 32", 0x40C8, 0x80000000, 32, false, 0, false, true, true, false},
      {"ASR by 40", 0x4108, 0x80000000, 40, false, 0xFFFFFFFF, true, false, true, false},
      {"ROR by 32", 0x41C8, 0x80000001, 32, false, 0x80000001, true, false, true, false},
      {"ROR by 33", 0x41C8, 0x80000001, 33, false, 0xC0000000, true, false, true, false},
      {"MUL keeps C", 0x4348, 3, 5, true, 15, false, false, true, false},
      {"LSR #0 means 32", 0x0808, 0, 0x80000000, false, 0, false, true, true, false},
      {"ASR #0 means 32", 0x1008, 0, 0x80000000, false, 0xFFFFFFFF, true, false, true, false},
      {"MOV #0 clears N", 0x2000, 5, 0, true, 0, false, true, true, false},
  };
  for (const Case& c : cases) {
    CpuFixture f;
    f.cpu.r[0] = c.r0;
    f.cpu.r[1] = c.r1;
    f.cpu.c = c.c_in;
    f.cpu.n = true;  // overwritten by every case
    step_thumb(f, c.half);
    EXPECT_EQ(f.cpu.r[0], c.expect_r0) << c.name;
    EXPECT_EQ(f.cpu.n, c.n) << c.name;
    EXPECT_EQ(f.cpu.z, c.z) << c.name;
    EXPECT_EQ(f.cpu.c, c.c) << c.name;
    EXPECT_EQ(f.cpu.v, c.v) << c.name;
  }
}

TEST(InterpThumb, LoadsAndAddresses) {
  CpuFixture f;
  f.mem.put32(0x02000000, 0x44332211);
  f.cpu.r[1] = 0x02000000;
  f.cpu.r[2] = 3;
  step_thumb(f, 0x5888);  // LDR r0, [r1, r2]: rotated
  EXPECT_EQ(f.cpu.r[0], 0x33221144u);
  step_thumb(f, 0x5E88);  // LDRSH r0, [r1, r2]: bit 0 cleared
  EXPECT_EQ(f.cpu.r[0], 0x4433u);
  f.mem.put32(kThumbAt + 4 + 8, 0xFEEDF00D);
  step_thumb(f, 0x4802, kThumbAt + 2);  // LDR r0, [pc, #8] from a halfword-aligned address
  EXPECT_EQ(f.cpu.r[0], 0xFEEDF00Du);
  step_thumb(f, 0xA001, kThumbAt + 2);  // ADD r0, pc, #4
  EXPECT_EQ(f.cpu.r[0], kThumbAt + 4 + 4);
  f.cpu.r[13] = 0x02003000;
  step_thumb(f, 0xB082);  // SUB sp, #8
  EXPECT_EQ(f.cpu.r[13], 0x02002FF8u);
  step_thumb(f, 0xA802);  // ADD r0, sp, #8
  EXPECT_EQ(f.cpu.r[0], 0x02003000u);
}

TEST(InterpThumb, NotExecutedHalfwords) {
  for (std::uint16_t h : {0xBE00, 0xB240, 0xBA00, 0xB100, 0xB3FF, 0xB600, 0xBBFF, 0xBFFF, 0xDE00, 0xDEFF, 0xE801}) {
    CpuFixture f;
    f.cpu.r[13] = 0x02003000;
    const auto r = step_thumb(f, h);
    EXPECT_EQ(r, support::not_executed(true, h, kThumbAt)) << std::hex << h;
    EXPECT_EQ(f.cpu.r[13], 0x02003000u);
  }
}

TEST(InterpThumb, ConditionalBranch) {
  CpuFixture f;
  f.cpu.z = true;
  step_thumb(f, 0xD0FE);  // BEQ .
  EXPECT_EQ(f.cpu.r[15], kThumbAt);
  step_thumb(f, 0xD1FE);  // BNE . not taken
  EXPECT_EQ(f.cpu.r[15], kThumbAt + 2);
  step_thumb(f, 0xE7FD);  // B back 2 halfwords
  EXPECT_EQ(f.cpu.r[15], kThumbAt - 2);
}

}  // namespace
