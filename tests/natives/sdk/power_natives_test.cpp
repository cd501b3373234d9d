// The power-management, clock and touch-panel natives, through the native call entry.
#include <gtest/gtest.h>

#include "core/ram.h"
#include "support/guest_kit.h"
#include "support/native_call.h"
#include "support/test_folder.h"

namespace {

using support::call_native;
using support::kRecordingCallback;

// Two output buffers, and the register whose bit 0 the LCD power native switches.
constexpr std::uint32_t kBuf = 0x02100000;
constexpr std::uint32_t kBuf2 = 0x02100100;
constexpr std::uint32_t kPowcnt1 = 0x04000304;

class PowerNatives : public testing::Test {
 protected:
  void SetUp() override { machine = kit.boot(folder.path()); }
  std::uint32_t word(std::uint32_t address) const { return ram::read32(machine->bus, address); }
  std::uint32_t half(std::uint32_t address) const { return ram::read16(machine->bus, address); }
  // Marker 0xEEEEEEEE, so any word a native writes stands out.
  void fill(std::uint32_t address, std::uint32_t words) {
    for (std::uint32_t i = 0; i < words; ++i) ram::write32(machine->bus, address + 4 * i, 0xEEEEEEEE);
  }

  support::GuestKit kit;
  support::TestFolder folder;
  std::unique_ptr<runtime::Machine> machine;
};

// With only two arguments nothing is written. With a result pointer only the low halfword is
// written, with 0, which leaves 0xEEEE0000.
TEST_F(PowerNatives, UtilityCommandWritesItsResultOnlyWithThreeArguments) {
  fill(kBuf, 1);
  EXPECT_EQ(call_native(*machine, 0x02026194, {1, 2}), 0u);
  EXPECT_EQ(word(kBuf), 0xEEEEEEEEu);
  EXPECT_EQ(call_native(*machine, 0x02026194, {1, 2, kBuf}), 0u);
  EXPECT_EQ(word(kBuf), 0xEEEE0000u);
  EXPECT_EQ(call_native(*machine, 0x02026194, {1, 2, 0}), 0u);  // a null result pointer is skipped
}

// Asynchronous requests: the argument index of the callback, and what it receives: (0, argument).
TEST_F(PowerNatives, AsynchronousRequestsCallTheirCallbackWithSuccessAndTheArgument) {
  // Each case gives its leading arguments, then the callback with bit 0 set, then 7 as the
  // callback's argument.
  struct Case {
    std::uint32_t address;
    std::initializer_list<std::uint32_t> leading;  // the arguments before the callback
  };
  const Case cases[] = {
      {0x0202614C, {1, 2, kBuf}},   // PM_SendUtilityCommandAsync
      {0x020261CC, {3}},            // PMi_SetLEDAsync
      {0x02026258, {0, 1}},         // PM_SetBackLightAsync
      {0x02022DA0, {kBuf}},         // RTC_GetDateAsync
      {0x02022E48, {kBuf}},         // RTC_GetTimeAsync
      {0x02022EF0, {kBuf, kBuf2}},  // RTC_GetDateTimeAsync
  };
  for (const Case& c : cases) {
    machine->pxi_callbacks.clear();
    std::vector<std::uint32_t> words(c.leading);
    words.push_back(kRecordingCallback | 1);
    words.push_back(7);
    std::vector<ext::NativeArg> args;
    for (auto w : words) args.push_back(ext::NativeArg::word(w));
    ext::NoHost host;
    // With every argument the recording callback records (0, 7).
    EXPECT_EQ(ext::call(*machine, host, c.address, args, args.size()), 0u);
    EXPECT_EQ(machine->pxi_callbacks, (runtime::PxiCallbacks{{0, 7}})) << std::hex << c.address;
    // Without the callback argument the callback still runs, with 0; without the callback nothing runs.
    machine->pxi_callbacks.clear();
    EXPECT_EQ(ext::call(*machine, host, c.address, args, args.size() - 1), 0u);
    EXPECT_EQ(machine->pxi_callbacks, (runtime::PxiCallbacks{{0, 0}})) << std::hex << c.address;
    machine->pxi_callbacks.clear();
    EXPECT_EQ(ext::call(*machine, host, c.address, args, args.size() - 2), 0u);
    EXPECT_TRUE(machine->pxi_callbacks.empty()) << std::hex << c.address;
  }
}

// A host that takes over every labelled routine and records the calls it was offered.
class RecordingHost final : public ext::Host {
 public:
  // Returns 0 for every address, so each labelled call offered to this host is taken over and
  // recorded. Arguments are read through ext::arg with the given count.
  std::optional<std::uint32_t> handle_labelled(runtime::Machine&, std::uint32_t address, std::string_view,
                                               ext::NativeArgs args, std::uint32_t count) override {
    calls.push_back({address, ext::arg(args, count, 0), ext::arg(args, count, 1), count});
    return 0;
  }
  std::vector<std::array<std::uint32_t, 4>> calls;  // address, two arguments, count
};

TEST_F(PowerNatives, CallbacksGoThroughTheCallEntryOnBehalfOfTheCallersHost) {
  constexpr std::uint32_t kLabelledRoutine = 0x02044514;  // one the host may take over
  RecordingHost host;
  const std::array args{ext::NativeArg::word(kBuf), ext::NativeArg::word(kLabelledRoutine | 1), ext::NativeArg::word(7)};
  // The callback is kLabelledRoutine with bit 0 set, and it must reach this host rather than a
  // host of the entry's own.
  EXPECT_EQ(ext::call(*machine, host, 0x02022DA0, args, 3), 0u);  // RTC_GetDateAsync
  // The host sees the address without bit 0, arguments (0, 7) and a count of 2.
  EXPECT_EQ(host.calls, (std::vector<std::array<std::uint32_t, 4>>{{kLabelledRoutine, 0, 7, 2}}));
}

// The first native answers 0 through its pointer. The second writes 1 to both pointers and accepts
// null pointers without writing.
TEST_F(PowerNatives, BatteryAndBacklightAnswers) {
  fill(kBuf, 1), fill(kBuf2, 1);
  EXPECT_EQ(call_native(*machine, 0x02026420, {kBuf}), 0u);
  EXPECT_EQ(word(kBuf), 0u);
  EXPECT_EQ(call_native(*machine, 0x02026460, {kBuf, kBuf2}), 0u);
  EXPECT_EQ(word(kBuf), 1u);
  EXPECT_EQ(word(kBuf2), 1u);
  EXPECT_EQ(call_native(*machine, 0x02026460, {0, 0}), 0u);
}

TEST_F(PowerNatives, LcdPowerSwitchesBitZeroOfPowcnt1) {
  ram::write16(machine->bus, kPowcnt1, 0x820F);
  // Argument 0 clears bit 0 of the register, 0x820F to 0x820E, and 1 sets it again; the other bits
  // stay and the native answers 1.
  EXPECT_EQ(call_native(*machine, 0x02026A6C, {0}), 1u);
  EXPECT_EQ(half(kPowcnt1), 0x820Eu);
  EXPECT_EQ(call_native(*machine, 0x02026A6C, {1}), 1u);
  EXPECT_EQ(half(kPowcnt1), 0x820Fu);
}

TEST_F(PowerNatives, SleepAndPowerOffAreHandedToTheShell) {
  EXPECT_EQ(call_native(*machine, 0x02026580, {}), 0u);
  EXPECT_TRUE(machine->sleep_requested);
  // Each call adds its own notice: two calls leave two identical notices.
  call_native(*machine, 0x02026380, {});
  call_native(*machine, 0x02026380, {});
  EXPECT_EQ(machine->notices, (std::vector<std::string>(2, "PM_ForceToPowerOff: the game switched the console off")));
}

// The clock's first four fields are the date record and the last three the time record, each field
// a word. A null date pointer skips the date record only.
TEST_F(PowerNatives, ClockRecordsAreCopiedToTheGivenPointers) {
  machine->clock = {26, 12, 12, 6, 21, 30, 0};
  fill(kBuf, 4), fill(kBuf2, 4);
  EXPECT_EQ(call_native(*machine, 0x02022F6C, {kBuf, kBuf2}), 0u);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(word(kBuf + 4 * i), machine->clock[i]);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(word(kBuf2 + 4 * i), machine->clock[4 + i]);
  EXPECT_EQ(word(kBuf2 + 12), 0xEEEEEEEEu);  // the time record is 12 bytes

  machine->clock = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(call_native(*machine, 0x02022F6C, {0, kBuf2}), 0u);
  EXPECT_EQ(word(kBuf), 26u);
  EXPECT_EQ(word(kBuf2), 5u);
  // Date only: the word at +12 is clock[3], which is 4.
  EXPECT_EQ(call_native(*machine, 0x02022E10, {kBuf}), 0u);
  EXPECT_EQ(word(kBuf + 12), 4u);
  // Time only: the word at +8 is clock[6], which is 7.
  EXPECT_EQ(call_native(*machine, 0x02022EB8, {kBuf2}), 0u);
  EXPECT_EQ(word(kBuf2 + 8), 7u);
}

// Both natives write four halfwords: x, y, the touch flag and 0. While lifted, they keep the last
// pen position rather than the current touch. last_pen is reset before each address so both start
// from "no touch yet".
TEST_F(PowerNatives, CalibratedResultKeepsTheLastPenPosition) {
  struct Step {
    std::uint16_t down, x, y;
    std::array<std::uint32_t, 4> written;
  };
  const Step steps[] = {
      {0, 9, 9, {0, 0, 0, 0}},      // before any touch
      {1, 100, 50, {100, 50, 1, 0}},
      {0, 7, 7, {100, 50, 0, 0}},   // lifted: the last position, touch 0
  };
  for (std::uint32_t address : {0x020253E0u, 0x0202542Cu}) {
    machine->last_pen_x = machine->last_pen_y = 0;
    for (const Step& s : steps) {
      machine->pen_down = s.down, machine->touch_x = s.x, machine->touch_y = s.y;
      EXPECT_EQ(call_native(*machine, address, {kBuf}), 0u);
      for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(half(kBuf + 2 * i), s.written[i]) << i;
    }
  }
  machine->pen_down = 1, machine->touch_x = 3, machine->touch_y = 4;
  call_native(*machine, 0x020253E0, {0});  // no record, but the position is still kept
  EXPECT_EQ(machine->last_pen_x, 3);
  EXPECT_EQ(machine->last_pen_y, 4);
}

// The native copies 8 bytes from the second pointer to the first, and does nothing when the source
// is null.
TEST_F(PowerNatives, CalibratedPointCopiesEightBytesWhenBothPointersAreGiven) {
  ram::write32(machine->bus, kBuf, 0x00320064), ram::write32(machine->bus, kBuf + 4, 0xABCD0001);
  fill(kBuf2, 3);
  EXPECT_EQ(call_native(*machine, 0x02025634, {kBuf2, 0}), 0u);
  EXPECT_EQ(word(kBuf2), 0xEEEEEEEEu);
  EXPECT_EQ(call_native(*machine, 0x02025634, {kBuf2, kBuf}), 0u);
  EXPECT_EQ(word(kBuf2), 0x00320064u);
  EXPECT_EQ(word(kBuf2 + 4), 0xABCD0001u);
  EXPECT_EQ(word(kBuf2 + 8), 0xEEEEEEEEu);
  EXPECT_EQ(call_native(*machine, 0x020251C0, {kBuf}), 1u);  // TP_GetUserInfo writes nothing
}

// Each native gets the same three pointer arguments; none may change ticks or the instruction
// remainder.
TEST_F(PowerNatives, NoneChargesTime) {
  const std::uint64_t ticks = machine->ticks, remainder = machine->instruction_remainder;
  for (std::uint32_t address : {0x02026194u, 0x02026420u, 0x02026A6Cu, 0x02022F6Cu, 0x020253E0u, 0x02025634u})
    call_native(*machine, address, {kBuf, kBuf2, kBuf});
  EXPECT_EQ(machine->ticks, ticks);
  EXPECT_EQ(machine->instruction_remainder, remainder);
}

}  // namespace
