// The call entry on the guest kit's image: natives, hosts and the two comparison modes, with a test
// lookup that gives the kit's routines entries of their own.
#include "core/ext/call.h"

#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/ext/lookup.h"
#include "core/guest_call.h"
#include "core/interp/services.h"
#include "natives/sdk/native_table.h"
#include "support/env_var.h"
#include "support/guest_kit.h"
#include "support/test_folder.h"

namespace {

using ext::NativeArg;
using ext::NativeEntry;
using ext::NativeKind;
using runtime::Machine;
using support::Routine;

// Test_native stores 0x77 here on every run, so reading it back shows whether the native's effects
// survived a check or a shadow.
constexpr std::uint32_t kNativeWrites = 0x020E0000;  // the test native's own store
// Kept distinct from kGameResult, so the value a call returns tells whether the native or the
// game's routine answered.
constexpr std::uint32_t kNativeResult = 5;
// SetUp plants this word at kRecordResult; the game's RecordArgs returns what lies there, which
// the shadow test relies on when it overwrites that word.
constexpr std::uint32_t kGameResult = 9;
// SetUp stores this address at the handler-table pointer, so every handler entry reads as 0.
constexpr std::uint32_t kEmptyHandlerTable = 0x027E0400;  // in the data TCM, all zeros

// The lookup state is kept at file scope because test_lookup is a plain function pointer and
// cannot reach the fixture; SetUp resets it for every case.
std::uint32_t record_address = 0;  // RecordArgs, which the lookup answers for
NativeEntry record_entry;
// Zero means unused, and test_lookup skips the comparison, so address 0 never matches by accident.
std::uint32_t other_address = 0;  // a second address the lookup answers for, when not 0
NativeEntry other_entry;
int native_calls = 0;
bool native_requests_irq = false;  // the test native requests interrupt 0 before it returns

// Counts its runs, raises interrupt 0 when asked, leaves a mark at kNativeWrites and charges 850
// units; the check test expects three such charges to add 30 ticks.
std::uint32_t test_native(Machine& m, ext::Host&, ext::NativeArgs, std::uint32_t) {
  native_calls += 1;
  if (native_requests_irq) m.bus.irq_request |= 1;
  ram::write(m.bus, kNativeWrites, 0x77, 4);
  m.charge_time(850);
  return kNativeResult;
}

// record_address is tried first, then other_address if one is set; anything else gets no entry, so
// the stop falls through to plain interpretation.
std::optional<NativeEntry> test_lookup(std::uint32_t address) {
  if (address == record_address) return record_entry;
  if (other_address != 0 && address == other_address) return other_entry;
  return std::nullopt;
}

// A host whose answer is chosen by the test; an empty answer declines, and asked counts how often
// it was consulted.
struct DecliningHost : ext::Host {
  std::optional<std::uint32_t> answer;
  int asked = 0;
  std::optional<std::uint32_t> handle_labelled(Machine&, std::uint32_t, std::string_view, ext::NativeArgs,
                                               std::uint32_t) override {
    asked += 1;
    return answer;
  }
};

class Call : public testing::Test {
 protected:
  // Several tests call SetUp again inside their case loops, so it rebuilds the whole machine and
  // resets every global that an earlier case may have changed.
  void SetUp() override {
    GUEST_KIT_REQUIRE_ROUTINES();
    kit.plant(support::kRecordResult, kGameResult);
    // Because the handler entries read 0, entering an interrupt runs only this routine, which
    // returns at once.
    kit.plant(interp::kPostInterruptRoutine, 0xE12FFF1E);  // bx lr
    m = kit.boot(folder.path());
    // Written after boot, since boot creates the machine whose bus receives it.
    ram::write(m->bus, interp::kHandlerTablePointer, kEmptyHandlerTable, 4);
    record_address = kit.routine(Routine::RecordArgs);
    other_address = 0;
    native_calls = 0;
    native_requests_irq = false;
    // TearDown must undo this, or later tests would see the test lookup instead of the real one.
    ext::set_lookup_override(&test_lookup);
  }
  void TearDown() override { ext::set_lookup_override(nullptr); }

