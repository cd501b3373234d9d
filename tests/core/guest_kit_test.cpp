// The guest kit's routines, run by the interpreter on a machine booted from the kit's content folder.
#include <gtest/gtest.h>

#include "core/interp/bus.h"
#include "support/guest_kit.h"
#include "support/test_folder.h"

namespace {

using support::Routine;

class GuestKitRun : public testing::Test {
 protected:
  void SetUp() override {
    // The value is planted before boot so that the booted machine's image contains it.
    GUEST_KIT_REQUIRE_ROUTINES();
    kit.plant(support::kRecordResult, 0x600D);
    machine = kit.boot(folder.path());
  }

  // Runs the routine with r0-r3 and four stack words until it returns or stops.
  interp::RunResult run(std::uint32_t address, std::array<std::uint32_t, 4> registers,
                        std::array<std::uint32_t, 4> stack = {}) {
    // CPU state is reset for every run, so registers and mode never carry over between calls.
    cpu = interp::BusCpuState{};
    cpu.bus = &machine->bus;
    cpu.control = 0x1F;
    for (std::size_t i = 0; i < 4; ++i) {
      cpu.r[i] = registers[i];
      // The four stack words go where the routine's sp points at entry, next_call_sp.
      ram::write32(machine->bus, machine->next_call_sp + 4 * static_cast<std::uint32_t>(i), stack[i]);
    }
    cpu.r[13] = machine->next_call_sp;
    cpu.r[14] = interp::RETURN_SENTINEL;
    // Bit 0 of the address chooses Thumb state and is cleared from the pc.
    cpu.r[15] = address & ~1u;
    cpu.t = (address & 1) != 0;
    // Stops after at most 10,000 instructions.
    return interp::run(cpu, 10'000);
  }

  support::GuestKit kit;
  support::TestFolder folder;
  std::unique_ptr<runtime::Machine> machine;
  interp::BusCpuState cpu;
};

const interp::RunResult kReturned = interp::Returned{};

TEST_F(GuestKitRun, SumsRegistersAndStackWordsInArmAndThumb) {
  for (Routine r : {Routine::ArmSum, Routine::ThumbSum}) {
    // 1 + 2 + 3 + 4 + 10 + 20 + 30 + 40 = 110. sp must be back where it started.
    EXPECT_EQ(run(kit.routine(r), {1, 2, 3, 4}, {10, 20, 30, 40}), kReturned);
    EXPECT_EQ(cpu.r[0], 110u);
    EXPECT_EQ(cpu.r[13], machine->next_call_sp);
  }
  EXPECT_EQ(kit.routine(Routine::ThumbSum) & 1, 1u);
  EXPECT_EQ(kit.routine(Routine::ArmSum) & 1, 0u);
}

TEST_F(GuestKitRun, TheStubRecordsItsArgumentsAndReturnsThePlantedWord) {
  EXPECT_EQ(run(kit.routine(Routine::RecordArgs), {5, 6, 7, 8}, {9, 10, 11, 12}), kReturned);
  EXPECT_EQ(cpu.r[0], 0x600Du);
  EXPECT_EQ(run(kit.routine(Routine::RecordArgs), {1, 2, 3, 4}, {13, 14, 15, 16}), kReturned);
  const support::RecordedCall call = support::recorded_call(machine->bus);
  // The count grows with each run, while the registers and stack reflect only the latest call.
  EXPECT_EQ(call.calls, 2u);
  EXPECT_EQ(call.registers, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(call.stack, (std::array<std::uint32_t, 4>{13, 14, 15, 16}));
  EXPECT_EQ(call.lr, interp::RETURN_SENTINEL);
}

TEST_F(GuestKitRun, CallRoutinesPassTheirArgumentsOnFromEitherState) {
  for (Routine r : {Routine::ArmCall, Routine::ThumbCall}) {
    // The record is reset before each routine so the call count reads 1.
    ram::write32(machine->bus, support::kRecordBase, 0);
    EXPECT_EQ(run(kit.routine(r), {kit.routine(Routine::RecordArgs), 21, 22, 23}), kReturned);
    EXPECT_EQ(cpu.r[0], 0x600Du);
    const auto call = support::recorded_call(machine->bus);
    EXPECT_EQ(call.calls, 1u);
    EXPECT_EQ(call.registers[0], 21u);
    EXPECT_EQ(call.registers[2], 23u);
    // The recorded lr is the return point in the calling routine: 24 bytes in from the ARM routine
    // and 12 from the Thumb one, with bit 0 ignored.
    EXPECT_EQ(call.lr & ~1u, (kit.routine(r) & ~1u) + (r == Routine::ArmCall ? 24u : 12u));
  }
}

TEST_F(GuestKitRun, FailingRoutinesStopTheInterpreter) {
  const std::uint32_t spin = kit.routine(Routine::ArmSpin);
  const interp::RunResult exhausted = interp::InterpError{interp::BudgetExhausted{spin}};
  EXPECT_EQ(run(spin, {}), exhausted);
  const std::uint32_t undefined = kit.routine(Routine::ArmUndefined);
  const interp::RunResult unhandled = interp::InterpError{interp::Unhandled{false, 0xE7F000F0, undefined}};
  EXPECT_EQ(run(undefined, {}), unhandled);
  const std::uint32_t low = kit.routine(Routine::ArmStoreLow);
  // The store at 0x100 is refused, and the error names the store's pc, low + 8.
  const interp::RunResult refused = interp::InterpError{interp::MemoryOutsideMap{0x100, low + 8}};
  EXPECT_EQ(run(low, {}), refused);
}

TEST(GuestKit, PlantsOnlyInsideTheImage) {
  support::GuestKit kit;
  EXPECT_THROW(kit.plant(support::kKitBase - 4, 1), util::Fatal);
  // A 4-byte plant at two bytes before the end would run past the image. At four bytes before the
  // end it fits exactly.
  EXPECT_THROW(kit.plant(support::kKitBase + support::kKitImageSize - 2, 1), util::Fatal);
  kit.plant(support::kKitBase + support::kKitImageSize - 4, 1);
}

}  // namespace
