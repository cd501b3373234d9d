// The call entry on the guest kit's image: natives, hosts and the two comparison modes, with a test
// lookup that gives the kit's routines entries of their own.
#include "runtime/ext/call.h"

#include <gtest/gtest.h>

#include "runtime/ext/lookup.h"
#include "runtime/guest_call.h"
#include "runtime/sdk/native_table.h"
#include "support/guest_kit.h"
#include "support/test_folder.h"

namespace {

using ext::NativeArg;
using ext::NativeEntry;
using ext::NativeKind;
using runtime::Machine;
using support::Routine;

// test_native stores 0x77 in four bytes here, so a test can read the word back to see whether the
// native's writes survived.
constexpr std::uint32_t kNativeWrites = 0x020E0000;  // the test native's own store
constexpr std::uint32_t kNativeResult = 5;
constexpr std::uint32_t kGameResult = 9;

// Held in globals because test_lookup is a plain function pointer with no state of its own; SetUp
// refreshes record_address after each boot, and each test sets record_entry before making a call.
std::uint32_t record_address = 0;  // RecordArgs, which the lookup answers for
NativeEntry record_entry;
int native_calls = 0;

// Counts its calls, leaves a visible write and charges 850 time units; the native-check test
// expects three such calls to add 30 ticks.
std::uint32_t test_native(Machine& m, ext::Host&, ext::NativeArgs, std::uint32_t) {
  native_calls += 1;
  ram::write(m.bus, kNativeWrites, 0x77, 4);
  m.charge_time(850);
  return kNativeResult;
}

// Only RecordArgs gets an entry; every other address gets no entry from this lookup.
std::optional<NativeEntry> test_lookup(std::uint32_t address) {
  if (address != record_address) return std::nullopt;
  return record_entry;
}

// An empty answer means the host declines the labelled native; asked counts how often it was
// consulted.
struct DecliningHost : ext::Host {
  std::optional<std::uint32_t> answer;
  int asked = 0;
  std::optional<std::uint32_t> handle_labelled(Machine&, std::uint32_t, std::string_view, ext::NativeArgs,
                                               std::uint32_t) override {
    asked += 1;
    return answer;
  }
};

// SetUp plants kGameResult as RecordArgs' return value, boots a fresh machine, then installs the
// lookup override once record_address matches the new image; TearDown removes the override so
// later tests see the normal lookup.
class Call : public testing::Test {
 protected:
  void SetUp() override {
    GUEST_KIT_REQUIRE_ROUTINES();
    kit.plant(support::kRecordResult, kGameResult);
    m = kit.boot(folder.path());
    record_address = kit.routine(Routine::RecordArgs);
    native_calls = 0;
    ext::set_lookup_override(&test_lookup);
  }
  void TearDown() override { ext::set_lookup_override(nullptr); }

  // Calls RecordArgs through ArmCall, as interpreted code would, with 1, 2, 3 as its arguments.
  std::uint32_t call_from_guest() {
    const NativeArg args[4] = {NativeArg::word(record_address), NativeArg::word(1), NativeArg::word(2),
                               NativeArg::word(3)};
    // The first argument is the target address and the other three become its arguments, so the
    // call travels the same ArmCall path that interpreted code uses.
    return interp::call_guest(*m, host, kit.routine(Routine::ArmCall), args, 4);
  }

