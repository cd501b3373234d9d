// The top-level run: the game's top state machine and its boot passes.
#include "flow/top.h"

#include <array>

#include "flow/dispatch.h"
#include "flow/guest_routines.h"
#include "flow/natives.h"

namespace flow {

namespace {

// What one step of the top state machine does to its state and what Top_Run returns.
struct Step {
  // Stay leaves the state alone. Goto sets a state. Advance calls advance. Return gives a value
  // and may set a state. End gives kNone.
  enum Kind { Stay, Goto, Advance, Return, End } kind = Stay;
  std::uint32_t value = 0;
  std::optional<std::uint32_t> state;
};
Step stay() { return {}; }
Step go(std::uint32_t s) { return {Step::Goto, 0, s}; }
Step advance_step() { return {Step::Advance, 0, {}}; }
Step give(std::uint32_t v, std::optional<std::uint32_t> s = {}) { return {Step::Return, v, s}; }
Step end() { return {Step::End, kNone, {}}; }

// Only Return yields a value other than 0 or kNone, and only End yields kNone, which Top_Run
// passes on.
std::uint32_t apply(FlowContext& ctx, const Step& step) {
  switch (step.kind) {
    case Step::Stay: return 0;
    case Step::Goto: set_state(ctx, *step.state); return 0;
    case Step::Advance: advance(ctx); return 0;
    case Step::Return:
      if (step.state) set_state(ctx, *step.state);
      return step.value;
    case Step::End: return kNone;
  }
  return 0;
}

// Address of the saved-screen area. Its first word is the value used for screen 0x11 requests, and
// offset 0x127C feeds result 10.
std::uint32_t saved_screen(FlowContext& ctx) { return call(ctx, g::Screen_GetSaved); }

// Request 0x11 with v, then on to the screens' state.
Step request_screens(FlowContext& ctx, std::uint32_t v) {
  // Moves to 0x28, where Screen_Run is run and its result routed through screen_result.
  request(ctx, 0, 0x11, v);
  return go(0x28);
}

// While Screen_Run returns kNone, no case matches and the top stays in 0x28. Result 15 jumps to
// the layout's state s6, which other_state handles.
Step screen_result(FlowContext& ctx, std::uint32_t v) {
  const auto& top = ctx.layout.top_words;
  switch (v) {
    case 0: call(ctx, g::UiScreen_InitializeDateFields, {0, kNone}); return go(0x32);
    case 1: return go(0x5A);
    case 2: return go(0x3C);
    case 3: return go(0x50);
    case 4:
      call(ctx, g::Display_ResetBgAndVram);
      call(ctx, g::SaveData_InitializeClockFields);
      request(ctx, 0, 0, kNone);
      return go(0x1F);
    case 5: {
      load_overlay(ctx, top[5]);
      call(ctx, g::Transform_SetContextEnabled, {0});
      const std::uint32_t c = call(ctx, g::MapArc_GetCurrentCharId);
      call(ctx, 0x0216F5E0, {c, 0});
      return go(0x64);
    }
    case 6: call(ctx, g::EventLogic_SelectEvent); return go(0x6E);
    case 7: return go(0x82);
    case 8: return go(0x8C);
    case 9: return go(0x96);
    case 10: {
      // Passes the word at offset 0x127C plus one; for example, 4 becomes 5, and kNone wraps to 0.
      const std::uint32_t w = read32(ctx, saved_screen(ctx) + 0x127C);
      call(ctx, g::UiScreen_InitializeDateFields, {1, w + 1});
      return go(0xA0);
    }
    case 11: return go(0xBE);
    case 12: {
      call(ctx, g::GfxRes_CallHookPtr);
      call(ctx, g::TaskList_InitGlobalWithFnPtr);
      const std::uint32_t m = call(ctx, g::MapArc_GetCurrentMode);
      // In map mode 0x14, the character comes from the slot table; otherwise it is the current
      // character id. The clock is then saved and the top moves to the clock step at 0xD2.
      const std::uint32_t c =
          run(ctx, m == 0x14 ? g::GameState_GetSlotTableValue_0210e1ac : g::MapArc_GetCurrentCharId);
      call(ctx, g::GameClock_SaveState, {c, 0});
      call(ctx, g::GameClock_ClearUpdateCallback);
      return go(0xD2);
    }
    case 13: return go(0xF0);
    case 14: return go(0xFA);
    case 15: return go(top[6]);
    default: return stay();
  }
}

// Scene_Run returns 0 while the scene is running, and the default case then stays in 0x5A. The
// cases follow end_scene's exit codes.
Step scene_result(FlowContext& ctx, std::uint32_t v) {
  switch (v) {
    case 1:
      call(ctx, g::Transform_SetContextEnabled, {0});
      call(ctx, g::UiScreen_InitializeDateFields, {4, kNone});
      return go(0xE6);
    case 2:
      call(ctx, g::Transform_SetContextEnabled, {0});
      // Cases 2, 6 and 7 set the state themselves before the clock hook and then return stay, so
      // apply changes nothing afterwards.
      rerequest_saved_screen(ctx);
      set_state(ctx, 0x28);
      clock_hook(ctx);
      return stay();
    case 3:
    case 4:
    case 8:
      call(ctx, g::Transform_SetContextEnabled, {0});
      // When second-word flag 0x10 is clear, the saved screen is requested again. When it is set,
      // both bytes and the flag are cleared and screen 4 is requested with value 2.
      if (call(ctx, g::GameFlags_Test, {0, 0x10}) == 0) {
        rerequest_saved_screen(ctx);
        clock_hook(ctx);
      } else {
        call(ctx, g::GameFlags_SetByte0x104, {0});
        call(ctx, g::GameFlags_SetByte0x105, {0});
        call(ctx, g::GameFlags_Assign, {0, 0x10, 0});
        request(ctx, 0, 4, 2);
      }
      return go(0x28);
    case 5:
      call(ctx, g::Transform_SetContextEnabled, {0});
      call(ctx, g::Overlay_LoadInit);
      return go(0xDC);
    case 6:
      set_state(ctx, 0x96);
      clock_hook(ctx);
      if (call(ctx, g::GameFlags_CallHookWithConst) != 0) call(ctx, g::GameFlags_Assign, {0, 0x20000, 1});
      return stay();
    case 7:
      set_state(ctx, ctx.layout.top_words[6]);
      clock_hook(ctx);
      return stay();
    default: return stay();
  }
}

// Stays in 0x6E while the event machine answers 0. Context 0, or 2 without flag 0x2000000, enters
// the scene; contexts 1 and 3 may start the clock step; 5 and 6 bump a nibble. Every path that
// does not return early resets the sprite fields, runs the clock hook and goes back to 0x28.
Step event_step(FlowContext& ctx) {
  const std::uint32_t scoped_bit = ctx.layout.top_words[8];
  if (call(ctx, g::EventLogic_RunEventStateMachine) == 0) return stay();
  call(ctx, g::Transform_UpdateInputContext);
  const std::uint32_t k = call(ctx, g::EventLogic_GetContextField);
  const auto event_flag = [&] { return call(ctx, g::GameFlags_Test, {0x100, 0}) != 0; };
  if (k == 0 || (k == 2 && call(ctx, g::GameFlags_Test, {0x2000000, 0}) == 0)) {
    if (event_flag()) {
      call(ctx, 0x0216E790);
      call(ctx, g::Sprite_ProcessAnimationFrame);
      const std::uint32_t c = call(ctx, g::StateSegment_UpdateStateDataPhi_dbf4c);
      call(ctx, g::MapArc_SetCurrentCharId, {c});
      call(ctx, g::MapArc_SetCurrentMode, {0x0E});
      const std::uint32_t f = call(ctx, g::SaveSlot_GetField1c);
      call(ctx, g::GameFlags_SetField0xc, {f});
      call(ctx, g::GameFlags_SetField0x0, {f});
      call(ctx, g::SaveSlot_SetField1c, {kNone});
      return go(0x5A);
    }
  } else if (k == 1 || k == 3) {
    if (event_flag() && call(ctx, g::SaveSlot_GetCombinedFlag_Ofs0x39ff_3a00_3a02) != 0 &&
        call(ctx, g::GameFlags_TestScopedBit, {scoped_bit}) == 0) {
      const std::uint32_t c = call(ctx, g::GameState_GetSlotTableValue_0210e1a0);
      // A slot-table value of 0 falls through to the common return to 0x28. The table is asked
      // again for the clock save.
      if (c != 0) {
        call(ctx, g::MapArc_SetCurrentCharId, {c});
        call(ctx, g::MapArc_SetCurrentMode, {0x14});
        call(ctx, g::GameFlags_SetField0x102, {1});
        call(ctx, g::GfxRes_CallHookPtr);
        call(ctx, g::TaskList_InitGlobalWithFnPtr);
        const std::uint32_t c2 = call(ctx, g::GameState_GetSlotTableValue_0210e1a0);
        call(ctx, g::GameClock_SaveState, {c2, 0});
        call(ctx, g::GameClock_ClearUpdateCallback);
        return go(0xD2);
      }
    }
  } else if (k == 5 || k == 6) {
    if (event_flag()) {
      const bool low = k == 5;
      const std::uint32_t n =
          call(ctx, low ? g::SaveSlot_GetLowNibble_Ofs0x67 : g::SaveSlot_GetHighNibble_Ofs0x67);
      // The incremented value is masked to a byte, so n = 0xFF passes 0.
      call(ctx, low ? g::SaveSlot_SetLowNibble_Ofs0x67 : g::SaveSlot_SetHighNibble_Ofs0x67, {(n + 1) & 0xFF});
    }
  }
  call(ctx, g::Sprite_SetField8, {4});
  call(ctx, g::Sprite_SetFieldc, {2});
  clock_hook(ctx);
  return go(0x28);
}

// Returns at once while ClearRtcCache answers nonzero, and the state stays 0xD2 for the next
// frame. Mode 0x14 with context state 1 runs a slot transition, fades to white and advances. Other
// cases go back to 0x28.
void clock_step(FlowContext& ctx) {
  const std::uint32_t scoped_base = ctx.layout.top_words[11];
  if (call(ctx, g::GameClock_ClearRtcCache) != 0) return;
  call(ctx, g::TaskList_ClearGlobalPtr);
  call(ctx, g::Transform_UpdateInputContext);
  const std::uint32_t m = call(ctx, g::MapArc_GetCurrentMode);
  if (m == 0x14 && call(ctx, g::Transform_GetContextStatePlusOne) == 1) {
    const std::uint32_t c = run(ctx, call(ctx, g::GameFlags_GetField0x102) != 0
                                         ? g::GameState_RequestSlotTransitionIfCond
                                         : g::GameState_RequestFlaggedSlotTransition);
    call(ctx, g::MapArc_SetCurrentCharId, {c});
    call(ctx, g::MapArc_SetCurrentMode, {0x14});
    call(ctx, g::ScreenFade_ToWhite, {1, 10});
    call(ctx, g::ScreenFade_ToWhite, {2, 10});
    call(ctx, g::UiFlow_ThunkTertiary, {0x1E});
    advance(ctx);
    call(ctx, g::Gfx_GetBgScreenSize, {1, 3});
    call(ctx, g::GameFlags_SetField0x102, {0});
  } else if (m == 0x14) {
    call(ctx, g::Sprite_SetField8, {4});
    call(ctx, g::Sprite_SetFieldc, {2});
    call(ctx, 0x0216E97C);
    call(ctx, g::GameFlags_SetScopedBit, {scoped_base, 0});
    call(ctx, g::MapArc_SetCurrentMode, {0});
    const std::uint32_t f = call(ctx, g::GameFlags_GetField0x102);
    // The bit index is scoped_base - 0x19, minus one more when field 0x102 is 0; for example, a
    // base of 0x40 gives 0x27 or 0x26. The field is read before it is zeroed below.
    call(ctx, g::GameFlags_SetScopedBit, {scoped_base - 0x19 - (f == 0 ? 1u : 0u), 1});
    set_state(ctx, 0x28);
    call(ctx, g::Gfx_GetBgScreenSize, {1, 3});
    call(ctx, g::GameFlags_SetField0x102, {0});
  } else {
    call(ctx, g::Sprite_SetField8, {4});
    call(ctx, g::Sprite_SetFieldc, {2});
    call(ctx, 0x0216E97C);
    set_state(ctx, 0x28);
  }
  clock_hook(ctx);
  call(ctx, g::BgLoad_CallHookPtr);
  call(ctx, g::Transform_SetContextEnabled, {0});
}

// A buffer of four words, each absent until the callee fills it.
using Quad = std::array<std::optional<std::uint32_t>, 4>;
ext::NativeArg word_or_zero(const std::optional<std::uint32_t>& w) {
  return w ? ext::NativeArg::word(*w) : ext::NativeArg::zero();
}

// The date words passed on to GameFlags_ComputeField0x104, then the last word.
void compute_field_104(FlowContext& ctx, const Quad& d, std::uint32_t last) {
  const std::array args{word_or_zero(d[0]), word_or_zero(d[1]), word_or_zero(d[2]), word_or_zero(d[3]),
                        ext::NativeArg::word(last)};
  call_args(ctx, g::GameFlags_ComputeField0x104, args);
}

// Each of the four date words stays absent unless GameClock_GetDate fills it.
Quad game_date(FlowContext& ctx) {
  Quad d{};
  const std::array args{ext::NativeArg::words(d)};
  call_args(ctx, g::GameClock_GetDate, args);
  return d;
}

// Whether the kept date K and today's date D are the same day; undecided when either lacks its first
// word. The fourth words are not compared.
std::optional<bool> same_day(const Quad& k, const Quad& d) {
  // For example, k = {3, 7, absent, 9} and d = {3, 7, absent, 2} give true, while a third word
  // present in only one of them gives false.
  if (!k[0] || !d[0]) return std::nullopt;
  if (*k[0] != *d[0]) return false;
  for (int i = 1; i <= 2; ++i)
    if (k[i].has_value() != d[i].has_value() || (k[i] && *k[i] != *d[i])) return false;
  return true;
}

// Zeroes Screen_GetSavedSize bytes of the saved area, which also resets the first word used by
// later re-requests. It then requests screen 0x11 with kNone.
void clear_saved_screen(FlowContext& ctx) {
  const std::uint32_t a = saved_screen(ctx);
  const std::uint32_t n = call(ctx, g::Screen_GetSavedSize);
  call(ctx, g::memset, {a, 0, n});
  request(ctx, 0, 0x11, kNone);
}

void new_day_step(FlowContext& ctx) {
  call(ctx, g::Schedule_UpdateDataPhi_d84c8);
  call(ctx, g::GameFlags_HandleTimeModeChange, {1, 0});
  call(ctx, g::Schedule_CacheCurrentSlot);
  clear_saved_screen(ctx);
  const Quad d = game_date(ctx);
  // A new day passes 1 as the last word; same_day_step passes 0.
  compute_field_104(ctx, d, 1);
  call(ctx, g::Schedule_UpdateTimeDataRho_d7f70, {0});
  call(ctx, g::RandEvent_InvokeCallbackData_d9fc8);
  call(ctx, g::Sprite_ClearContext);
  call(ctx, g::Sprite_SetField20, {0x1E});
  call(ctx, g::RandEvent_UpdateData_d9fd4, {0});
  call(ctx, g::RandEvent_UpdateData_d9ffc, {0});
  call(ctx, g::RandEvent_UpdateData_da024, {0});
  call(ctx, g::GameFlags_Assign, {0, 0x1000, 1});
}

void same_day_step(FlowContext& ctx) {
  call(ctx, g::GameFlags_HandleTimeModeChange, {0, 0});
  clear_saved_screen(ctx);
  Quad k{};
  const std::array kargs{ext::NativeArg::words(k), ext::NativeArg::word(0)};
  call_args(ctx, g::GameFlags_CopyVec4_Ofs0xb8_0xc8, kargs);
  const Quad d = game_date(ctx);
  // same_day's answer, which may be undecided, goes through ctx.guest.flag with a key naming both
  // routines. The resulting bool picks which of the two runs.
  const ext::FlagKey key{ext::FlagAlternative{true, g::Schedule_UpdateDataUpsilon_d83e0},
                         ext::FlagAlternative{false, g::Schedule_UpdateTimeDataRho_d7f70}};
  const bool same = ctx.guest.flag(same_day(k, d), key);
  call(ctx, same ? g::Schedule_UpdateDataUpsilon_d83e0 : g::Schedule_UpdateTimeDataRho_d7f70, {0});
  compute_field_104(ctx, d, 0);
  call(ctx, g::RandEvent_InvokeCallbackData_d9fc8);
  call(ctx, g::Sprite_ClearContext);
  call(ctx, g::Sprite_SetField20, {0x1E});
}

// The states the first table does not list, compared in order.
Step other_state(FlowContext& ctx, std::uint32_t s) {
  const auto& top = ctx.layout.top_words;
  const std::uint32_t s0 = top[0], s3 = top[3], s6 = top[6];
  // Checked before the layout states, so an s0, s3 or s6 falling in 4..9 or 0x21..0x27 would only
  // ever stay.
  if ((s >= 4 && s <= 9) || (s >= 0x21 && s <= 0x27)) return stay();
  if (s == s0) {
    request(ctx, 0, 0x0C, kNone);
    return advance_step();
  }
  // Waits for screen 0x0C to give any result other than kNone; the value itself is not used.
  if (s == s0 + 1) return run(ctx, g::Screen_Run) != kNone ? go(0x118) : stay();
  if (s == 0x118) {
    if (call(ctx, g::GameState_GetField0x7a) != 0) return advance_step();
    call(ctx, g::UiInput_Reset);
    set_state(ctx, 0x5B);
    write32(ctx, saved_screen(ctx), kNone);
    return stay();
  }
  // Flag 0x40000000 is 1 only around the clock synchronization. A zero answer requests screen 0x11
  // and goes to 0x28. Otherwise the clock hook runs and the state becomes 0x5B, which top_step
  // turns into the scene at 0x5A. A nonzero hook then writes 0x82 into the saved screen's first
  // word.
  if (s == s0 + 0xB) {
    call(ctx, g::GameFlags_Assign, {0x40000000, 0, 1});
    std::uint32_t n = 0x5B;
    if (call(ctx, g::GameFlags_RunClockSynchronization) == 0) {
      request(ctx, 0, 0x11, kNone);
      n = 0x28;
    } else {
      call(ctx, g::GameClock_CallHookWith1);
    }
    set_state(ctx, n);
    call(ctx, g::GameFlags_Assign, {0x40000000, 0, 0});
    if (call(ctx, g::GameFlags_CallHookWithConst) != 0) write32(ctx, saved_screen(ctx), 0x82);
    return stay();
  }
  if (s == s3) {
    call(ctx, g::Overlay_Load, {top[4]});
    call(ctx, g::Mod2049a04_CallThreeExtFuncs);
    // If the date scene's initialization answers 0, the top returns to s0 and unloads the overlay.
    // Otherwise it keeps the overlay and updates at s0 + 0x15.
    if (call(ctx, g::DateScene_Initialize) != 0) return go(s0 + 0x15);
    set_state(ctx, s0);
    call(ctx, g::Overlay_Unload, {top[4]});
    return stay();
  }
  if (s == s0 + 0x15) {
    if (call(ctx, g::DateScene_Update) == 0) return stay();
    call(ctx, g::Overlay_Unload, {top[4]});
    call(ctx, g::Overlay_Load, {top[2]});
    call(ctx, 0x0216A920);
    return go(0x124);
  }
  if (s == 0x124) {
    if (call(ctx, 0x0216A938) == 0) return stay();
    call(ctx, g::Overlay_Unload, {top[2]});
    return go(s0);
  }
  if (s == 0x12C) {
    // Stays until Schedule_ProcessStorage answers 0, then updates and frees the storage and sends
    // the top to 0x96.
    if (call(ctx, g::Schedule_ProcessStorage) == 0) {
      set_state(ctx, 0x96);
      call(ctx, g::Schedule_UpdateStorage);
      call(ctx, g::Schedule_FreeStorage);
      const std::uint32_t p = call(ctx, g::GameState_GetPtrForSlotOrDefault, {kNone});
      call(ctx, g::GameState_UpdateProgressUnlocks, {p + 0x3A20});
    }
    return stay();
  }
  // s6, s6 + 1 and s6 + 2 load an overlay, poll it until it answers nonzero, then drop it and
  // return to the saved screen at 0x28.
  if (s == s6) {
    load_overlay(ctx, top[12]);
    const std::uint32_t c = call(ctx, g::MapArc_GetCurrentCharId);
    call(ctx, 0x0216AA98, {c, 0});
    return go(s6 + 1);
  }
  if (s == s6 + 1) {
    const std::uint32_t r = call(ctx, 0x0216ACBC);
    if (r == 0) return stay();
    call(ctx, 0x0216ACE0, {r});
    return go(s6 + 2);
  }
  if (s == s6 + 2) {
    drop_overlay(ctx, top[12]);
    rerequest_saved_screen(ctx);
    call(ctx, g::Transform_SetContextEnabled, {0});
    return go(0x28);
  }
  return stay();
}

Step top_step(FlowContext& ctx, std::uint32_t s) {
  const auto& top = ctx.layout.top_words;
  switch (s) {
    case 0:
      call(ctx, g::Gfx_ApplyDefaultBanksAndInitVramMgrs);
      advance(ctx);
      call(ctx, g::Mod204af08_InitGameSystems);
      return advance_step();
    case 1: call(ctx, g::Mod204af08_InitGameSystems); return advance_step();
    // Top_BootOverlays returns 1 only once its final pass is done.
    case 2: return run(ctx, g::Top_BootOverlays) != 0 ? advance_step() : stay();
    case 3: return call(ctx, g::Transform_GetInputContextStatus) != 0 ? go(0x0A) : stay();
    case 0x0A: load_overlay(ctx, top[1]); return advance_step();
    case 0x0B: {
      const std::uint32_t r = call(ctx, 0x0216A9A8);
      // The test is signed, so r of 0 or with the top bit set (for example 0xFFFFFFFF) is returned
      // with the state unchanged. A positive r drops the overlay, goes to 0x1E and is still
      // returned.
      if (static_cast<std::int32_t>(r) < 1) return give(r);
      drop_overlay(ctx, top[1]);
      return give(r, 0x1E);
    }
    case 0x1E:
      call(ctx, g::Display_ResetBgAndVram);
      call(ctx, g::Sprite_ClearAnimation);
      request(ctx, 0, 0, kNone);
      return go(0x1F);
    case 0x1F: {
      const std::uint32_t v = run(ctx, g::SaveSelect_Run);
      // kNone goes back to 0x0A and 1 continues; any other value stays.
      if (v == kNone) return go(0x0A);
      if (v != 1) return stay();
      call(ctx, g::FlowState_InitSingleton);
      if (call(ctx, g::GameFlags_Test, {0x20000000, 0}) != 0) {
        call(ctx, g::GameFlags_Assign, {0x20000000, 0, 0});
        return go(0x118);
      }
      call(ctx, g::UiChoice_ResetPrimary);
      return advance_step();
    }
    case 0x20: {
      if (call(ctx, g::UiChoice_DispatchInput) == 0) return stay();
      call(ctx, g::UiChoice_ResetSecondary);
      call(ctx, g::Transform_UpdateInputContext);
      call(ctx, g::Overlay_Load, {top[2]});
      const std::uint32_t t = call(ctx, 0x0216AC5C);
      // A nonzero t picks s3. Otherwise a nonzero field 0x78 picks s0, and if that is also 0 the
      // state becomes 0x118.
      const std::uint32_t next = t != 0 ? top[3] : call(ctx, g::GameState_GetField0x78) != 0 ? top[0] : 0x118;
      set_state(ctx, next);
      call(ctx, g::Overlay_Unload, {top[2]});
      return stay();
    }
    case 0x28: return screen_result(ctx, run(ctx, g::Screen_Run));
    case 0x32: {
      const std::uint32_t r = call(ctx, g::UiScreen_RunStateMachine);
      return r == 1 || r == 2 ? request_screens(ctx, 10) : stay();
    }
    case 0x3C: {
      const std::uint32_t r = call(ctx, g::DebugMenu_Main);
      return r == 0 ? go(0x28) : r == 1 ? go(0x32) : stay();
    }
    case 0x50:
      load_overlay(ctx, top[7]);
      call(ctx, 0x0216F07C);
      return advance_step();
    case 0x51:
      if (call(ctx, 0x0216F110) != 0) return stay();
      call(ctx, 0x0216F0E4);
      drop_overlay(ctx, top[7]);
      return request_screens(ctx, 10);
    case 0x5A: return scene_result(ctx, run(ctx, g::Scene_Run));
    case 0x5B: return go(0x5A);
    case 0x64:
      if (call(ctx, 0x0216F858) == 0) return stay();
      drop_overlay(ctx, top[5]);
      rerequest_saved_screen(ctx);
      call(ctx, g::Transform_SetContextEnabled, {0});
      clock_hook(ctx);
      return go(0x28);
    case 0x6E: return event_step(ctx);
    case 0x82:
    case 0x8C:
      if (run(ctx, s == 0x82 ? g::Menu_RunOptionScreenState : g::Settings_RunScreenState) == 0) return stay();
      request(ctx, 0, 0x11, kNone);
      return go(0x28);
    case 0x96:
      call(ctx, g::GameFlags_Assign, {0x10000000, 0, 1});
      call(ctx, g::TextRes_FreeBuffer, {1});
      call(ctx, g::BgLoad_CallHookPtr);
      call(ctx, g::GfxRes_CallHookPtr);
      call(ctx, g::TextRes_ProcessInputText, {2});
      load_overlay(ctx, top[9]);
      call(ctx, 0x021708AC, {0});
      return advance_step();
    case 0x97: {
      const std::uint32_t r = call(ctx, 0x021709F8);
      if (r == 0) return stay();
      call(ctx, 0x021709A8, {r});
      drop_overlay(ctx, top[9]);
      call(ctx, g::Transform_UpdateInputContext);
      call(ctx, g::TextRes_FreeBuffer, {2});
      call(ctx, g::BgLoad_CallHookPtr);
      call(ctx, g::GfxRes_CallHookPtr);
      call(ctx, g::TextRes_ProcessInputText, {1});
      call(ctx, g::GameFlags_Assign, {0x10000000, 0, 0});
      call(ctx, g::GameFlags_ClearSequenceState);
      request(ctx, 0, 0x11, 0x64);
      call(ctx, g::Transform_SetContextEnabled, {0});
      // Both the cleanup above and the screen 0x11 request run for any nonzero r. Then 1 goes to
      // 0x28, 2 fades, loads storage and waits at 0x12C, and any other value stays.
      if (r == 1) return go(0x28);
      if (r != 2) return stay();
      call(ctx, g::ScreenFade_ToClear, {1, 1, 0});
      call(ctx, g::ScreenFade_ToClear, {2, 1, 0});
      call(ctx, g::Schedule_AllocateStorage);
      const std::uint32_t a = call(ctx, g::GameState_GetField0x98);
      // The second read of field 0x98 is dropped.
      call(ctx, g::GameState_GetField0x98);
      const std::uint32_t b = call(ctx, g::SaveSlot_CallStateHook);
      call(ctx, g::Schedule_LoadStorage, {1, a, b});
      return go(0x12C);
    }
    case 0xA0: {
      const std::uint32_t r = call(ctx, g::UiScreen_RunStateMachine);
      return r == 1 ? request_screens(ctx, 0x28) : r == 2 ? request_screens(ctx, 0x32) : stay();
    }
    case 0xBE: load_overlay(ctx, top[10]); return advance_step();
    case 0xBF:
      if (call(ctx, 0x0216A920) == 0) return stay();
      drop_overlay(ctx, top[10]);
      call(ctx, g::SaveData_InitializeClockFields);
      return go(0x1E);
    // clock_step sets the state itself where needed; stay keeps apply from changing it again.
    case 0xD2: clock_step(ctx); return stay();
    case 0xD3: {
      if (!no_fade_active(ctx)) return stay();
      write32(ctx, saved_screen(ctx), kNone);
      call(ctx, 0x0216E790);
      call(ctx, g::Sprite_ProcessAnimationFrame);
      call(ctx, g::GameClock_CallHookWith1);
      return go(0x5A);
    }
    case 0xDC:
      if (call(ctx, g::Overlay_UpdateInitState) == 0) return stay();
      call(ctx, g::Overlay_UnloadCleanup);
      call(ctx, g::GameFlags_Assign, {0x1000000, 0, 1});
      call(ctx, g::SaveData_InitializeClockFields);
      return go(0x1F);
    case 0xE6: {
      const std::uint32_t r = call(ctx, g::UiScreen_RunStateMachine);
      if (r != 1 && r != 2) return stay();
      call(ctx, g::Script_WriteVariable, {0x26, r != 1 ? 1u : 0u});
      return go(0x5A);
    }
    case 0xF0: new_day_step(ctx); return go(0x28);
    case 0xFA: same_day_step(ctx); return go(0x28);
    // End makes Top_Run return kNone after the every-frame routines.
    case 0x104: call(ctx, g::Mod204af08_ShutdownGameSystems); return end();
    default: return other_state(ctx, s);
  }
}

// The routines the game runs every frame after its top step, whatever the step did.
constexpr std::array kEveryFrame{g::GameClock_LoadState,      g::SceneRoute_ProcessClockTransition,
                                 g::Transform_UpdateFrame,     g::GameFlags_AdvanceCalendarEvents,
                                 g::MapCtl_UpdateTouchSelection, g::SprFx_SelectDataMu_d2c38};

}  // namespace

void request(FlowContext& ctx, std::uint32_t kind, std::uint32_t id, std::uint32_t value) {
  run(ctx, g::Screen_Request, {kind, id, value});
}

// Requests screen 0x11 with the saved screen's first word as its value.
void rerequest_saved_screen(FlowContext& ctx) {
  const std::uint32_t w = read32(ctx, saved_screen(ctx));
  request(ctx, 0, 0x11, w);
}

// Calls the hook with 0 only when field 0x78 is nonzero.
void clock_hook(FlowContext& ctx) {
  if (call(ctx, g::GameState_GetField0x78) != 0) call(ctx, g::GameClock_CallHookWith0);
}

Result Top_Run(FlowContext& ctx, ext::NativeArgs, std::uint32_t) {
  inc_depth(ctx);
  const std::uint32_t s = state(ctx);
  const std::uint32_t value = apply(ctx, top_step(ctx, s));
  // Each routine runs after every step, in array order, including the step that ends the run.
  for (std::uint32_t address : kEveryFrame) call(ctx, address);
  dec_depth(ctx);
  return value;
}

// The counter pass runs for counter values 0, 1 and 2, three passes in all, before the final pass.
// kPassDone is polled in states 2, 4 and 6. State 6 returns 1 on each call once done, without
// changing the state.
Result Top_BootOverlays(FlowContext& ctx, ext::NativeArgs, std::uint32_t) {
  const std::uint32_t counter = ctx.layout.top_words[13];
  const std::uint32_t overlay = ctx.layout.top_words[14];
  constexpr std::uint32_t kPassDone = 0x02161528;
  inc_depth(ctx);
  std::uint32_t result = 0;
  switch (state(ctx)) {
    case 0: write32(ctx, counter, 0); advance(ctx); break;
    case 1: call(ctx, g::Overlay_Load, {overlay}); call(ctx, 0x02161674); advance(ctx); break;
    case 2:
      if (call(ctx, kPassDone) != 0) advance(ctx);
      break;
    case 3: call(ctx, 0x0216168C, {read32(ctx, counter)}); advance(ctx); break;
    case 4:
      if (call(ctx, kPassDone) == 0) break;
      // After a pass with counter n, a value of 2 or more moves on; otherwise the counter goes to
      // n + 1 and state 3 runs the pass again.
      if (const std::uint32_t n = read32(ctx, counter); n > 1) {
        advance(ctx);
      } else {
        write32(ctx, counter, n + 1);
        set_state(ctx, 3);
      }
      break;
    case 5: call(ctx, 0x021616A8); advance(ctx); break;
    case 6:
      if (call(ctx, kPassDone) != 0) {
        call(ctx, g::Overlay_Unload, {overlay});
        call(ctx, g::SaveData_InvokeCallbackWithField1ec);
        result = 1;
      }
      break;
    default: break;
  }
  dec_depth(ctx);
  return result;
}

}  // namespace flow