  // Calls RecordArgs through ArmCall, as interpreted code would, with 1, 2, 3 as its arguments.
  std::uint32_t call_from_guest() {
    // ArmCall takes the routine to call as its first word and that routine's arguments after it.
    const NativeArg args[4] = {NativeArg::word(record_address), NativeArg::word(1), NativeArg::word(2),
                               NativeArg::word(3)};
    return interp::call_guest(*m, host, kit.routine(Routine::ArmCall), args, 4);
  }

  // Interrupt 0 enabled or not; its handler entry is 0, so entering it runs only the post-interrupt
  // routine.
  void put_interrupt_controls(bool enabled) {
    ram::write(m->bus, 0x04000208, enabled ? 1 : 0, 4);
    ram::write(m->bus, 0x04000210, enabled ? 1 : 0, 4);
  }

  support::GuestKit kit;
  support::TestFolder folder;
  std::unique_ptr<Machine> m;
  DecliningHost host;
};

// Each case runs RecordArgs twice, first plain and then hooked with the case's entry, and compares
// what the routine recorded in the two runs.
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
  for (const Case& c : cases) {
    // The fixture already ran SetUp once, so the first case boots twice; each case gets a fresh
    // machine, and the TearDown at the end removes the override before the next SetUp installs it
    // again.
    SetUp();
    // The routine as plain interpreted code sees its call: no entry, no hook mark.
    record_entry = {};
    EXPECT_EQ(call_from_guest(), kGameResult) << c.name;
    const support::RecordedCall plain = support::recorded_call(m->bus);
    record_entry = c.entry;
    host.answer = c.host_answer;
    ram::set_hook(m->bus, record_address);
    // A sentinel that the hooked path must leave untouched, whichever way it resolves the stop.
    m->pending_r1 = 0x1234;
    EXPECT_EQ(call_from_guest(), c.result) << c.name;
    const support::RecordedCall seen = support::recorded_call(m->bus);
    // game_calls is 1 when the stop falls back to the game's code, and 0 when the native or the
    // host answers instead.
    EXPECT_EQ(seen.calls, plain.calls + c.game_calls) << c.name;
    if (c.game_calls != 0) {
      // The caller's own registers, stack and return address, as without the hook: no nested call.
      EXPECT_EQ(seen.registers, plain.registers) << c.name;
      EXPECT_EQ(seen.stack, plain.stack) << c.name;
      EXPECT_EQ(seen.lr, plain.lr) << c.name;
      EXPECT_EQ(m->interrupt_depth, 0u) << c.name;
    }
    EXPECT_EQ(m->pending_r1, 0x1234u) << c.name;
    EXPECT_EQ(m->native_depth, 0u) << c.name;
    EXPECT_TRUE(m->messages.empty()) << c.name;
    TearDown();
  }
}

// From the cases: the name decides within one address (the setters and CallHookGet are excluded),
// the no-shadow flag excludes, 0x020FC000 is excluded, and so is a library address.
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
  for (const Case& c : cases) {
    const NativeEntry e{NativeKind::Handler, &test_native, {}, c.name, c.no_shadow};
    EXPECT_EQ(ext::shadow_candidate(c.address, e), c.candidate) << c.name;
  }
}

TEST_F(Call, TheShadowRunsTheGameRoutineAfterTheNativeWithPlainWordsOnly) {
  record_entry = {NativeKind::Handler, &test_native, {}, "Test_GetValue", false};
  // Shadow mode: the native's result is returned, and the game's routine also runs afterwards.
  m->shadow = true;
  const NativeArg words[2] = {NativeArg::word(1), NativeArg::word(2)};
  EXPECT_EQ(ext::call(*m, host, record_address, words, 2), kNativeResult);
  EXPECT_EQ(support::recorded_call(m->bus).calls, 1u);
  EXPECT_EQ(ram::read(m->bus, kNativeWrites, 4), 0x77u);
  // A Buffer argument: the native alone.
  std::optional<std::uint32_t> cells[1] = {3};
  const NativeArg buffer[1] = {NativeArg::words(cells)};
  EXPECT_EQ(ext::call(*m, host, record_address, buffer, 1), kNativeResult);
  EXPECT_EQ(support::recorded_call(m->bus).calls, 1u);
  // The same native with the no-shadow flag: the native alone.
  record_entry.no_shadow = true;
  EXPECT_EQ(ext::call(*m, host, record_address, words, 2), kNativeResult);
  EXPECT_EQ(support::recorded_call(m->bus).calls, 1u);
  // The native ran once in each of the three calls, whether or not a shadow followed it.
  EXPECT_EQ(native_calls, 3);
}

