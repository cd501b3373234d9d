// The call-through natives as one table: the static word that holds each target, what the native is
// called with and what the target receives, through a native at the target that logs its calls.
#include "natives/game/call_through.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/ext/lookup.h"
#include "support/native_machine.h"

namespace {

// Only lookup_target resolves this address, to logging_native.
constexpr std::uint32_t kTarget = 0x02340000;  // a synthetic address with the logging native
constexpr std::uint32_t kTargetResult = 0x600D;
constexpr std::uint32_t kConstWord = 0x0CAFE000;
constexpr std::uint32_t kCallSaveGlobal = 0x02300000;
constexpr std::uint32_t kCallSave = 0x02300100;

struct Logged {
  std::uint32_t count;
  std::vector<ext::NativeArg> args;
};
// A global, because the native has no context pointer. It is cleared in SetUp and before each
// case.
std::vector<Logged> g_log;

std::uint32_t logging_native(runtime::Machine&, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  g_log.push_back({count, std::vector<ext::NativeArg>(args.begin(), args.end())});
  return kTargetResult;
}

// Every address other than kTarget returns nullopt, which defers to the normal lookup.
std::optional<ext::NativeEntry> lookup_target(std::uint32_t address) {
  if (address != kTarget) return std::nullopt;
  return ext::NativeEntry{ext::NativeKind::Handler, &logging_native, {}, "logging target", true};
}

struct Row {
  const char* name;
  std::uint32_t address;
  std::uint32_t target_literal;
};

// Every call-through native and the static word of its target.
constexpr Row kRows[] = {
    {"GfxRes_CallHookPtr", 0x02047D40, 0x02047D48},
    {"BgLoad_CallHookPtr", 0x02047D4C, 0x02047D54},
    {"SceneLoop_NopCallbackA", 0x0209F500, 0x0209F508},
    {"SceneLoop_NopCallbackB", 0x0209F64C, 0x0209F654},
    {"UiFlow_ThunkTertiary", 0x020B7A68, 0x020B7A70},
    {"RandEvent_InvokeCallbackData_d9fc8", 0x020D9FC8, 0x020D9FD0},
    {"GameClock_CallHookWith1", 0x0205F0CC, 0x0205F0D8},
    {"GameClock_CallHookWith0", 0x0205F0DC, 0x0205F0E8},
    {"GameFlags_SetBitRange", 0x020536C0, 0x020536D0},
    {"GameFlags_CallHookWithConst", 0x02057A24, 0x02057A34},
    {"FadeState_InvokeCallbackA", 0x0209176C, 0x02091778},
    {"SaveData_InvokeCallbackWithField1ec", 0x02094348, 0x02094360},
    {"Screen_ClearObject", 0x0208757C, 0x0208758C},
};

class CallThrough : public support::NativeMachine {
 protected:
  void SetUp() override {
    // Each row's target word holds kTarget with bit 0 set. The call lands on the logging native at
    // kTarget, which shows that the bit is cleared before the lookup.
    for (const Row& r : kRows) kit.plant(r.target_literal, kTarget | 1);  // kept with the Thumb bit
    // The constant word and the save chain give the natives that pass them known values: the save
    // object's field at 0x1EC reads 0x1EC1EC.
    kit.plant(0x02057A30, kConstWord);
    kit.plant(0x0209435C, kCallSaveGlobal);
    NativeMachine::SetUp();
    ram::write32(bus(), kCallSaveGlobal + 4, kCallSave);
    ram::write32(bus(), kCallSave + 0x1EC, 0x1EC1EC);
    g_log.clear();
    // The override is installed after the machine boots and removed in TearDown, so other tests
    // get the normal lookup.
    ext::set_lookup_override(&lookup_target);
  }
  void TearDown() override { ext::set_lookup_override(nullptr); }
  // Changes a word of the static image of the booted machine, as another player's image would hold it.
  void set_static(std::uint32_t address, std::uint32_t value) {
    // Writes the value's bytes low byte first at the address's offset from static_base; .at throws
    // if the address falls outside the image.
    for (std::uint32_t i = 0; i < 4; ++i)
      machine->engine.static_image.at(address - machine->engine.static_base + i) =
          static_cast<std::uint8_t>(value >> (8 * i));
  }
  // An unknown name throws, so a misspelt case fails instead of calling some other row.
  const Row& row(const char* name) {
    for (const Row& r : kRows)
      if (std::string_view(r.name) == name) return r;
    throw std::logic_error(name);
  }
};

struct Case {
  const char* name;
  std::vector<ext::NativeArg> args;
  std::vector<std::uint32_t> passed;
};

TEST_F(CallThrough, EachPassesItsWordsToTheTargetWithBitZeroCleared) {
  const auto w = ext::NativeArg::word;
  std::optional<std::uint32_t> cell = 77;
  const ext::NativeArg buffer = ext::NativeArg::words(ext::BufferWords(&cell, 1));
  const std::vector<ext::NativeArg> six{w(1), w(2), w(3), w(4), w(5), w(6)};
  // Some natives drop words or replace them. GfxRes passes only the first four of six words. A
  // buffer or zero argument arrives as 0. Clock and flag hooks ignore their arguments and pass
  // fixed words. Screen_ClearObject always passes (first word or 0, 0, 0x29C).
  const Case cases[] = {
      {"GfxRes_CallHookPtr", six, {1, 2, 3, 4}},
      {"BgLoad_CallHookPtr", six, {1, 2, 3, 4}},
      {"BgLoad_CallHookPtr", {w(9), w(8)}, {9, 8}},
      {"BgLoad_CallHookPtr", {w(9), buffer, w(7)}, {9, 0, 7}},
      {"BgLoad_CallHookPtr", {w(9), ext::NativeArg::zero()}, {9, 0}},
      {"SceneLoop_NopCallbackA", {}, {}},
      {"SceneLoop_NopCallbackB", {w(5)}, {5}},
      {"UiFlow_ThunkTertiary", {w(1), w(2), w(3)}, {1, 2, 3}},
      {"RandEvent_InvokeCallbackData_d9fc8", {w(0xD9FC8)}, {0xD9FC8}},
      {"GameClock_CallHookWith1", six, {1}},
      {"GameClock_CallHookWith0", {}, {0}},
      {"GameFlags_SetBitRange", {w(3)}, {0x00100000, 0x00000100}},
      {"GameFlags_CallHookWithConst", six, {kConstWord}},
      {"FadeState_InvokeCallbackA", {w(1), w(2)}, {32}},
      {"SaveData_InvokeCallbackWithField1ec", {w(5)}, {0x1EC1EC}},
      {"Screen_ClearObject", {}, {0, 0, 0x29C}},
      {"Screen_ClearObject", {w(0x2000), w(5)}, {0x2000, 0, 0x29C}},
      {"Screen_ClearObject", {buffer}, {0, 0, 0x29C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_log.clear();
    const std::uint32_t r0 = ext::call(*machine, host, row(c.name).address, c.args,
                                       static_cast<std::uint32_t>(c.args.size()));
    EXPECT_EQ(r0, kTargetResult);
    ASSERT_EQ(g_log.size(), 1u);
    // The target's count is the number of words it was passed, not the number the native received.
    EXPECT_EQ(g_log[0].count, c.passed.size());
    ASSERT_EQ(g_log[0].args.size(), c.passed.size());
    for (std::size_t i = 0; i < c.passed.size(); ++i) {
      // Every passed argument arrives as a plain word, even where the native was given a buffer.
      EXPECT_EQ(g_log[0].args[i].kind, ext::ArgKind::Word) << i;
      EXPECT_EQ(g_log[0].args[i].value, c.passed[i]) << i;
    }
  }
}

TEST_F(CallThrough, ATargetWordOfZeroOrOneCallsNothing) {
  // A target word of 1 is 0 with bit 0 set. In both cases the native returns 0, calls nothing and
  // logs no message.
  for (const std::uint32_t target : {0u, 1u}) {
    for (const Row& r : kRows) {
      SCOPED_TRACE(r.name);
      set_static(r.target_literal, target);
      EXPECT_EQ(call(r.address, {1, 2}), 0u);
    }
  }
  EXPECT_TRUE(g_log.empty());
  EXPECT_TRUE(machine->messages.empty());
}

TEST_F(CallThrough, GuestTargetsReceiveTheWordsInTheirRegisters) {
  GUEST_KIT_REQUIRE_ROUTINES();
  // Points the literal directly at a guest routine that records r0 to r3. The unused r3 arrives as
  // 0.
  set_static(row("Screen_ClearObject").target_literal, kit.routine(support::Routine::RecordArgs));
  ram::write32(bus(), support::kRecordResult, 0x5150);
  EXPECT_EQ(call(row("Screen_ClearObject").address, {0x44}), 0x5150u);
  const support::RecordedCall recorded = support::recorded_call(bus());
  EXPECT_EQ(recorded.calls, 1u);
  EXPECT_EQ(recorded.registers, (std::array<std::uint32_t, 4>{0x44, 0, 0x29C, 0}));

  // Guest code whose address has bit 0 set is entered in Thumb state.
  const std::uint32_t thumb_sum = kit.routine(support::Routine::ThumbSum);
  ASSERT_EQ(thumb_sum & 1, 1u);
  set_static(row("GfxRes_CallHookPtr").target_literal, thumb_sum);
  // The result 10 is 1+2+3+4: the fifth word is not passed, as in the table's GfxRes case.
  EXPECT_EQ(call(row("GfxRes_CallHookPtr").address, {1, 2, 3, 4, 5}), 10u);
  EXPECT_TRUE(machine->messages.empty());
}

}  // namespace
