// Whole guest programs (tests/core/interp/programs/*.s, assembled at build time) run to their
// return on the interpreter and on Unicorn's ARM946 model from the same state, and must end with the
// same registers, flags and memory.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/interp/arm_model.h"
#include "support/flat_memory.h"
#include "util.h"

#ifdef TD_INTERP_PROGRAMS

namespace {

using support::FlatMemory;
// The program's bytes are placed here, and both runs start here: the interpreter through r15, the
// model through the address given to model.run.
constexpr std::uint32_t kLoad = 0x02000000;
// 0x1000 bytes of seeded pseudo-random data start here, and r0 points at them so the program has
// input to work on.
constexpr std::uint32_t kDataArea = 0x02100000;

// Each parameter is a program name, read from "<name>.bin" in the TD_INTERP_PROGRAMS directory.
class InterpPrograms : public testing::TestWithParam<const char*> {};

TEST_P(InterpPrograms, EndInTheSameStateAsTheModel) {
  const auto code = util::read_file(std::string(TD_INTERP_PROGRAMS) + "/" + GetParam() + ".bin");
  ASSERT_TRUE(code.has_value()) << code.error();

  FlatMemory mem;
  // The fixed seed 7 gives the same data on every run, so a failure reproduces. Only the low byte
  // of each draw is stored.
  std::mt19937 rng(7);
  for (std::uint32_t a = kDataArea; a < kDataArea + 0x1000; ++a) mem.write8(a, std::uint8_t(rng()));
  mem.put(kLoad, *code);

  difftest::ArmModel model;
  // At this call, mem still holds only the random data and the program, because the interpreter
  // has not run yet.
  model.load_memory(mem);

  interp::CpuState<FlatMemory> cpu;
  cpu.bus = &mem;
  cpu.r[0] = kDataArea;
  cpu.r[13] = 0x027E3F00;
  cpu.r[14] = interp::RETURN_SENTINEL;
  cpu.r[15] = kLoad;
  cpu.control = 0x1F;
  // The registers are snapshotted before interp::run changes them, so the model starts from
  // exactly the same values.
  const std::array<std::uint32_t, 16> start = cpu.r;

  ASSERT_EQ(interp::run(cpu, 1'000'000), interp::RunResult{interp::Returned{}});
  // A program that returned after a handful of instructions would make the comparison below almost
  // meaningless.
  EXPECT_GT(cpu.executed, 100u);

  model.set_state(start, 0x1F);
  const auto outcome = model.run(kLoad, 0, interp::RETURN_SENTINEL);
  ASSERT_EQ(outcome.err, UC_ERR_OK);
  ASSERT_FALSE(outcome.unmapped);
  ASSERT_EQ(outcome.interrupt, -1);

  std::array<std::uint32_t, 16> regs;
  std::uint32_t cpsr;
  model.get_state(regs, cpsr);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(cpu.r[i], regs[i]) << "r" << i;
  // The mask keeps N, Z, C and V (bits 28-31) and the low byte (mode, T, I, F), and ignores the
  // bits between them.
  EXPECT_EQ(interp::cpsr(cpu) & 0xF00000FF, cpsr & 0xF00000FF);

  struct Region {
    std::uint32_t base;
    // This is a reference to the interpreter's own array, so the loop compares against the live
    // memory.
    const util::Bytes& bytes;
  };
  for (const Region& region : {Region{FlatMemory::kMainBase, mem.main}, Region{FlatMemory::kDtcmBase, mem.dtcm},
                               Region{FlatMemory::kItcmBase, mem.itcm}}) {
    std::size_t differing = 0;
    for (std::uint32_t i = 0; i < region.bytes.size(); ++i) {
      std::uint8_t theirs = 0;
      // theirs starts at 0, so it stays 0 unless read_byte writes it.
      model.read_byte(region.base + i, theirs);
      // Only the first 8 differing bytes get their own failure line. differing keeps counting, so
      // the check below reports the full total.
      if (theirs != region.bytes[i] && ++differing <= 8) {
        ADD_FAILURE() << std::hex << "byte " << region.base + i << ": " << int(region.bytes[i]) << " vs "
                      << int(theirs);
      }
    }
    EXPECT_EQ(differing, 0u) << std::hex << region.base;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, InterpPrograms, testing::Values("arm_sort", "thumb_calls", "interwork"));

}  // namespace

#endif