  support::GuestKit kit;
  support::TestFolder folder;
  std::unique_ptr<Machine> m;
  DecliningHost host;
};

TEST_F(Call, AStopWhereNoNativeTakesTheRoutineGoesOnInPlace) {
  struct Case {
    const char* name;
    NativeEntry entry;
    std::optional<std::uint32_t> host_answer;
    std::uint32_t result, game_calls;
  };
  const Case cases[] = {
      {"Labelled, host declines", {NativeKind::Labelled, nullptr, "group", "Test_Labelled", false}, {}, kGameResult, 1},
      {"Labelled, host answers", {NativeKind::Labelled, nullptr, "group", "Test_Labelled", false}, 41, 41, 0},
      {"Handler not built", {NativeKind::Handler, nullptr, {}, "Test_NotBuilt", false}, {}, kGameResult, 1},
      {"Handler", {NativeKind::Handler, &test_native, {}, "Test_Native", false}, {}, kNativeResult, 0},
  };
  // Each case calls SetUp and TearDown itself, so it starts on a freshly booted machine with a
  // zeroed call count.
  for (const Case& c : cases) {
    SetUp();
    record_entry = c.entry;
    host.answer = c.host_answer;
    // The hook mark on RecordArgs makes execution stop there and consult the lookup.
    ram::set_hook(m->bus, record_address);
    // A marker value; the check at the end of the loop shows that no path through the stop
    // disturbs pending_r1.
    m->pending_r1 = 0x1234;
    EXPECT_EQ(call_from_guest(), c.result) << c.name;
    const support::RecordedCall seen = support::recorded_call(m->bus);
    EXPECT_EQ(seen.calls, c.game_calls) << c.name;
    // Only the cases that fall through to the game routine record registers to inspect.
    if (c.game_calls != 0) {
      // The caller's own registers and return address: no nested call was made.
      EXPECT_EQ(seen.registers, (std::array<std::uint32_t, 4>{1, 2, 3, 3})) << c.name;
      EXPECT_NE(seen.lr, interp::RETURN_SENTINEL) << c.name;
    }
    EXPECT_EQ(m->pending_r1, 0x1234u) << c.name;
    EXPECT_EQ(m->native_depth, 0u) << c.name;
    EXPECT_TRUE(m->messages.empty()) << c.name;
    TearDown();
  }
}

TEST_F(Call, ShadowCandidatesAreReadsBelowTheOverlaysOutsideTheLibrary) {
  const std::uint32_t sdk_address = sdk::sdk_native_rows()[0].address;
  struct Case {
    std::string_view name;
    std::uint32_t address;
    bool no_shadow, candidate;
  };
  const Case cases[] = {
      {"GameClock_GetHour", 0x0205F2AC, false, true},
      {"Screen_IsOpen", 0x02050000, false, true},
      {"GameFlags_Test", 0x02050000, false, true},
      {"TimePeriod_FromHour", 0x02050000, false, true},
      {"GameFlags_Set", 0x02050000, false, false},
      {"GameClock_GetDate", 0x02050000, true, false},
      {"GameClock_CallHookGet", 0x02050000, false, false},
      {"Menu_GetItem", 0x020FC000, false, false},
      {"OS_GetTick", sdk_address, false, false},
  };
  // Per the cases: a no_shadow entry, an SDK row's address, the address 0x020FC000, GameFlags_Set
  // and GameClock_CallHookGet all give false, while the listed read-style names below that give
  // true.
  for (const Case& c : cases) {
    const NativeEntry e{NativeKind::Handler, &test_native, {}, c.name, c.no_shadow};
    EXPECT_EQ(ext::shadow_candidate(c.address, e), c.candidate) << c.name;
  }
}

TEST_F(Call, TheShadowRunsTheGameRoutineAfterTheNativeAndKeepsTheMarkItFound) {
  record_entry = {NativeKind::Handler, &test_native, {}, "Test_GetValue", false};
  m->shadow = true;
  const NativeArg words[2] = {NativeArg::word(1), NativeArg::word(2)};
  // With shadow on, each call returns the native's result yet runs the game routine once more,
  // whether the hook was set or cleared beforehand.
  for (const bool marked : {true, false}) {
    if (marked) ram::set_hook(m->bus, record_address);
    else ram::clear_hook(m->bus, record_address);
    const std::uint32_t calls = support::recorded_call(m->bus).calls;
    EXPECT_EQ(ext::call(*m, host, record_address, words, 2), kNativeResult);
    EXPECT_EQ(support::recorded_call(m->bus).calls, calls + 1);
    EXPECT_EQ(ram::hook_marked(m->bus, record_address), marked);
  }
  // A Buffer argument: the native alone.
  std::optional<std::uint32_t> cells[1] = {3};
  const NativeArg buffer[1] = {NativeArg::words(cells)};
  EXPECT_EQ(ext::call(*m, host, record_address, buffer, 1), kNativeResult);
  // Two calls from the loop; the Buffer call adds no game run, though it does add the third native
  // call.
  EXPECT_EQ(support::recorded_call(m->bus).calls, 2u);
  EXPECT_EQ(native_calls, 3);
}

TEST_F(Call, TheNativeCheckUndoesTheGameRunAndKeepsTheNativesEffects) {
  record_entry = {NativeKind::Handler, &test_native, {}, "Test_Native", false};
  m->native_under_check = record_address;
  ram::set_hook(m->bus, record_address);
  m->backup[0] = 0x42;
  const std::uint64_t ticks = m->ticks;
  const NativeArg words[1] = {NativeArg::word(1)};
  // The outcome is the same at depths 0, 1 and 2: the game's run is rolled back, while the
  // native's write and the hook mark stay.
  for (const std::uint32_t depth : {0u, 1u, 2u}) {
    m->native_depth = depth;
    EXPECT_EQ(ext::call(*m, host, record_address, words, 1), kNativeResult) << depth;
    EXPECT_EQ(support::recorded_call(m->bus).calls, 0u) << depth;  // the game's run is undone
    EXPECT_EQ(ram::read(m->bus, kNativeWrites, 4), 0x77u) << depth;
    EXPECT_TRUE(ram::hook_marked(m->bus, record_address)) << depth;
  }
  EXPECT_EQ(m->ticks, ticks + 30);  // three charges of 850 units
  // The backup byte set before the calls is still intact after the game runs are undone.
  EXPECT_EQ(m->backup[0], 0x42);
  EXPECT_EQ(native_calls, 3);
}

TEST_F(Call, TheNativeCheckPutsBackTheMessagesOfTheGameRun) {
  // ArmUndefined is used so that the game routine's run emits a message.
  record_address = kit.routine(Routine::ArmUndefined);
  record_entry = {NativeKind::Handler, &test_native, {}, "Test_Native", false};
  m->native_under_check = record_address;
  EXPECT_EQ(ext::call(*m, host, record_address, {}, 0), kNativeResult);
  EXPECT_TRUE(m->messages.empty());
  // Without a check in progress and with no handler built, the routine runs for real, returns 0
  // and keeps its one message.
  m->native_under_check.reset();
  m->native_depth = 0;
  record_entry = {NativeKind::Handler, nullptr, {}, "Test_NotBuilt", false};
  EXPECT_EQ(ext::call(*m, host, record_address, {}, 0), 0u);
  EXPECT_EQ(m->messages.size(), 1u);
}

}  // namespace
