// Native arguments, the hosts, and the machine's GuestAccess.
#include <gtest/gtest.h>

#include "core/ext/guest_access.h"
#include "core/machine.h"
#include "support/bus_fixture.h"

namespace {

using ext::NativeArg;

// ext::arg yields a Word's value only when the index is below both the count and the list's
// length; Zero and Buffer read as 0.
TEST(NativeArgs, ReadAsWordsOnlyWithinTheCount) {
  std::optional<std::uint32_t> words[3] = {1, 2, std::nullopt};
  const NativeArg args[] = {NativeArg::word(10), NativeArg::zero(), NativeArg::words(words), NativeArg::word(40)};
  struct Case {
    std::uint32_t count, index, want;
  };
  const Case cases[] = {
      {4, 0, 10}, {4, 1, 0},  {4, 2, 0},  // Zero and Buffer read as 0
      {4, 3, 40}, {3, 3, 0},              // beyond the count, whatever the element holds
      {9, 3, 40}, {9, 4, 0},              // a count larger than the list reads no further
      {0, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ext::arg(args, c.count, c.index), c.want) << c.count << " " << c.index;
}

// NoHost answers nullopt even for a labelled name.
TEST(Hosts, NoHostDeclinesEveryRoutine) {
  runtime::Machine m(rom::EngineImage{}, support::blank_bus());
  ext::NoHost host;
  EXPECT_FALSE(host.handle_labelled(m, 0x0205F6D4, "GameClock_CallHookGet*", {}, 0));
}

// Tests go through the GuestAccess base reference, so they use the same interface that natives
// see.
class MachineAccessTest : public testing::Test {
 protected:
  runtime::Machine machine{rom::EngineImage{}, support::blank_bus()};
  ext::NoHost host;
  ext::MachineAccess access{machine, host};
  ext::GuestAccess& guest = access;
};

TEST_F(MachineAccessTest, LeaveReturnsTheResultOrZero) {
  // An empty result and an explicit 0 both come back as 0.
  EXPECT_EQ(guest.leave(0x02089D8C, std::nullopt, {}, 0), 0u);
  EXPECT_EQ(guest.leave(0x02089D8C, 0u, {}, 0), 0u);
  EXPECT_EQ(guest.leave(0x02089D8C, 7u, {}, 0), 7u);
}

// A nullopt value is skipped for both registers and memory; the byte write replaces only the
// lowest byte, so 0x12345678 becomes 0x123456AB, and the little-endian halfword at +2 reads
// 0x1234.
TEST_F(MachineAccessTest, WritesOnlyPresentValues) {
  const auto registers = machine.bus.registers;
  guest.write(0x04000304, std::nullopt, 2);  // POWCNT1
  guest.write(0x02001000, std::nullopt, 4);
  EXPECT_EQ(machine.bus.registers, registers);
  EXPECT_EQ(guest.read(0x02001000, 4), 0u);
  guest.write(0x02001000, 0x12345678u, 4);
  guest.write(0x02001000, 0xABu, 1);
  EXPECT_EQ(guest.read(0x02001000, 4), 0x123456ABu);
  EXPECT_EQ(guest.read(0x02001002, 2), 0x1234u);
}

// Only a decision of true follows the key; false and nullopt both give false.
TEST_F(MachineAccessTest, FollowsOnlyATrueDecision) {
  const ext::FlagKey key{{{true, 0x020D83E0}, {false, 0x020D7F70}}};
  EXPECT_TRUE(guest.flag(true, key));
  EXPECT_FALSE(guest.flag(false, key));
  EXPECT_FALSE(guest.flag(std::nullopt, key));
}

// Notices are appended in the order given, and calling enter first does not add one.
TEST_F(MachineAccessTest, NoticesGoToTheMachinesList) {
  guest.enter(0x02089D8C, "Screen_Request", {}, 0);
  guest.notify("SaveSelect state 0x1f4 (a wireless feature)");
  guest.notify("second");
  EXPECT_EQ(machine.notices, (std::vector<std::string>{"SaveSelect state 0x1f4 (a wireless feature)", "second"}));
}

TEST_F(MachineAccessTest, CallsRunNativesThroughTheCallEntry) {
  const NativeArg args[] = {NativeArg::word(1)};
  // The ticks stay 0, so this native charges no time.
  EXPECT_EQ(guest.call(0x02021240, args, 1), 0u);  // OSi_WaitVCount0, a no-op native
  EXPECT_EQ(machine.ticks, 0u);
}

// A host that takes over every labelled routine and remembers what it was asked.
class TakingHost final : public ext::Host {
 public:
  // Records what it was asked, then takes over by answering 0x55.
  std::optional<std::uint32_t> handle_labelled(runtime::Machine&, std::uint32_t address, std::string_view name,
                                               ext::NativeArgs args, std::uint32_t count) override {
    seen_address = address;
    seen_name = std::string(name);
    seen_arg1 = ext::arg(args, count, 1);
    return 0x55;
  }
  std::uint32_t seen_address = 0;
  std::string seen_name;
  std::uint32_t seen_arg1 = 0;
};

// The call finds the labelled entry for the address and hands the host its name and arguments;
// argument index 1 is 2.
TEST_F(MachineAccessTest, CallsHandLabelledRoutinesToTheHost) {
  TakingHost taker;
  ext::MachineAccess with_taker(machine, taker);
  const NativeArg args[] = {NativeArg::word(1), NativeArg::word(2)};
  EXPECT_EQ(with_taker.call(0x0205F6D4, args, 2), 0x55u);
  EXPECT_EQ(taker.seen_address, 0x0205F6D4u);
  EXPECT_EQ(taker.seen_name, "GameClock_CallHookGet*");
  EXPECT_EQ(taker.seen_arg1, 2u);
}

}  // namespace
