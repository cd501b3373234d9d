// The interpreter on the machine's memory bus: its paths, refusals, hook marks and interrupt inputs
// reach the run loop as they do on the test memory.
#include <gtest/gtest.h>

#include "core/interp/bus.h"
#include "support/bus_fixture.h"

namespace {

struct BusRun : testing::Test {
  ram::MemoryBus bus = support::blank_bus();
  interp::BusCpuState cpu;

  BusRun() {
    cpu.bus = &bus;
    cpu.control = 0x1F;
    cpu.r[14] = interp::RETURN_SENTINEL;
  }
  void arm(std::uint32_t at, std::initializer_list<std::uint32_t> words) {
    for (std::uint32_t w : words) ram::write32(bus, at, w), at += 4;
  }
};

TEST_F(BusRun, ProgramStoresThroughMainRamDtcmAndTheItcmMirror) {
  // STR r1, [r0]; STR r1, [r2]; STRB r1, [r3]; LDR r4, [r2]; BX lr
  arm(0x02000100, {0xE5801000, 0xE5821000, 0xE5C31000, 0xE5924000, 0xE12FFF1E});
  cpu.r = {0x02001000, 0xA1B2C3D4, 0x027E0010, 0x01000020};
  cpu.r[14] = interp::RETURN_SENTINEL;
  cpu.r[15] = 0x02000100;
  EXPECT_EQ(interp::run(cpu, 100), interp::RunResult{interp::Returned{}});
  EXPECT_EQ(ram::read(bus, 0x02001000, 4), 0xA1B2C3D4u);
  EXPECT_EQ(ram::read(bus, 0x027E0010, 4), 0xA1B2C3D4u);
  EXPECT_EQ(bus.itcm[0x20], 0xD4);  // 0x01000020 reaches the ITCM through its mirror
  EXPECT_EQ(cpu.r[4], 0xA1B2C3D4u);
  EXPECT_EQ(cpu.executed, 5u);
}

TEST_F(BusRun, StoreBelowTheFloorIsRefused) {
  arm(0x02000100, {0xE5801000});  // STR r1, [r0]
  cpu.r[0] = 0x00800000;
  cpu.r[15] = 0x02000100;
  const auto r = interp::run(cpu, 10);
  const interp::RunResult refused = interp::InterpError{interp::MemoryOutsideMap{0x00800000, 0x02000104}};
  EXPECT_EQ(r, refused);
  EXPECT_EQ(bus.itcm[0], 0);
}

TEST_F(BusRun, StopsAtHookMarksInMainRamAndTheItcm) {
  for (std::uint32_t at : {0x02000200u, 0x01FF8010u}) {
    ram::clear_all_hooks(bus);
    arm(at, {0xEAFFFFFE});  // B .
    ram::set_hook(bus, at);
    cpu.r[15] = at;
    cpu.executed = 0;
    EXPECT_EQ(interp::run(cpu, 10), interp::RunResult{interp::NativeHook{at}});
    EXPECT_EQ(cpu.executed, 1u);
  }
}

TEST_F(BusRun, InterruptInputs) {
  arm(0x02000100, {0xE1A00000, 0xE1A00000});
  cpu.r[15] = 0x02000100;
  ram::write8(bus, 0x04000208, 1);  // IME
  ram::write8(bus, 0x04000210, 1);  // IE bit 0
  bus.irq_request = 1;
  EXPECT_EQ(interp::run(cpu, 10), interp::RunResult{interp::Irq{}});
  bus.irq_request = 0;
  bus.gx_fifo_irq_condition = true;
  ram::write8(bus, 0x04000212, 0x20);  // IE bit 21
  cpu.r[15] = 0x02000100;
  EXPECT_EQ(interp::run(cpu, 10), interp::RunResult{interp::Irq{}});
}

}  // namespace
