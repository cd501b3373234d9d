// The save selection: its screen, the sub-menus its choices lead to, the message screen shown when it
// cannot start, and the notice for the choices that need a second console.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "flow/guest_routines.h"
#include "flow/natives.h"
#include "flow/top.h"

namespace flow {

namespace {

// Screen result -> next state; 0 marks no entry. Index 0 is result 0.
constexpr std::array<std::uint16_t, 23> kMenuTable{
    0,   0x50,  0x64,  0x78,  0x8C,  0xA0,  0xB4,  0xC8,  0xDC,  0,     0x118, 0x12C,
    0x1B8, 0x1CC, 0x1E0, 0x17C, 0x190, 0x64, 0x1F4, 0x230, 0x208, 0x1A4, 0x21C};

// The states of the features that need a second console.
struct Range {
  std::uint32_t first, last;
  // Both bounds are inclusive: Range{0x51, 0x87} holds both 0x51 and 0x87.
  constexpr bool holds(std::uint32_t s) const { return s >= first && s <= last; }
};
// wireless_check consults these only for states that no case of save_step or other_save_state
// handles.
constexpr std::array kWirelessStates{Range{0x51, 0x87}, Range{0x17C, 0x1B7}, Range{0x1F4, 0x207}};

void fades_to_white(FlowContext& ctx) {
  // Both screens get the same arguments, screen 1 first.
  call(ctx, g::ScreenFade_ToWhite, {1, 0x1E});
  call(ctx, g::ScreenFade_ToWhite, {2, 0x1E});
}

// Rewrites only the sub register, keeping the bits inside the mask and or-ing in the layout's
// bits; display_restore does the same to kDispCnt as well.
void sub_display_restore(FlowContext& ctx) {
  const auto& l = ctx.layout;
  call(ctx, g::SaveSelect_Shutdown);
  call(ctx, g::Display_SetLcdScreenSwap, {2});
  const std::uint32_t reg = l.saveselect_sub_dispcnt;
  write32(ctx, reg, (read32(ctx, reg) & l.saveselect_dispcnt_mask) | l.saveselect_dispcnt_bits);
}

void display_restore(FlowContext& ctx) {
  const auto& l = ctx.layout;
  call(ctx, g::SaveSelect_Shutdown);
  call(ctx, g::Display_SetLcdScreenSwap, {2});
  write32(ctx, g::kDispCnt, (read32(ctx, g::kDispCnt) & l.saveselect_dispcnt_mask) | l.saveselect_dispcnt_bits);
  const std::uint32_t reg = l.saveselect_sub_dispcnt;
  write32(ctx, reg, (read32(ctx, reg) & l.saveselect_dispcnt_mask) | l.saveselect_dispcnt_bits);
}

// Back to the selection's start; the request's value tells its screen why.
void leave_with(FlowContext& ctx, std::uint32_t code) {
  // The state is set to 0 last, so the next run starts in save_step's case 0 with the request
  // already made.
  call(ctx, g::Display_ResetBgAndVram);
  request(ctx, 0, 0, code);
  set_state(ctx, 0);
}

void screen_transition(FlowContext& ctx, std::uint32_t id) {
  // The request carries kNone as its value. States 0xB5 and 0xC9 then poll Screen_Run until it
  // returns anything but kNone.
  sub_display_restore(ctx);
  request(ctx, 0, id, kNone);
  advance(ctx);
}

void allocate_schedule(FlowContext& ctx) {
  // free_schedule releases these in the reverse order.
  call(ctx, g::Schedule_AllocateAuxState);
  call(ctx, g::Schedule_AllocateEventState);
}
void free_schedule(FlowContext& ctx) {
  call(ctx, g::Schedule_FreeEventState);
  call(ctx, g::Schedule_FreeAuxState);
  call(ctx, g::BgLoad_CallHookPtr);
}

void message_screen(FlowContext& ctx) {
  const auto& l = ctx.layout;
  call(ctx, g::SaveSelect_Shutdown);
  call(ctx, g::Gfx_Apply2dOnlyBanksAndInitVramMgrs);
  std::array<std::optional<std::uint32_t>, 8> colours{};
  for (std::uint32_t i = 0; i < 8; ++i)
    colours[i] = read16(ctx, l.saveselect_palette + 4 * i) | (read16(ctx, l.saveselect_palette + 4 * i + 2) << 16);
  for (const std::uint32_t loader : {g::GX_LoadBGPltt, g::GXS_LoadBGPltt}) {
    // The copy is made inside the loop, so the second loader does not see any change the first
    // makes.
    auto copy = colours;  // each call gets its own buffer, as the game passes two
    const std::array args{ext::NativeArg::words(copy), ext::NativeArg::word(0), ext::NativeArg::word(2)};
    call_args(ctx, loader, args);
  }
  // The mask clears bits 8 to 12 before adding, so the addition cannot carry into other bits: main
  // gets 0x1400, sub gets 0x1000.
  write32(ctx, g::kDispCnt, (read32(ctx, g::kDispCnt) & 0xFFFFE0FF) + 0x1400);
  const std::uint32_t reg = l.saveselect_sub_dispcnt;
  write32(ctx, reg, (read32(ctx, reg) & 0xFFFFE0FF) + 0x1000);
  call(ctx, g::MsgBox_Open, {l.saveselect_message, 2, 0, 0x0F});
  call(ctx, g::MsgBox_DrawAdvanceMarker, {0});
  for (std::uint32_t line = 0; line < 5; ++line) call(ctx, g::MsgBox_PrintLine, {line, 7 - line, 1});
  // The state is set before the fades start, so the frames of the fade already run in state 0x168.
  set_state(ctx, 0x168);
  call(ctx, g::ScreenFade_ToClear, {1, 0x14, 0});
  call(ctx, g::ScreenFade_ToClear, {2, 0x14, 0});
}

void wireless_check(FlowContext& ctx, std::uint32_t s) {
  const bool wireless = std::any_of(kWirelessStates.begin(), kWirelessStates.end(),
                                    [&](const Range& r) { return r.holds(s); });
  // Nothing happens until the state is wireless and both fades have ended, so a running fade just
  // retries on later frames.
  if (!wireless || !no_fade_active(ctx)) return;
  ctx.guest.notify(fmt::format("SaveSelect state {:#x} (a wireless feature)", s));
  call(ctx, g::SaveSelect_Shutdown);
  // 0x1A4 to 0x1B7 gives 4, and 500 to 519 or 100 to 105 overrides it to 6; anything else gives 2.
  // So 0x1F5 (501) gives 6, 0x64 (100) gives 6 and 0x60 gives 2.
  std::uint32_t code = Range{0x1A4, 0x1B7}.holds(s) ? 4 : 2;
  if (Range{500, 519}.holds(s) || Range{100, 105}.holds(s)) code = 6;
  leave_with(ctx, code);
}

// The states the fixed table does not handle, in the game's order of comparison.
void other_save_state(FlowContext& ctx, std::uint32_t s) {
  const auto& l = ctx.layout;
  // The wait and return states come from the layout, so they are compared before the switch and
  // take precedence over any fixed case they equal.
  const std::uint32_t w = l.saveselect_wait_state, rs = l.saveselect_return_state;
  if (s == w) {
    // The state stays unchanged, and is retried next frame, until the routine at this address
    // returns nonzero.
    if (call(ctx, 0x0216B3F8) != 0) {
      drop_overlay(ctx, l.saveselect_overlay_118);
      leave_with(ctx, 3);
    }
    return;
  }
  // 300 is 0x12C, the table's state for screen result 11.
  if (s == 300) return screen_transition(ctx, 0x0D);
  if (s == w + 0x14) {
    if (run(ctx, g::Screen_Run) != kNone) leave_with(ctx, 3);
    return;
  }
  // Waits for both fades, then hands over to the layout's return state.
  if (s == 0x208) {
    if (no_fade_active(ctx)) {
      call(ctx, g::SaveSelect_Shutdown);
      set_state(ctx, rs);
    }
    return;
  }
  if (s == rs) {
    if (call(ctx, g::SaveSelect_Check_020F444C) == 1) leave_with(ctx, 3);
    return;
  }
  switch (s) {
    case 0x50:
      call(ctx, g::SaveSelect_Shutdown);
      load_overlay(ctx, l.saveselect_overlay_50);
      call(ctx, 0x021708AC, {0});
      advance(ctx);
      return;
    case 0x154: return message_screen(ctx);
    case 0x1CC:
      display_restore(ctx);
      // When this returns 0, the state advances with overlay 1cc loaded. Otherwise overlay 1cf is
      // loaded and the state jumps to s + 3, 0x1CF. From there 0x1D0 sets s - 3, 0x1CD, after
      // setting up the same schedule, text and overlay 1cc as the first branch.
      if (call(ctx, g::GameState_HasAsymmetricEventPair) == 0) {
        advance(ctx);
        call(ctx, g::GfxRes_CallHookPtr);
        allocate_schedule(ctx);
        call(ctx, g::TextRes_ProcessInputText, {6});
        load_overlay(ctx, l.saveselect_overlay_1cc);
      } else {
        call(ctx, g::GfxRes_CallHookPtr);
        call(ctx, g::GameState_SetSecondEventBits);
        call(ctx, g::Overlay_Load, {l.saveselect_overlay_1cf});
        call(ctx, 0x02161624);
        set_state(ctx, s + 3);
      }
      return;
    case 0x1CD:
      if (call(ctx, 0x0218C048) != 0) {
        drop_overlay(ctx, l.saveselect_overlay_1cc);
        call(ctx, g::TextRes_FreeBuffer, {6});
        advance(ctx);
      }
      return;
    case 0x1CE:
    // 0x1CE and 0x1E2 share the same teardown and both leave with code 2; 0x21E leaves with 4.
    case 0x1E2:
      free_schedule(ctx);
      leave_with(ctx, 2);
      return;
    case 0x1CF:
      if (call(ctx, 0x021613E8) != 0) {
        // Unloaded with the overlay's own id through Overlay_Unload, not through drop_overlay.
        call(ctx, g::Overlay_Unload, {l.saveselect_overlay_1cf});
        call(ctx, g::Bg_Initialize, {0xD5, kNone, kNone, 0});
        call(ctx, g::Bg_SelectState, {1, 1});
        call(ctx, g::ScreenFade_ToClear, {1, 0, 0});
        call(ctx, g::RandEvent_UpdateData_d9ce8, {10, 2, 0, kNone});
        advance(ctx);
      }
      return;
    case 0x1D0:
      if (call(ctx, g::RandEvent_SelectDataUpsilon_d9c7c) != 0) {
        call(ctx, g::RandEvent_UpdateData_d9d94, {10, 2});
        call(ctx, g::ScreenFade_ToWhite, {1, 0});
        set_state(ctx, s - 3);
        allocate_schedule(ctx);
        call(ctx, g::TextRes_ProcessInputText, {6});
        load_overlay(ctx, l.saveselect_overlay_1cc);
        call(ctx, g::Bg_ClearState);
      }
      return;
    case 0x1E0:
      display_restore(ctx);
      advance(ctx);
      call(ctx, g::GfxRes_CallHookPtr);
      allocate_schedule(ctx);
      call(ctx, g::TextRes_ProcessInputText, {6});
      load_overlay(ctx, l.saveselect_overlay_1e0);
      return;
    case 0x1E1:
      if (call(ctx, 0x02173844) != 0) {
        drop_overlay(ctx, l.saveselect_overlay_1e0);
        call(ctx, g::TextRes_FreeBuffer, {6});
        advance(ctx);
      }
      return;
    case 0x21C:
      display_restore(ctx);
      advance(ctx);
      call(ctx, g::GfxRes_CallHookPtr);
      call(ctx, g::TextRes_ProcessInputText, {6});
      allocate_schedule(ctx);
      load_overlay(ctx, l.saveselect_overlay_21c);
      return;
    case 0x21D:
      if (call(ctx, 0x02178804) != 0) {
        drop_overlay(ctx, l.saveselect_overlay_21c);
        call(ctx, g::TextRes_FreeBuffer, {6});
        advance(ctx);
      }
      return;
    case 0x21E:
      free_schedule(ctx);
      leave_with(ctx, 4);
      return;
    case 0x230:
      display_restore(ctx);
      load_overlay(ctx, l.saveselect_overlay_230);
      call(ctx, 0x02170890);
      advance(ctx);
      return;
    case 0x231:
      // The reverse of the other polls: the state leaves when the routine returns 0.
      if (call(ctx, 0x02171910) == 0) {
        call(ctx, 0x021709D4);
        drop_overlay(ctx, l.saveselect_overlay_230);
        leave_with(ctx, 6);
      }
      return;
    default: wireless_check(ctx, s);
  }
}

// Returns 0 while the selection goes on. Only state 0x104 (kNone, once fades end) and state 0x140
// (1) return anything else, and both reset the state to 0 first.
std::uint32_t save_step(FlowContext& ctx, std::uint32_t s) {
  const auto& l = ctx.layout;
  switch (s) {
    case 0:
      // The flag is tested before SaveSelect_Init is called; when it is set, Init is not called at
      // all.
      if (call(ctx, g::GameFlags_Test, {0x1000000, 0}) != 0) {
        set_state(ctx, 0x3D);
      } else if (call(ctx, g::SaveSelect_Init) != 0) {
        set_state(ctx, 0x28);
        call(ctx, g::SaveSelect_RefreshNewestSlotDisplay);
      } else {
        set_state(ctx, 0x154);
      }
      return 0;
    case 0x14: set_state(ctx, 0x28); return 0;
    case 0x28: {
      const std::uint32_t v = run(ctx, g::Screen_Run);
      // 0 and 9 are handled before the table, which has no entry for them. Another result goes
      // through the table, with no fade for 6 (0xB4) and 7 (0xC8). Result 3 fades and goes to
      // 0x78. A result without an entry, such as 23, keeps state 0x28.
      if (v == 0) {
        fades_to_white(ctx);
        set_state(ctx, 0x3C);
      } else if (v == 9) {
        fades_to_white(ctx);
        set_state(ctx, 0x104);
        call(ctx, g::UiFlow_ThunkTertiary, {0});
        call(ctx, g::SaveSelect_TickWaitCounter);
      } else if (auto n = lookup_step_table(v)) {
        if (v != 6 && v != 7) fades_to_white(ctx);
        set_state(ctx, *n);
        call(ctx, g::UiFlow_ThunkTertiary, {0});
      }
      return 0;
    }
    case 0x3C:
    case 0x8C:
    case 0xA0:
    case 0xDC:
      if (no_fade_active(ctx)) {
        call(ctx, g::SaveSelect_Shutdown);
        advance(ctx);
      }
      return 0;
    case 0x3D: {
      const std::uint32_t v = run(ctx, g::SceneLoopA_Run);
      // 1 leaves with code 0 and 2 goes to 0x140; any other result keeps the state.
      if (v == 1) leave_with(ctx, 0);
      if (v == 2) set_state(ctx, 0x140);
      return 0;
    }
    case 0x8D:
      if (call(ctx, g::SelectScreen_Update) == 1) leave_with(ctx, 3);
      return 0;
    case 0xA1:
      if (call(ctx, g::MainScene_RunStateMachine) == 1) leave_with(ctx, 3);
      return 0;
    case 0xB4: screen_transition(ctx, 0x10); return 0;
    case 0xB5:
    case 0xC9:
      if (run(ctx, g::Screen_Run) != kNone) leave_with(ctx, 1);
      return 0;
    case 0xC8: screen_transition(ctx, 0x0F); return 0;
    case 0xDD:
      if (run(ctx, g::SceneLoopB_Run) == 1) leave_with(ctx, 1);
      return 0;
    case 0xF0:
      if (no_fade_active(ctx)) set_state(ctx, 0x140);
      return 0;
    case 0x104:
      // Until both fades end, the state stays and 0 is returned.
      if (!no_fade_active(ctx)) return 0;
      call(ctx, g::SaveSelect_Shutdown);
      set_state(ctx, 0);
      return kNone;
    case 0x118:
      display_restore(ctx);
      advance(ctx);
      load_overlay(ctx, l.saveselect_overlay_118);
      return 0;
    case 0x140: set_state(ctx, 0); return 1;
    case 0x1B8:
      sub_display_restore(ctx);
      call(ctx, g::GfxRes_CallHookPtr);
      load_overlay(ctx, l.saveselect_overlay_1b8);
      call(ctx, 0x0216CFC4);
      advance(ctx);
      return 0;
    case 0x1B9:
      // The nonzero result is passed on to the next routine.
      if (const std::uint32_t r = call(ctx, 0x0216CFDC); r != 0) {
        call(ctx, 0x0216CFF0, {r});
        drop_overlay(ctx, l.saveselect_overlay_1b8);
        call(ctx, g::BgLoad_CallHookPtr);
        advance(ctx);
      }
      return 0;
    case 0x1BA: leave_with(ctx, 1); return 0;
    default: other_save_state(ctx, s); return 0;
  }
}

}  // namespace

std::optional<std::uint32_t> lookup_step_table(std::uint32_t result) {
  // The index is bounds-checked before the read, so results of 23 and above give none, as do the
  // zero entries.
  if (result >= kMenuTable.size() || kMenuTable[result] == 0) return std::nullopt;
  return kMenuTable[result];
}

Result SaveSelect_Run(FlowContext& ctx, ext::NativeArgs, std::uint32_t) {
  inc_depth(ctx);
  // The state is read after inc_depth, so it is the one at the deeper level. The depth is restored
  // before the result is returned.
  const std::uint32_t result = save_step(ctx, state(ctx));
  dec_depth(ctx);
  return result;
}

}  // namespace flow
