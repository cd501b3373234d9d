/*
 * Tests the natives that stand in for the game's main-state stack, its game-state accessors and
 * its screen fades. SetUp plants literal-pool words so that guest code reads and writes test-owned
 * RAM, then boots a kit machine and scripts the intercepted routines. Tests drive each entry
 * address through ext::call, or through the native functions directly, and read the results back
 * from the bus. ScreenFade adds the fade record, whose two halves sit at kFade and kFade + 20, and
 * plants its literals before the base SetUp boots.
 */
#include "natives/game/main_state.h"

#include <gtest/gtest.h>

#include "core/ext/call.h"
#include "natives/game/screen_fade.h"
#include "support/guest_script.h"
#include "support/test_folder.h"

namespace {

constexpr std::uint32_t kDepth = 0x02301000;
constexpr std::uint32_t kStates = 0x02301040;  // room below for a depth of -1
// Per-level record: slot words sit at +8 + 4k and end-task words at +0x44 + 4k, for levels k from
// -1 upward.
constexpr std::uint32_t kRecord = 0x02301100;
constexpr std::uint32_t kGameState = 0x02302000;  // the game-state record
constexpr std::uint32_t kGameStatePointer = 0x02302800;
constexpr std::uint32_t kPointerBlock = 0x02303000;
constexpr std::uint32_t kPointerRoutine = 0x02060000;

// This list is also the filter passed to guest_script::calls, so only calls to these two addresses
// show up in the log.
std::vector<std::uint32_t> routines() { return {natives::kEndTask, kPointerRoutine}; }

class MainState : public testing::Test {
 protected:
  void SetUp() override {
    // Every kit.plant has to come before kit.boot, which builds the machine from the planted
    // words; ScreenFade keeps this order by planting before it calls this SetUp.
    guest_script::plant(kit, routines());
    // Each of these literals holds the depth address, so every routine that reads one of them
    // shares the single depth word.
    for (const std::uint32_t literal : {0x0203DBB8u, 0x0203DBD0u, 0x0203DBE8u, 0x0203DC4Cu}) kit.plant(literal, kDepth);
    for (const std::uint32_t literal : {0x0203DBECu, 0x0203DC50u}) kit.plant(literal, kStates);
    kit.plant(0x0203DC54, kRecord);
    kit.plant(0x02063524, kPointerBlock);
    // GameStateAccessors expects the call logged at kPointerRoutine itself, so the Thumb bit does
    // not show in the recorded address.
    kit.plant(0x02063528, kPointerRoutine | 1);  // the game keeps it with the Thumb bit
    for (const std::uint32_t literal : {0x020639F0u, 0x02063A90u, 0x02063CD4u, 0x020920F4u})
      kit.plant(literal, kGameStatePointer);
    machine = kit.boot(folder.path());
    // Scripting with no answers also starts a fresh call log, and the looped test relies on that
    // to see only the tasks its own iteration ended.
    guest_script::script(machine->bus, {});
  }
  std::uint32_t call(std::uint32_t address, std::vector<std::uint32_t> words) {
    std::vector<ext::NativeArg> args;
    for (const std::uint32_t w : words) args.push_back(ext::NativeArg::word(w));
    // The argument count follows the list, so a shorter list tests how an entry behaves when an
    // argument is missing.
    return ext::call(*machine, host, address, args, static_cast<std::uint32_t>(args.size()));
  }
  std::uint32_t word(std::uint32_t a) { return ram::read32(machine->bus, a); }
  void put(std::uint32_t a, std::uint32_t v) { ram::write32(machine->bus, a, v); }
  // Every slot word (levels -1 to 13) and end-task word (-1 to 14) non-zero, end task k = 0x101 + k.
  // Level 14 has no slot word of its own: its place is level -1's end task.
  void fill_levels() {
    // With k = -1 the slot word lands at kRecord + 4; level 14's end task at kRecord + 0x7C gets
    // 0x10F.
    for (std::int32_t k = -1; k < 14; ++k) put(kRecord + 8 + 4 * k, 0xEEEE);
    for (std::int32_t k = -1; k < 15; ++k) put(kRecord + 0x44 + 4 * k, 0x100 + static_cast<std::uint32_t>(k + 1));
  }
  std::vector<std::uint32_t> ended_tasks() {
    std::vector<std::uint32_t> out;
    // Keeps r0 of each kEndTask call, in the order the calls were made.
    for (const auto& c : guest_script::calls(machine->bus, routines()))
      if (c.address == natives::kEndTask) out.push_back(c.r0);
    return out;
  }