TEST_F(Call, BothComparisonModesPutBackTheHookMarkTheyFound) {
  struct Case {
    const char* name;
    bool shadow, marked;
  };
  const Case cases[] = {
      {"shadow, marked", true, true},
      {"shadow, unmarked", true, false},
      {"check, marked", false, true},
      {"check, unmarked", false, false},
  };
  const NativeArg words[1] = {NativeArg::word(1)};
  for (const Case& c : cases) {
    SetUp();
    record_entry = {NativeKind::Handler, &test_native, {}, "Test_GetValue", false};
    m->shadow = c.shadow;
    // Without the shadow, check mode is chosen by naming this address as the native under check.
    if (!c.shadow) m->native_under_check = record_address;
    if (c.marked) ram::set_hook(m->bus, record_address);
    // The total instruction units: whole ticks scaled by INSTRUCTIONS_PER_TICK plus the leftover
    // units.
    const std::uint64_t units = m->ticks * runtime::INSTRUCTIONS_PER_TICK + m->instruction_remainder;
    EXPECT_EQ(ext::call(*m, host, record_address, words, 1), kNativeResult) << c.name;
    // The hook mark afterwards matches what was found, whether set or clear, in both modes.
    EXPECT_EQ(ram::hook_marked(m->bus, record_address), c.marked) << c.name;
    // The game's routine ran (its effects stay under the shadow, its time is put back by the check).
    EXPECT_EQ(support::recorded_call(m->bus).calls, c.shadow ? 1u : 0u) << c.name;
    const std::uint64_t after = m->ticks * runtime::INSTRUCTIONS_PER_TICK + m->instruction_remainder;
    // The shadow keeps the game run's cost on top of the native's 850 units, while the check takes
    // it back and leaves exactly 850.
    if (c.shadow)
      EXPECT_GT(after - units, 850u) << c.name;
    else
      EXPECT_EQ(after - units, 850u) << c.name;
    TearDown();
  }
}

TEST_F(Call, TheNativeCheckUndoesTheGameRunAndKeepsTheNativesEffects) {
  record_entry = {NativeKind::Handler, &test_native, {}, "Test_Native", false};
  m->native_under_check = record_address;
  ram::set_hook(m->bus, record_address);
  const std::uint64_t ticks = m->ticks;
  const NativeArg words[1] = {NativeArg::word(1)};
  // native_depth is set directly to stand for natives already in progress; at each depth the
  // native's write and the hook mark stay, and no game call is left recorded.
  for (const std::uint32_t depth : {0u, 1u, 2u}) {
    m->native_depth = depth;
    EXPECT_EQ(ext::call(*m, host, record_address, words, 1), kNativeResult) << depth;
    EXPECT_EQ(support::recorded_call(m->bus).calls, 0u) << depth;  // the game's run is undone
    EXPECT_EQ(ram::read(m->bus, kNativeWrites, 4), 0x77u) << depth;
    EXPECT_TRUE(ram::hook_marked(m->bus, record_address)) << depth;
  }
  EXPECT_EQ(m->ticks, ticks + 30);  // three charges of 850 units
  EXPECT_EQ(native_calls, 3);
}

// Changes, from inside the game's run of a checked routine, all that the check puts back beside
// guest memory.
std::uint32_t disturbing_native(Machine& m, ext::Host&, ext::NativeArgs, std::uint32_t) {
  m.backup[0] = 0x11;
  m.backup_dirty = true;
  m.bus.card_stream = {1, 2, 3};
  m.bus.card_position = 2;
  m.messages.push_back("from the game's run");
  m.notices.push_back("notice from the game's run");
  m.loaded_overlays.push_back({9, 0x02100000, 0x02100100});
  return 0;
}

