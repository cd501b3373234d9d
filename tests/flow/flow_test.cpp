// The scene flow against a scripted guest: traces of the boot passes, the way from the title through
// the save selection to a wireless choice, a chain of screens, and the edge cases of each native.
#include <gtest/gtest.h>

#include <algorithm>

#include "flow/dispatch.h"
#include "flow/guest_routines.h"
#include "flow/natives.h"
#include "support/flow_fixture.h"

namespace {

namespace g = flow::g;
using support::call_event;
using support::GuestEvent;

// Calls to the given addresses only, in order.
std::vector<GuestEvent> only(const std::vector<GuestEvent>& events, std::initializer_list<std::uint32_t> addresses) {
  std::vector<GuestEvent> out;
  for (const auto& e : events)
    if (e.kind == GuestEvent::Call && std::find(addresses.begin(), addresses.end(), e.address) != addresses.end())
      out.push_back(e);
  return out;
}

class Flow : public testing::Test {
 protected:
  rom::FlowLayout layout = support::test_flow_layout();
  support::ScriptedGuest guest;
  flow::FlowContext ctx{layout, guest};

  // Main state 5 at depth 0, the run level clear, the top state machine at `top`.
  void top_state(std::uint32_t top) {
    guest.states[0] = 5;
    guest.states[2] = top;
  }
  std::uint32_t frame() { return flow::run_top(layout, guest); }
  std::uint32_t screen_field(std::uint32_t offset) { return guest.read(layout.screen_record + offset, 4); }
};

TEST_F(Flow, BootPassesRunThreeTimesThenTheTopMovesOn) {
  top_state(0);
  guest.fallback = [](std::uint32_t a) { return a == 0x02161528 ? 1u : 0u; };
  for (int i = 0; i < 40 && guest.states[2] != 3; ++i) EXPECT_EQ(frame(), 0u);
  EXPECT_EQ(guest.states[2], 3u);
  EXPECT_EQ(guest.depth, 0u);
  const std::uint32_t overlay = layout.top_words[14];
  EXPECT_EQ(only(guest.events, {0x0216168C}),
            (std::vector{call_event(0x0216168C, {0}), call_event(0x0216168C, {1}), call_event(0x0216168C, {2})}));
  EXPECT_EQ(only(guest.events, {g::Overlay_Load, g::Overlay_Unload, 0x02161674, 0x021616A8,
                                g::SaveData_InvokeCallbackWithField1ec}),
            (std::vector{call_event(g::Overlay_Load, {overlay}), call_event(0x02161674), call_event(0x021616A8),
                         call_event(g::Overlay_Unload, {overlay}), call_event(g::SaveData_InvokeCallbackWithField1ec)}));
  // State 0 advances inside its step and again as its result: state 1 never runs as a step.
  EXPECT_EQ(only(guest.events, {g::Gfx_ApplyDefaultBanksAndInitVramMgrs, g::Mod204af08_InitGameSystems}),
            (std::vector{call_event(g::Gfx_ApplyDefaultBanksAndInitVramMgrs), call_event(g::Mod204af08_InitGameSystems)}));
  EXPECT_EQ(guest.read(layout.top_words[13], 4), 2u);  // the pass counter
}

TEST_F(Flow, EveryTopFrameEndsWithTheSixFrameRoutines) {
  top_state(0x124);  // waits on its overlay routine, which answers 0
  frame();
  const std::vector<GuestEvent> calls = guest.calls();
  ASSERT_GE(calls.size(), 6u);
  const std::vector<GuestEvent> tail(calls.end() - 6, calls.end());
  EXPECT_EQ(tail, (std::vector{call_event(g::GameClock_LoadState), call_event(g::SceneRoute_ProcessClockTransition),
                               call_event(g::Transform_UpdateFrame), call_event(g::GameFlags_AdvanceCalendarEvents),
                               call_event(g::MapCtl_UpdateTouchSelection), call_event(g::SprFx_SelectDataMu_d2c38)}));
}

TEST_F(Flow, RunTopOnlyWhenTheRunLevelIsClear) {
  guest.states[1] = 4;
  guest.record_stack = true;
  EXPECT_EQ(frame(), 0u);
  EXPECT_EQ(guest.events, (std::vector{call_event(g::Main_IncStateDepth), call_event(g::Main_GetStateAtDepth),
                                       call_event(g::Main_DecStateDepth)}));
}

TEST_F(Flow, TitleResultSteersTheEnd) {
  struct Case {
    std::uint32_t title, run_top, state_after, leave_value;
  } cases[] = {
      {0, 0, 0x0B, 0},                    // stays
      {3, 0, 0x1E, 3},                    // on to the save selection, value handed back
      {0xFFFFFFFF, 2, 0x0B, 0xFFFFFFFF},  // ends the flow
      {0x80000000, 2, 0x0B, 0x80000000},
      {0x7FFFFFFF, 0, 0x1E, 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    guest = {};
    top_state(0x0B);
    guest.script(0x0216A9A8, {c.title});
    EXPECT_EQ(frame(), c.run_top);
    EXPECT_EQ(guest.states[2], c.state_after);
    const auto leave = std::find_if(guest.events.begin(), guest.events.end(), [](const GuestEvent& e) {
      return e.kind == GuestEvent::Leave && e.address == g::Top_Run;
    });
    ASSERT_NE(leave, guest.events.end());
    EXPECT_EQ(leave->args.back(), c.leave_value);
  }
}

TEST_F(Flow, TitleToSaveSelectionToAWirelessChoice) {
  top_state(0x0A);
  guest.script(0x0216A9A8, {3});
  guest.script(g::SaveSelect_Init, {1});
  guest.script(g::Screen_RunCurrent, {0, 4});
  guest.script(g::Screen_GetResult, {21});  // a menu choice that needs a second console
  for (int i = 0; i < 20 && guest.notices.empty(); ++i) ASSERT_EQ(frame(), 0u);
  ASSERT_EQ(guest.notices, (std::vector<std::string>{"SaveSelect state 0x1a4 (a wireless feature)"}));
  EXPECT_EQ(guest.states[2], 0x1Fu);  // the top still runs the save selection
  EXPECT_EQ(guest.states[3], 0u);     // which starts over
  EXPECT_EQ(screen_field(0x1C), 4u);  // and tells its screen why: code 4
  EXPECT_EQ(screen_field(0x00), 1u);  // a new screen is on its way
  // The title overlay came and went; the save selection's screen id 0 brought its overlay.
  EXPECT_EQ(only(guest.events, {g::Overlay_Load, g::GameHeap_LoadOverlayInfoAlt}).front(),
            call_event(g::Overlay_Load, {layout.top_words[1]}));
  EXPECT_EQ(guest.open_enters, 0u);
}

TEST_F(Flow, ScreenChainSwapsOverlaysAndReportsOnce) {
  layout.screen_dispcnt_mask = 0;  // nothing kept: the display controls show exactly what was set
  guest.script(g::Screen_RunCurrent, {0, 3, 4});
  guest.script(g::Screen_GetNext, {5});
  guest.script(g::Screen_GetResult, {0x42});
  flow::run(ctx, g::Screen_Request, {0, 3, 7});
  EXPECT_EQ(screen_field(0x1C), 7u);
  std::vector<std::uint32_t> results;
  std::vector<std::uint32_t> sub_after_build;
  for (int i = 0; i < 14; ++i) {
    const bool building = screen_field(0x00) == 1;
    results.push_back(flow::run(ctx, g::Screen_Run));
    if (building) sub_after_build.push_back(guest.read(g::kSubDispCnt, 4));
  }
  constexpr std::uint32_t N = 0xFFFFFFFF;
  // build, load, begin, run (0), run (3: next), next, build, load, begin, run (4: finish), result, idle
  EXPECT_EQ(results, (std::vector<std::uint32_t>{N, N, N, N, N, N, N, N, N, N, 0x42, N, N, N}));
  EXPECT_EQ(only(guest.events, {g::Overlay_Load, g::Overlay_Unload, g::GameHeap_LoadOverlayInfo}),
            (std::vector{call_event(g::Overlay_Load, {103}), call_event(g::Overlay_Unload, {N}),
                         call_event(g::GameHeap_LoadOverlayInfo, {203}), call_event(g::Overlay_Load, {105}),
                         call_event(g::Overlay_Unload, {N}), call_event(g::GameHeap_LoadOverlayInfo, {205})}));
  // Screen 3 shows 3D on both engines, screen 5 only on the main one.
  EXPECT_EQ(sub_after_build, (std::vector<std::uint32_t>{0x200010, 0x10}));
  // Finishing resets the main engine only; the sub engine keeps what screen 5 set.
  EXPECT_EQ(guest.read(g::kDispCnt, 4), 0x200010u);
  EXPECT_EQ(guest.read(g::kSubDispCnt, 4), 0x10u);
  EXPECT_EQ(screen_field(0x0C), N);
  EXPECT_EQ(screen_field(0x00), 0u);
}

TEST_F(Flow, ScreenRequestEdgeCases) {
  guest.write(layout.screen_record + 0x1C, 0x55, 4);
  const std::array zero_value{ext::NativeArg::word(0), ext::NativeArg::word(21), ext::NativeArg::zero()};
  flow::dispatch(ctx, g::Screen_Request, zero_value, 3);
  EXPECT_EQ(screen_field(0x1C), 0x55u);  // a Zero value leaves it
  EXPECT_EQ(screen_field(0x0C), 21u);
  EXPECT_EQ(screen_field(0x10), 0xFFFFFFFFu);
  EXPECT_TRUE(only(guest.events, {g::Overlay_Load}).empty());  // id 21 is never looked up

  guest = {};
  flow::run(ctx, g::Screen_Request, {3, 9, 9});
  EXPECT_EQ(screen_field(0x04), 3u);
  EXPECT_EQ(screen_field(0x00), 1u);
  EXPECT_EQ(screen_field(0x0C), 0u);
  for (std::uint32_t phase : {2u, 3u, 5u}) {
    flow::run(ctx, g::Screen_Run);
    EXPECT_EQ(screen_field(0x00), phase);
  }
  EXPECT_TRUE(only(guest.events, {g::Screen_ProcedureTable, g::Screen_Begin, g::GX_DispOn}).empty());

  // Kind 0 with id 0 skips the display power-on but still sets both display controls.
  guest = {};
  guest.write(g::kSubDispCnt, 0xFFFFFFFF, 4);
  flow::run(ctx, g::Screen_Request, {0, 0, 1});
  flow::run(ctx, g::Screen_Run);
  EXPECT_TRUE(only(guest.events, {g::GX_DispOn}).empty());
  EXPECT_EQ(guest.read(g::kSubDispCnt, 4), (0xFFFF1FFF & layout.screen_dispcnt_mask) | 0x10);
  EXPECT_EQ(guest.read(g::kDispCnt, 4), 0x10u);
}

// The build phase of a screen by id: both display controls from the table (nothing kept), with the
// id read after the routines of the power-on block, which may change it.
TEST_F(Flow, ScreenBuildSetsTheDisplayControlsOfTheIdItFinds) {
  layout.screen_dispcnt_mask = 0;
  constexpr std::uint32_t kBoth = 0x200010, kPlain = 0x10;
  struct Case {
    std::uint32_t id;
    std::uint32_t changed_by = 0;  // a routine that writes `changed_to` as the id when called
    std::uint32_t changed_to = 0;
    std::uint32_t main, sub;
  } cases[] = {
      {0, 0, 0, kPlain, kPlain},          {1, 0, 0, kBoth, kBoth},         {4, 0, 0, kBoth, kBoth},
      {5, 0, 0, kBoth, kPlain},           {6, 0, 0, kBoth, kBoth},         {9, 0, 0, kBoth, kBoth},
      {10, 0, 0, kPlain, kPlain},         {11, 0, 0, kBoth, kBoth},        {19, 0, 0, kBoth, kBoth},
      {20, 0, 0, kBoth, kBoth},           {21, 0, 0, kPlain, kPlain},      {22, 0, 0, kPlain, kPlain},
      {0x80000000, 0, 0, kPlain, kPlain}, {0xFFFFFFFF, 0, 0, kPlain, kPlain},
      {3, g::GX_DispOn, 10, kPlain, kPlain},
      {3, g::Ui_SetFlagsOfs4_0_1, 5, kBoth, kPlain},
      {10, g::Gfx_Apply2dOnlyBanksAndInitVramMgrs, 20, kBoth, kBoth},
      {3, g::Screen_Setup_02084ED4, 21, kPlain, kPlain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << std::hex << ", changed by " << c.changed_by);
    guest = {};
    guest.write(layout.screen_record + 0x04, 0, 4);
    guest.write(layout.screen_record + 0x0C, c.id, 4);
    guest.write(layout.screen_record, 1, 4);
    guest.fallback = [&](std::uint32_t a) {
      if (c.changed_by != 0 && a == c.changed_by) guest.write(layout.screen_record + 0x0C, c.changed_to, 4);
      return 0u;
    };
    EXPECT_EQ(flow::run(ctx, g::Screen_Run), 0xFFFFFFFFu);
    EXPECT_EQ(guest.read(g::kDispCnt, 4), c.main);
    EXPECT_EQ(guest.read(g::kSubDispCnt, 4) & ~0x10000u, c.sub);  // bit 16: the power-on block's
    EXPECT_EQ(screen_field(0x00), 2u);
  }
}

// The build phase clears the window layers of both engines: WINOUT and the sub engine's window word
// W (bits 0-5), WININ and W - 2 (bits 8-13), and nothing beside them.
TEST_F(Flow, ScreenBuildClearsBothEnginesWindows) {
  const std::uint32_t w = layout.screen_sub_window;
  for (const std::uint32_t a : {g::kWinIn - 2, g::kWinIn, g::kWinOut, g::kWinOut + 2, w - 4, w - 2, w, w + 2})
    guest.write(a, 0xFFFF, 2);
  flow::run(ctx, g::Screen_Request, {3, 0, 0});
  flow::run(ctx, g::Screen_Run);
  EXPECT_EQ(guest.read(g::kWinOut, 2), 0xFFC0u);
  EXPECT_EQ(guest.read(w, 2), 0xFFC0u);
  EXPECT_EQ(guest.read(g::kWinIn, 2), 0xC0FFu);
  EXPECT_EQ(guest.read(w - 2, 2), 0xC0FFu);
  for (const std::uint32_t a : {g::kWinIn - 2, g::kWinOut + 2, w - 4, w + 2})
    EXPECT_EQ(guest.read(a, 2), 0xFFFFu) << std::hex << a;
  EXPECT_EQ(only(guest.events, {g::G2x_SetBlendAlpha_}),
            (std::vector{call_event(g::G2x_SetBlendAlpha_, {g::kBlend, 0, 0, 0}),
                         call_event(g::G2x_SetBlendAlpha_, {w + 6, 0, 0, 0})}));
}

TEST_F(Flow, DispatchOutsideTheTableIsAPlainCall) {
  const std::array args{ext::NativeArg::word(7)};
  guest.script(0x02000100, {9});
  EXPECT_EQ(flow::dispatch(ctx, 0x02000100, args, 1), 9u);
  EXPECT_EQ(guest.events, (std::vector{call_event(0x02000100, {7})}));
  EXPECT_TRUE(guest.entered_names.empty());
}

TEST_F(Flow, SaveSelectionMenuTable) {
  struct Case {
    std::uint32_t result;
    std::optional<std::uint32_t> next;
  } cases[] = {{0, std::nullopt}, {1, 0x50},  {2, 0x64},  {6, 0xB4},  {9, std::nullopt}, {10, 0x118},
               {17, 0x64},        {18, 500},  {21, 0x1A4}, {22, 0x21C}, {23, std::nullopt}, {0xFFFFFFFF, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(flow::lookup_step_table(c.result), c.next) << c.result;
}

TEST_F(Flow, WirelessChoicesWaitForTheFadesAndLeaveWithTheirCode) {
  struct Case {
    std::uint32_t result, code;
    const char* notice;
  } cases[] = {{2, 6, "SaveSelect state 0x64 (a wireless feature)"},
               {17, 6, "SaveSelect state 0x64 (a wireless feature)"},
               {21, 4, "SaveSelect state 0x1a4 (a wireless feature)"},
               {15, 2, "SaveSelect state 0x17c (a wireless feature)"},
               {16, 2, "SaveSelect state 0x190 (a wireless feature)"},
               {18, 6, "SaveSelect state 0x1f4 (a wireless feature)"},
               {3, 2, "SaveSelect state 0x78 (a wireless feature)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    guest = {};
    guest.depth = 2;
    guest.states[3] = 0x28;
    guest.write(layout.screen_record, 7, 4);  // the screen finished with this result
    guest.write(layout.screen_record + 0x14, c.result, 4);
    flow::run(ctx, g::SaveSelect_Run);
    const bool faded = c.result != 6 && c.result != 7;
    EXPECT_EQ(only(guest.events, {g::ScreenFade_ToWhite}).size(), faded ? 2u : 0u);
    guest.script(g::ScreenFade_IsActive, {1, 0, 1});  // first main fades, then sub fades, then none
    for (int i = 0; i < 2; ++i) {
      flow::run(ctx, g::SaveSelect_Run);
      EXPECT_TRUE(guest.notices.empty());
    }
    flow::run(ctx, g::SaveSelect_Run);
    EXPECT_EQ(guest.notices, std::vector<std::string>{c.notice});
    EXPECT_EQ(screen_field(0x1C), c.code);
    EXPECT_EQ(guest.states[3], 0u);
  }
}

TEST_F(Flow, SaveSelectionEnds) {
  guest.depth = 2;
  guest.states[3] = 0x104;
  guest.script(g::ScreenFade_IsActive, {1});
  EXPECT_EQ(flow::run(ctx, g::SaveSelect_Run), 0u);
  EXPECT_EQ(flow::run(ctx, g::SaveSelect_Run), 0xFFFFFFFFu);
  EXPECT_EQ(guest.states[3], 0u);
  guest.states[3] = 0x140;
  EXPECT_EQ(flow::run(ctx, g::SaveSelect_Run), 1u);
  EXPECT_EQ(guest.states[3], 0u);
}

TEST_F(Flow, SceneLoopsReportOnceAndStartOver) {
  struct Case {
    std::uint32_t native, screen_result, result;
  } cases[] = {{g::SceneLoopA_Run, 1, 1}, {g::SceneLoopA_Run, 2, 2}, {g::SceneLoopB_Run, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen_result);
    guest = {};
    guest.depth = 3;
    guest.write(layout.loop_a_register, 9, 4);
    std::vector<std::uint32_t> results{flow::run(ctx, c.native)};  // requests its screen
    EXPECT_EQ(screen_field(0x0C), c.native == g::SceneLoopA_Run ? 1u : 2u);
    guest.write(layout.screen_record, 7, 4);  // which finishes at once
    guest.write(layout.screen_record + 0x14, c.screen_result, 4);
    for (int i = 0; i < 3; ++i) results.push_back(flow::run(ctx, c.native));
    // init, the screen's result, the fade wait, the report.
    EXPECT_EQ(results, (std::vector<std::uint32_t>{0, 0, 0, c.result}));
    EXPECT_EQ(guest.states[4], 0u);
  }
  // Loop B does not take a screen result of 2.
  guest = {};
  guest.depth = 3;
  guest.states[4] = 0x14;
  guest.write(layout.screen_record, 8, 4);
  guest.write(layout.screen_record + 0x18, 2, 4);
  flow::run(ctx, g::SceneLoopB_Run);
  EXPECT_EQ(guest.states[4], 0x14u);
}

TEST_F(Flow, SceneRunStartsEntersAndEnds) {
  guest.depth = 2;
  // State 0 runs the whole start in one call and ends at 0x14; then 0x16, which waits for the first fade.
  flow::run(ctx, g::Scene_Run);
  EXPECT_EQ(guest.states[3], 0x14u);
  EXPECT_EQ(guest.read(layout.scene_state_out, 4), 0x14u);
  flow::run(ctx, g::Scene_Run);
  EXPECT_EQ(guest.states[3], 0x16u);
  EXPECT_EQ(guest.read(layout.scene_state_out, 4), 0x16u);
  // A scene with the game-flow field at 0x0C ends with code 1 once no fade runs.
  guest.states[3] = 0x33;
  guest.script(g::ScreenFade_IsActive, {0, 1});
  EXPECT_EQ(flow::run(ctx, g::Scene_Run), 0u);
  guest.fallback = [](std::uint32_t a) { return a == g::GameFlow_GetStateField4 ? 0x0Cu : 0u; };
  guest.events.clear();
  EXPECT_EQ(flow::run(ctx, g::Scene_Run), 1u);
  EXPECT_TRUE(only(guest.events, {g::GameFlags_UpdateField0xa4}).empty());
  EXPECT_EQ(guest.read(layout.scene_state_out, 4), 0x33u);
}

// The map selection word keeps the event's top byte and H and takes only the low half of what the
// routine answers, in the full start (state 0) and the short one (state 10).
TEST_F(Flow, SceneStartTakesTheLowHalfOfTheReplacedSelection) {
  struct Case {
    std::uint32_t state, answer, word;
  } cases[] = {{0, 0x00010777, 0x01AA0777}, {0, 0xFFFFFFFF, 0x01AAFFFF},
               {10, 0x00010777, 0x01AA0777}, {10, 0xFFFFFFFF, 0x01AAFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << ", answer " << std::hex << c.answer);
    guest = {};
    guest.depth = 2;
    guest.states[3] = c.state;
    // A character with mode 0x10, whose first test does not give the compare value: the selection's
    // low half is replaced by the second answer.
    guest.script(g::MapArc_GetActiveCharIdAndMode, {7});
    guest.fill_buffers = [](std::uint32_t a, ext::NativeArgs args) {
      if (a == g::MapArc_GetActiveCharIdAndMode) args[1].buffer[0] = 0x10;
    };
    guest.script(g::Schedule_DispatchEventLoad, {0x01AA1234});
    guest.script(g::StateLogic_CalculateData_dd2e8, {0, c.answer});
    flow::run(ctx, g::Scene_Run);
    const auto selection = only(guest.events, {g::StateLogic_CalculateData_dd2e8, g::Mod2049a04_ApplyMapSelection});
    EXPECT_EQ(selection, (std::vector{call_event(g::StateLogic_CalculateData_dd2e8, {0x10, 0xFFFFFFAA}),
                                      call_event(g::StateLogic_CalculateData_dd2e8),
                                      call_event(g::Mod2049a04_ApplyMapSelection, {c.word, 0})}));
  }
}

TEST_F(Flow, SceneEndCodes) {
  // The hook's branch holds the time-of-day test: codes 3, 4 and 8 are kept whatever the clock says.
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> flags;  // GameFlags_Test(a, b) that answer 1
    std::uint32_t hook, period, mode, code;
  } cases[] = {
      {"plain", {}, 0, 1, 0, 2},
      {"hook, day period", {}, 1, 1, 0, 6},
      {"hook, period 5", {}, 1, 5, 0, 2},
      {"hook, period 0", {}, 1, 0, 0, 2},
      {"hook, day period, flag set", {{0, 1}}, 1, 1, 0, 2},
      {"code 4 keeps", {{0x100000, 0}}, 1, 1, 0, 4},
      {"code 8 keeps", {{0, 0x100}}, 1, 1, 0, 8},
      {"code 3 keeps", {{0x80000, 0}}, 1, 1, 0, 3},
      {"mode 0x0B gives 5", {}, 0, 1, 0x0B, 5},
      {"mode 0x0B with the hook", {}, 1, 1, 0x0B, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    guest = {};
    guest.depth = 2;
    guest.states[3] = 0x33;
    auto flags = c.flags;
    guest.fallback = [&, flags](std::uint32_t a) -> std::uint32_t {
      if (a == g::GameFlags_CallHookWithConst) return c.hook;
      if (a == g::GameClock_GetTimePeriod) return c.period;
      if (a == g::MapArc_GetCurrentMode) return c.mode;
      if (a == g::GameFlags_Test) {
        const auto& last = guest.events.back().args;
        return std::find(flags.begin(), flags.end(), std::pair{last[0], last[1]}) != flags.end() ? 1u : 0u;
      }
      return 0;
    };
    EXPECT_EQ(flow::run(ctx, g::Scene_Run), c.code);
  }
}

TEST_F(Flow, SameDayDecisionGoesThroughTheFlag) {
  struct Case {
    std::optional<std::uint32_t> k[4], d[4];
    std::optional<bool> decision;
  } cases[] = {
      {{1, 2, 3, 4}, {1, 2, 3, 9}, true},                          // the fourth words are not compared
      {{1, 2, 3, 4}, {1, 2, 4, 4}, false},
      {{1, std::nullopt, 3, 4}, {1, std::nullopt, 3, 4}, true},  // both absent counts as equal
      {{1, 2, 3, 4}, {1, std::nullopt, 3, 4}, false},
      {{std::nullopt, 2, 3, 4}, {1, 2, 3, 4}, std::nullopt},
  };
  for (const auto& c : cases) {
    guest = {};
    top_state(0xFA);
    guest.fill_buffers = [&](std::uint32_t a, ext::NativeArgs args) {
      if (a != g::GameFlags_CopyVec4_Ofs0xb8_0xc8 && a != g::GameClock_GetDate) return;
      const auto& src = a == g::GameClock_GetDate ? c.d : c.k;
      for (int i = 0; i < 4; ++i) args[0].buffer[i] = src[i];
    };
    frame();
    ASSERT_EQ(guest.flags.size(), 1u);
    EXPECT_EQ(guest.flags[0].first, c.decision);
    const bool upsilon = !only(guest.events, {g::Schedule_UpdateDataUpsilon_d83e0}).empty();
    EXPECT_EQ(upsilon, c.decision.value_or(false));
    EXPECT_EQ(guest.states[2], 0x28u);
  }
}

}  // namespace