  support::GuestKit kit;
  support::TestFolder folder;
  std::unique_ptr<runtime::Machine> machine;
  ext::NoHost host;
};

TEST_F(MainState, SettingAStateResetsTheDeeperLevels) {
  struct Case {
    std::uint32_t depth;
    std::int32_t first_reset;  // -2: none
  };
  // Depths compare as signed, so 0xFFFFFFFF and 0x80000000 are negative and reset from level -1,
  // while any depth of 14 or more resets nothing.
  for (const Case c : {Case{0, 0}, Case{13, 13}, Case{14, -2}, Case{0x7FFFFFFF, -2}, Case{0xFFFFFFFF, -1},
                       Case{0x80000000, -1}}) {
    SCOPED_TRACE(c.depth);
    guest_script::script(machine->bus, {});
    fill_levels();
    put(kDepth, c.depth);
    call(0x0203DBF0, {0x42});  // Main_SetState
    // The address wraps in 32 bits, so 0x7FFFFFFF and 0xFFFFFFFF both land on kStates - 4, and
    // 0x80000000 lands on kStates itself.
    EXPECT_EQ(word(kStates + 4 * c.depth), 0x42u);
    std::vector<std::uint32_t> expected;
    for (std::int32_t k = -1; k < 15; ++k) {
      // Level 14 has only an end-task word, so it is never cleared; the reset covers first_reset
      // through 13 inclusive.
      const bool reset = c.first_reset != -2 && k >= c.first_reset && k <= 13;
      if (k < 14) {
        EXPECT_EQ(word(kRecord + 8 + 4 * k), reset ? 0u : 0xEEEEu) << k;
      }
      EXPECT_EQ(word(kRecord + 0x44 + 4 * k), reset ? 0u : 0x100u + (k + 1)) << k;
      // Ended tasks are expected in ascending level order, each with the value it held before the
      // reset.
      if (reset) expected.push_back(0x100 + static_cast<std::uint32_t>(k + 1));
    }
    EXPECT_EQ(ended_tasks(), expected);
  }
}

TEST_F(MainState, ALevelWithoutATaskEndsNothing) {
  put(kDepth, 12);
  // Level 12's end-task word is zero, so only level 13's 0x77 reaches kEndTask; a zero word is
  // skipped rather than passed on.
  put(kRecord + 0x44 + 4 * 12, 0);
  put(kRecord + 0x44 + 4 * 13, 0x77);
  natives::set_main_state(*machine, host, 3);
  EXPECT_EQ(ended_tasks(), std::vector<std::uint32_t>{0x77});
}

TEST_F(MainState, DepthAccessors) {
  put(kDepth, 0);
  put(kStates - 4, 0xAB);
  call(0x0203DBBC, {});  // Main_DecStateDepth
  // Decrementing from 0 wraps to 0xFFFFFFFF, which the next call uses as index -1.
  EXPECT_EQ(word(kDepth), 0xFFFFFFFFu);
  EXPECT_EQ(call(0x0203DBD4, {}), 0xABu);  // Main_GetStateAtDepth reads the word below the stack
  EXPECT_EQ(natives::current_main_state(*machine), 0xABu);
  // Two calls take the depth from -1 to 1, so this entry adds one per call.
  call(0x0203DBA4, {});
  call(0x0203DBA4, {});
  EXPECT_EQ(word(kDepth), 1u);
  put(kStates + 4, 0xFFFFFFFF);
  call(0x0203DC58, {});  // Main_AdvanceStateSequence
  // The state word at depth 1 advances by one and wraps from 0xFFFFFFFF to 0.
  EXPECT_EQ(word(kStates + 4), 0u);
  put(kStates + 4, 9);
  call(0x0203DBF0, {});  // without an argument: state 0
  EXPECT_EQ(word(kStates + 4), 0u);
}

TEST_F(MainState, BootStateAlwaysGivesTheTopState) {
  EXPECT_EQ(natives::run_boot_state(*machine, host), natives::kTopState);
}

TEST_F(MainState, GameStateAccessors) {
  // Every accessor goes through the pointer word, so the record can sit anywhere.
  put(kGameStatePointer, kGameState);
  put(kGameState + 0x78, 0x11223344);
  put(kGameState + 0x98, 0xCAFEF00D);
  put(kGameState + 4, 0x600D);
  // 0x44 is the lowest byte of the little-endian word at +0x78.
  EXPECT_EQ(call(0x020639E0, {}), 0x44u);
  // 0x22 is the third byte of that same word, which is +0x7A.
  EXPECT_EQ(call(0x02063A80, {}), 0x22u);
  EXPECT_EQ(call(0x02063CC4, {}), 0xCAFEF00Du);
  EXPECT_EQ(call(0x020920E4, {}), 0x600Du);

  guest_script::script(machine->bus, {0x5150});
  EXPECT_EQ(call(0x02063514, {0x31}), 0x5150u);  // GameState_SetPointer: the routine's answer
  // The argument is stored at the block's second word, and the routine is then called with it.
  EXPECT_EQ(word(kPointerBlock + 4), 0x31u);
  const auto calls = guest_script::calls(machine->bus, routines());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (guest_script::Call{kPointerRoutine, 0x31}));
}