// ArmCall is checked with test_native; the game's run of ArmCall then reaches RecordArgs, whose
// no-shadow native disturbs the machine.
TEST_F(Call, TheNativeCheckPutsBackTheMachineStateTheGameRunChanged) {
  // The checked routine is ArmCall; it calls RecordArgs, whose native disturbs the machine.
  const std::uint32_t checked = kit.routine(Routine::ArmCall);
  other_address = checked;
  other_entry = {NativeKind::Handler, &test_native, {}, "Test_Native", false};
  record_entry = {NativeKind::Handler, &disturbing_native, {}, "Test_Disturbing", true};
  // The mark makes the game's run stop at RecordArgs and go to disturbing_native.
  ram::set_hook(m->bus, record_address);
  // Known values set beforehand, so the checks below can tell whether they were restored.
  m->backup[0] = 0x42;
  m->bus.card_stream = {7};
  m->bus.card_position = 1;
  m->messages = {"earlier"};
  m->loaded_overlays = {{3, 0x02180000, 0x02181000}};
  const NativeArg args[1] = {NativeArg::word(record_address)};

  m->native_under_check = checked;
  EXPECT_EQ(ext::call(*m, host, checked, args, 1), kNativeResult);
  EXPECT_EQ(m->backup[0], 0x42);
  EXPECT_FALSE(m->backup_dirty);
  EXPECT_EQ(m->bus.card_stream, util::Bytes{7});
  EXPECT_EQ(m->bus.card_position, 1u);
  EXPECT_EQ(m->messages, std::vector<std::string>{"earlier"});
  EXPECT_TRUE(m->notices.empty());
  EXPECT_EQ(m->loaded_overlays, (std::vector<runtime::LoadedOverlay>{{3, 0x02180000, 0x02181000}}));
  // Only the checked native counts here; disturbing_native does not touch native_calls.
  EXPECT_EQ(native_calls, 1);

  // The game's run does reach the disturbing native: interpreted on its own, its changes stay.
  m->native_under_check.reset();
  interp::call_guest(*m, host, checked, args, 1);
  EXPECT_EQ(m->backup[0], 0x11);
  EXPECT_TRUE(m->backup_dirty);
  EXPECT_EQ(m->bus.card_position, 2u);
  EXPECT_EQ(m->messages.size(), 2u);
  EXPECT_EQ(m->notices.size(), 1u);
  EXPECT_EQ(m->loaded_overlays.size(), 2u);
}

// Under the check, the messages produced by the game's run of ArmUndefined are removed; run
// plainly through an unbuilt handler, that run returns 0 and leaves one message.
TEST_F(Call, TheNativeCheckPutsBackTheMessagesOfTheGameRun) {
  record_address = kit.routine(Routine::ArmUndefined);
  record_entry = {NativeKind::Handler, &test_native, {}, "Test_Native", false};
  m->native_under_check = record_address;
  EXPECT_EQ(ext::call(*m, host, record_address, {}, 0), kNativeResult);
  EXPECT_TRUE(m->messages.empty());
  m->native_under_check.reset();
  // Reset so that a depth left over from the checked call cannot affect the plain call.
  m->native_depth = 0;
  record_entry = {NativeKind::Handler, nullptr, {}, "Test_NotBuilt", false};
  EXPECT_EQ(ext::call(*m, host, record_address, {}, 0), 0u);
  EXPECT_EQ(m->messages.size(), 1u);
}

// Joins the words as lowercase hex without a prefix, separated by commas and wrapped in brackets:
// {0x1a, 2} gives "[1a, 2]".
std::string hex_words(std::span<const std::uint32_t> words) {
  std::string out;
  for (const std::uint32_t w : words) out += fmt::format("{}{:x}", out.empty() ? "" : ", ", w);
  return "[" + out + "]";
}