// ---- screen fades ----

constexpr std::uint32_t kFade = 0x02304000;
constexpr std::uint32_t kMainRegister = 0x0400006C;
constexpr std::uint32_t kSubRegister = 0x0400106C;

class ScreenFade : public MainState {
 protected:
  void SetUp() override {
    for (const auto& [literal, field] : std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>{
             {0x02045504, 0}, {0x02045244, 8}, {0x02045248, 0}, {0x0204524C, 4}, {0x02045298, 8},
             {0x0204529C, 0}, {0x020452A0, 4}, {0x02045304, 8}, {0x02045308, 0}, {0x0204530C, 4},
             {0x02045310, 12}, {0x02045314, 16}, {0x02045344, 8}})
      kit.plant(literal, kFade + field);
    kit.plant(0x02045500, kSubRegister);
    MainState::SetUp();
    // Both halves start in mode 3, the mode a finished fade settles in.
    for (const std::uint32_t half : {0u, 20u}) ram::write8(machine->bus, kFade + half + 8, 3);
  }
  std::int32_t value(std::uint32_t half) { return static_cast<std::int32_t>(word(kFade + half)); }
  std::uint32_t mode(std::uint32_t half) { return ram::read8(machine->bus, kFade + half + 8); }
  std::uint32_t reg(std::uint32_t address) { return ram::read16(machine->bus, address); }
};

TEST_F(ScreenFade, BrightnessRegister) {
  struct Case {
    std::int32_t value;
    std::uint16_t reg;
  };
  // Whole steps of 4096 of the magnitude go into the low bits, with 0x8000 for negative values and
  // 0x4000 for positive ones. For example, -6000 is one step, giving 0x8001, and -4095 is no step,
  // giving 0. INT32_MIN has 0x80000 steps, whose bits are lost when cut to 16 bits, leaving
  // 0x8000.
  for (const Case c : {Case{0, 0}, Case{-4095, 0}, Case{-6000, 0x8001}, Case{-0x10000, 0x8010}, Case{0x10000, 0x4010},
                       Case{4096, 0x4001}, Case{INT32_MIN, 0x8000}})
    EXPECT_EQ(natives::brightness_register(c.value), static_cast<std::uint16_t>(c.reg)) << c.value;
}

TEST_F(ScreenFade, ToBlackOverThreeFramesEndsInTheFourth) {
  call(0x020451F8, {1, 3});
  // The step is -65536 / 3, truncated toward zero to -21845.
  EXPECT_EQ(static_cast<std::int32_t>(word(kFade + 4)), -21845);
  for (int frame = 1; frame <= 3; ++frame) natives::update_screen_fade(*machine);
  // Three steps reach only -65535, so the mode is still 0 and the fade is not done.
  EXPECT_EQ(value(0), -65535);
  EXPECT_EQ(mode(0), 0u);
  natives::update_screen_fade(*machine);
  // The fourth update clamps the value to the target of -16.0 and returns the half to mode 3.
  EXPECT_EQ(value(0), -65536);
  EXPECT_EQ(mode(0), 3u);
  EXPECT_EQ(reg(kMainRegister), 0x8010u);
  EXPECT_EQ(call(0x02045318, {1}), 0u);
}

TEST_F(ScreenFade, FrameCountsBelowTwoMeanOneFrame) {
  for (const std::vector<std::uint32_t>& args :
       {std::vector<std::uint32_t>{1, 0}, {1, 1}, {1, 0xFFFFFFFF}, {1}}) {
    put(kFade, 0);
    call(0x02045250, args);  // to white
    EXPECT_EQ(word(kFade + 4), 0x10000u);
    natives::update_screen_fade(*machine);
    EXPECT_EQ(value(0), 0x10000);
    EXPECT_EQ(reg(kMainRegister), 0x4010u);
    EXPECT_EQ(mode(0), 3u);
  }
}