// A line is printed only when TD_SHADOW is "verbose", the two results differ and no interrupt ran
// during the game's run.
TEST_F(Call, TheShadowReportsADifferenceOnlyWhenVerboseAndNoInterruptRan) {
  struct Case {
    const char* name;
    std::optional<std::string> shadow;
    std::uint32_t game_result;
    bool interrupt_in_game_run, line;
  };
  const Case cases[] = {
      {"verbose, results differ", "verbose", kGameResult, false, true},
      {"verbose, results agree", "verbose", kNativeResult, false, false},
      {"other value, results differ", "1", kGameResult, false, false},
      {"verbose, an interrupt during the game's run", "verbose", kGameResult, true, false},
  };
  for (const Case& c : cases) {
    SetUp();
    const support::EnvVar env("TD_SHADOW", c.shadow);
    // Changes what the game's RecordArgs returns, so that it either matches or differs from
    // kNativeResult.
    ram::write(m->bus, support::kRecordResult, c.game_result, 4);
    // The stack words the hooked native is handed: those the routine sees when interpreted plainly.
    record_entry = {};
    // This plain run captures the registers and stack words that the expected line prints as args.
    call_from_guest();
    const support::RecordedCall plain = support::recorded_call(m->bus);
    record_entry = {NativeKind::Handler, &test_native, {}, "Test_GetValue", false};
    m->shadow = true;
    ram::set_hook(m->bus, record_address);
    put_interrupt_controls(c.interrupt_in_game_run);
    // The native raises interrupt 0 with it enabled, so the interrupt is taken during the game's
    // run that the shadow performs afterwards.
    native_requests_irq = c.interrupt_in_game_run;
    testing::internal::CaptureStderr();
    EXPECT_EQ(call_from_guest(), kNativeResult) << c.name;
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(support::recorded_call(m->bus).calls, plain.calls + 1) << c.name;  // the game's routine ran
    EXPECT_EQ(m->interrupts_raised, c.interrupt_in_game_run ? 1u : 0u) << c.name;
    // The args in the line are the register words followed by the stack words.
    std::vector<std::uint32_t> args(plain.registers.begin(), plain.registers.end());
    args.insert(args.end(), plain.stack.begin(), plain.stack.end());
    // The chain lists the caller, ArmCall.
    const std::uint32_t chain[1] = {kit.routine(Routine::ArmCall)};
    const std::string line = fmt::format("shadow Test_GetValue {:#x}: native {:#x} game {:#x}; args {}; chain {}\n",
                                         record_address, kNativeResult, c.game_result, hex_words(args),
                                         hex_words(chain));
    EXPECT_EQ(printed, c.line ? line : "") << c.name;
    TearDown();
  }
}

// From the cases: TD_CHECK_LOG only needs to be set, even to an empty string; at depth 2 no check
// is made; an interrupt during the game's run suppresses the line.
TEST_F(Call, TheNativeCheckReportsBothCostsWhenAskedAndNoInterruptRan) {
  struct Case {
    const char* name;
    std::optional<std::string> log;
    std::uint32_t native_depth;
    bool interrupt_in_game_run, line;
  };
  const Case cases[] = {
      {"log set, top level", "", 0, false, true},
      {"log set, one native in progress", "1", 1, false, true},
      {"log set, two natives in progress: no check", "1", 2, false, false},
      {"log unset", {}, 0, false, false},
      {"log set, an interrupt during the game's run", "1", 0, true, false},
  };
  const NativeArg words[2] = {NativeArg::word(4), NativeArg::word(5)};
  for (const Case& c : cases) {
    SetUp();
    const support::EnvVar env("TD_CHECK_LOG", c.log);
    // What the game's routine costs on its own.
    record_entry = {};
    // Measured by interpreting the routine with no entry, giving the count that the check line
    // must report for the game.
    const std::uint64_t before = m->ticks * runtime::INSTRUCTIONS_PER_TICK + m->instruction_remainder;
    interp::call_guest(*m, host, record_address, words, 2);
    const std::uint64_t game_units = m->ticks * runtime::INSTRUCTIONS_PER_TICK + m->instruction_remainder - before;
    record_entry = {NativeKind::Handler, &test_native, {}, "Test_Native", false};
    m->native_under_check = record_address;
    m->native_depth = c.native_depth;
    put_interrupt_controls(c.interrupt_in_game_run);
    // Already pending when the game's run starts, so the interrupt is raised inside that run.
    if (c.interrupt_in_game_run) m->bus.irq_request = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ext::call(*m, host, record_address, words, 2), kNativeResult) << c.name;
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::string line = fmt::format("check {:#x}: game {} instructions, native 850\n", record_address, game_units);
    EXPECT_EQ(printed, c.line ? line : "") << c.name;
    EXPECT_EQ(m->interrupts_raised, c.interrupt_in_game_run ? 1u : 0u) << c.name;
    // The native runs once in every case, including the case at depth 2 where no check is made.
    EXPECT_EQ(native_calls, 1) << c.name;
    TearDown();
  }
}

}  // namespace