TEST_F(ScreenFade, ToClearWaitsOnTheSubScreen) {
  put(kFade + 20, static_cast<std::uint32_t>(-0x10000));
  ram::write16(machine->bus, kSubRegister, 0x8010);
  call(0x020452A4, {2, 1, 30});
  // An argument of 2 asks about the sub half, which is waiting, while 1 asks about the idle main
  // half.
  EXPECT_EQ(call(0x02045318, {2}), 1u);
  EXPECT_EQ(call(0x02045318, {1}), 0u);
  for (int frame = 1; frame < 30; ++frame) {
    natives::update_screen_fade(*machine);
    ram::write16(machine->bus, kSubRegister, 0x1234);  // no write while waiting
  }
  // After 29 updates the wait counter at +12 has reached 29, one short of the requested 30.
  EXPECT_EQ(word(kFade + 20 + 12), 29u);
  EXPECT_EQ(reg(kSubRegister), 0x1234u);
  natives::update_screen_fade(*machine);
  // Once the wait is over, a one-frame fade lands on 0 and writes the register.
  EXPECT_EQ(value(20), 0);
  EXPECT_EQ(mode(20), 3u);
  EXPECT_EQ(reg(kSubRegister), 0u);
}

TEST_F(ScreenFade, ToClearWithoutAWaitMovesAtOnce) {
  put(kFade, 0x10000);
  call(0x020452A4, {1, 2});
  natives::update_screen_fade(*machine);
  // Two frames from 0x10000 give a step of -0x8000, so after one frame the register holds 8
  // brightening steps.
  EXPECT_EQ(value(0), 0x8000);
  EXPECT_EQ(reg(kMainRegister), 0x4008u);
}

// Starting values far outside -16.0..+16.0 (the record is the game's memory) wrap in 32 bits as the
// game's own arithmetic does.
TEST_F(ScreenFade, ValuesAndStepsWrapInThirtyTwoBits) {
  struct Case {
    std::uint32_t native;
    std::int32_t start, step;
    std::vector<std::int32_t> values;  // after each frame
    std::uint16_t last_register;
  };
  const Case cases[] = {
      {0x020451F8, INT32_MAX, 0x7FFF0001, {-0x10000}, 0x8010},   // to black: the sum wraps onto -16.0
      {0x02045250, INT32_MIN, INT32_MIN + 0x10000, {0x10000}, 0x4010},
      {0x02045250, 0x7FFFFFF0, 0x10000 - 0x7FFFFFF0, {0x10000}, 0x4010},
      {0x020452A4, INT32_MIN, INT32_MIN, {0}, 0},  // to clear: the step is -2^31 again and wraps to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    put(kFade, static_cast<std::uint32_t>(c.start));
    // With one frame the step is the target minus the start, taken in 32 bits, and one update
    // lands exactly on the target.
    call(c.native, {1, 1});
    EXPECT_EQ(static_cast<std::int32_t>(word(kFade + 4)), c.step);
    for (const std::int32_t v : c.values) {
      natives::update_screen_fade(*machine);
      EXPECT_EQ(value(0), v);
    }
    EXPECT_EQ(mode(0), 3u);
    EXPECT_EQ(reg(kMainRegister), c.last_register);
  }
  // A step that overshoots past the largest value wraps negative and keeps fading to white.
  put(kFade, 0x7FFFFF00);
  ram::write8(machine->bus, kFade + 8, 1);
  put(kFade + 4, 0x200);
  natives::update_screen_fade(*machine);
  EXPECT_EQ(value(0), INT32_MIN + 0x100);
  // The wrapped value now lies far below the target, so the half stays in mode 1.
  EXPECT_EQ(mode(0), 1u);
  EXPECT_EQ(reg(kMainRegister), 0xFFFFu);  // darken by 0x7FFFF, cut to the register's 16 bits
  // The wait counter of mode 2 counts in 32 bits: at its largest it wraps to 0 and keeps waiting.
  ram::write8(machine->bus, kFade + 8, 2);
  put(kFade + 12, 0xFFFFFFFF);
  put(kFade + 16, 5);
  natives::update_screen_fade(*machine);
  EXPECT_EQ(word(kFade + 12), 0u);
  EXPECT_EQ(mode(0), 2u);
}

TEST_F(ScreenFade, IdleHalvesAreLeftAloneButModesAboveThreeCountAsActive) {
  ram::write8(machine->bus, kFade + 20 + 8, 4);
  put(kFade + 20, 0x10000);
  put(kFade + 24, 5);
  ram::write16(machine->bus, kSubRegister, 0x1111);
  natives::update_screen_fade(*machine);
  EXPECT_EQ(value(20), 0x10000);
  EXPECT_EQ(reg(kSubRegister), 0x1111u);
  // Argument 7 includes bit 2, which asks about the sub half; its mode of 4 counts as active even
  // though no update touched it.
  EXPECT_EQ(call(0x02045318, {7}), 1u);
}

}  // namespace
