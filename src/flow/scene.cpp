// The main scene loop: scene start (full and short), the wait for the first fade, the scene frame with
// its clock widget and sub-screens, the close and the scene end with its exit code.
#include <array>

#include "flow/guest_routines.h"
#include "flow/natives.h"

namespace flow {

namespace {

// A word a guest routine may fill through a buffer argument; absent when the callee left none.
using OutWord = std::array<std::optional<std::uint32_t>, 1>;
// Turns an absent out-word into a zero argument and a filled one into a Word, so a callee that
// wrote nothing is passed zero rather than a stale value.
ext::NativeArg as_arg(const std::optional<std::uint32_t>& w) {
  return w ? ext::NativeArg::word(*w) : ext::NativeArg::zero();
}

// Offsets here are relative to ctx.layout.scene_record. This file uses words 0x00, 0x08, 0x0C,
// 0x10, 0x14, 0x1C and 0x20 of that record.
std::uint32_t scene_word(FlowContext& ctx, std::uint32_t offset) {
  return read32(ctx, ctx.layout.scene_record + offset);
}
void set_scene_word(FlowContext& ctx, std::uint32_t offset, std::uint32_t v) {
  write32(ctx, ctx.layout.scene_record + offset, v);
}

// True for any nonzero answer of GameFlags_Test. The first word holds the mask tested against one
// flag word, the second the mask for the other; for example, flag(ctx, 0, 0x100) tests only the
// second word.
bool flag(FlowContext& ctx, std::uint32_t a, std::uint32_t b) { return call(ctx, g::GameFlags_Test, {a, b}) != 0; }
std::uint32_t flow_field(FlowContext& ctx) { return call(ctx, g::GameFlow_GetStateField4); }
std::uint32_t map_mode(FlowContext& ctx) { return call(ctx, g::MapArc_GetCurrentMode); }

// The active character with its two out-words.
struct Active {
  // The id returned by MapArc_GetActiveCharIdAndMode. Zero means no active character: both scene
  // starts then only fade to clear, and enter_scene skips the scene words and the clock save.
  std::uint32_t c = 0;
  OutWord a{}, b{};
};
// Each out-word is seeded before the call, so a word the callee leaves alone keeps its seed. The
// starts seed a with 0 and b with kNone; enter_scene seeds both absent, so an untouched word stays
// absent.
Active active_char(FlowContext& ctx, std::optional<std::uint32_t> a0, std::optional<std::uint32_t> b0) {
  Active r;
  r.a[0] = a0;
  r.b[0] = b0;
  const std::array args{ext::NativeArg::word(0), ext::NativeArg::words(r.a), ext::NativeArg::words(r.b)};
  r.c = call_args(ctx, g::MapArc_GetActiveCharIdAndMode, args);
  return r;
}

// Fades engines 1 and 2 toward clear with identical arguments. Both starts use it when there is no
// active character.
void fades_to_clear(FlowContext& ctx) {
  call(ctx, g::ScreenFade_ToClear, {1, 10, 0});
  call(ctx, g::ScreenFade_ToClear, {2, 10, 0});
}

// The event load of a scene start and the map selection word it gives; `full` adds the cases only the
// full start knows. Returns the mode used.
std::uint32_t select_map(FlowContext& ctx, const Active& act, bool full) {
  const bool present = act.a[0].has_value();
  const std::uint32_t a = act.a[0].value_or(0);
  std::uint32_t m = map_mode(ctx);
  std::uint32_t c = act.c;
  // When flag(1,0) is set, the mode becomes 1 whatever MapArc reports, and with flow field 9 the
  // character id is replaced by the random text selection. The forced mode is also what select_map
  // returns.
  if (flag(ctx, 1, 0)) {
    m = 1;
    if (flow_field(ctx) == 9) c = call(ctx, g::TextRes_GetRandomSelection);
  }
  const std::uint32_t e = call(ctx, g::Schedule_DispatchEventLoad, {m, c});
  // e is split into its top byte (kept as is), H in bits 16..23, and a low half that the cases
  // below may replace. For example, e = 0x12345678 gives h = 0x34 and low = 0x5678; in mode 0x0B
  // the word becomes 0x1234012C.
  const std::uint32_t h = (e >> 16) & 0xFF;
  std::uint32_t low = e & 0xFFFF;
  std::uint32_t z = 0;
  // The cases are tried in order, so mode 0x0B wins over any character mode. Only mode 0x0B sets z
  // to 1 for ApplyMapSelection.
  if (m == 0x0B) {
    low = 0x12C;
    z = 1;
  } else if (present && a == 0x10) {
    // H is sign-extended as a byte before it is passed: h = 0x80 becomes 0xFFFFFF80, while h =
    // 0x7F stays 0x7F.
    const auto h_signed = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(h)));
    // Only the low half of the routine's answer enters the word: its high half would overwrite the
    // event's H byte and top byte.
    if (call(ctx, g::StateLogic_CalculateData_dd2e8, {0x10, h_signed}) != ctx.layout.scene_compare_value)
      low = call(ctx, g::StateLogic_CalculateData_dd2e8) & 0xFFFF;
  } else if (full && present && a == 0x11) {
    // The 0x11 character case and the 0x14 map case apply only to the full start. The short start
    // keeps the event's low half in these situations.
    low = 0xD5;
  } else if (full && m == 0x14) {
    low = 0x8E;
  }
  // The word is rebuilt from e's own parts, so when no case fires it equals e exactly.
  std::array<std::optional<std::uint32_t>, 1> w{(e & 0xFF000000) | (h << 16) | low};
  const std::array args{ext::NativeArg::words(w), ext::NativeArg::word(z)};
  call_args(ctx, g::Mod2049a04_ApplyMapSelection, args);
  return m;
}

// Both calls run only when the flow field is 9. The answer of GameFlags_GetField0x0 is dropped.
void random_selection_update(FlowContext& ctx) {
  if (flow_field(ctx) == 9) {
    call(ctx, g::GameFlags_GetField0x0);
    call(ctx, g::TextRes_UpdateRandomSelection);
  }
}

// Always ends in state 0x14. When c is 0, only the pointer, the random-selection update, the fades
// and the table check at the end run.
void start_full(FlowContext& ctx) {
  call(ctx, g::Gfx_SetBgVisibleFlag, {1, 0, 1});
  call(ctx, g::Gfx_SetBgVisibleFlag, {1, 0, 0});
  Active act = active_char(ctx, 0, kNone);
  const bool present = act.a[0].has_value();
  const std::uint32_t a = act.a[0].value_or(0);
  // b maps both an absent word and kNone to 0, so StateLogic_ClearDataPi_dd750 never sees kNone.
  // GameState_SetPointer still gets a zero argument only when the word is absent, and Word 0 when
  // it held kNone.
  const std::uint32_t b = act.b[0].value_or(0) == kNone ? 0 : act.b[0].value_or(0);
  const ext::NativeArg a_arg = as_arg(act.a[0]);
  const std::array ptr_args{act.b[0] ? ext::NativeArg::word(b) : ext::NativeArg::zero()};
  call_args(ctx, g::GameState_SetPointer, ptr_args);
  random_selection_update(ctx);
  const std::uint32_t c = act.c;
  if (c == 0) {
    fades_to_clear(ctx);
  } else {
    select_map(ctx, act, true);
    // f is read after select_map and before field 0 is reset to kNone. The day event and the
    // counters below therefore see the value from before the reset.
    const std::uint32_t f = call(ctx, g::GameFlags_GetField0x0);
    call(ctx, g::GameFlags_PushField0x4, {f});
    call(ctx, g::GameFlags_SetField0x0, {kNone});
    call_args(ctx, g::DayEvent_GetResultIdForSlotEvent, std::array{a_arg, ext::NativeArg::word(f)});
    call_args(ctx, g::GameSnd_PlaySceneAudio, std::array{a_arg, ext::NativeArg::word(0), ext::NativeArg::word(0x69)});
    bool done = false;
    // The two counter branches exclude each other, and flag(1,0) with flow field 9 takes
    // precedence over mode 0x0E. The early 0x0E path computes the ramp and notifies, then sets
    // done so the block below is skipped.
    if (flag(ctx, 1, 0) && flow_field(ctx) == 9) {
      call(ctx, g::Schedule_IncrementPrimaryCounters, {f});
    } else if (present && a == 0x0E) {
      call(ctx, g::Schedule_IncrementPrimaryNormalCounters, {f});
      call(ctx, g::ColorMath_ComputeRampWrapper);
      call(ctx, g::FlowState_SetFlag0x20AndNotify);
      done = true;
    }
    // ColorMath_ComputeRampWrapper runs exactly once on every path. Mode 0x10 runs it after the
    // audio check, other modes run it before the 0x0E notification, and the early 0x0E path has
    // already run it.
    if (!done) {
      if (present && a == 0x10) {
        // A nonzero answer for (c, b) locks scene audio with 3 and plays scene audio with kNone in
        // place of the character's mode.
        if (call(ctx, g::StateLogic_ClearDataPi_dd750, {c, b}) != 0) {
          call(ctx, g::GameSnd_SetSceneAudioLock, {3});
          call(ctx, g::GameSnd_PlaySceneAudio, {kNone, 0, 0x69});
        }
        call(ctx, g::ColorMath_ComputeRampWrapper);
      } else {
        call(ctx, g::ColorMath_ComputeRampWrapper);
        if (present && a == 0x0E) call(ctx, g::FlowState_SetFlag0x20AndNotify);
      }
    }
    // Every path above passes the character's mode as a Word exactly when it is present.
    call_args(ctx, g::UiMain_UpdateMode, std::array{a_arg, ext::NativeArg::word(0)});
    // Flow field 0x0C skips this clock update. Otherwise the hour is turned into a time period and
    // passed together with year, month, day, the mode word and the character.
    if (flow_field(ctx) != 0x0C) {
      const std::uint32_t hour = call(ctx, g::GameClock_GetHour);
      const std::uint32_t t = call(ctx, g::TimePeriod_FromHour, {hour});
      const std::uint32_t y = call(ctx, g::GameClock_GetYear);
      const std::uint32_t mo = call(ctx, g::GameClock_GetMonth);
      const std::uint32_t d = call(ctx, g::GameClock_GetDay);
      const std::array args{ext::NativeArg::word(y), ext::NativeArg::word(mo), ext::NativeArg::word(d),
                            ext::NativeArg::word(t), a_arg,                    ext::NativeArg::word(c)};
      call_args(ctx, g::StateLogic_UpdateDataTau_dc9f8, args);
    }
    // Both tests need a present word, so a character whose mode word was left absent matches
    // neither.
    if (present && (a == 0x17 || a == 0x18)) call(ctx, g::ItemDb_StoreQueuedValue, {c, 0});
    if (present && (a == 0x0E || a == 1)) {
      call(ctx, g::EventLogic_SetRecordFlagPrimary, {0x400, 1});
      call(ctx, g::SaveSlot_ClearWord_Ofs0x50);
    }
  }
  // Runs on both paths. When there is no active character, the table is checked with id 0.
  if (call(ctx, g::Mod2049a04_IsIdInTables, {c}) != 0) call(ctx, g::Transform_SetContextEnabled, {1});
  // scene_step answers 0x14 by calling advance twice, which leads on to enter_scene's wait for the
  // fade.
  set_state(ctx, 0x14);
}

// Unlike the full start, this version resets the scene systems first, has no early 0x0E path,
// guards the flag-field work against kNone, and runs the ramp on every path that has a character.
void start_short(FlowContext& ctx) {
  call(ctx, g::Mod2049a04_ResetSceneSystems);
  Active act = active_char(ctx, 0, kNone);
  const bool present = act.a[0].has_value();
  const std::uint32_t a = act.a[0].value_or(0);
  const ext::NativeArg a_arg = as_arg(act.a[0]);
  call_args(ctx, g::GameState_SetPointer, std::array{as_arg(act.b[0])});
  random_selection_update(ctx);
  if (act.c == 0) {
    fades_to_clear(ctx);
    set_state(ctx, 0x14);
    return;
  }
  const std::uint32_t m = select_map(ctx, act, false);
  const std::uint32_t f = call(ctx, g::GameFlags_GetField0x0);
  // When f is kNone, the push, the day event and the counters are all skipped. Field 0 is set to
  // kNone below in either case.
  if (f != kNone) {
    call(ctx, g::GameFlags_PushField0x4, {f});
    // The day event gets the mode that select_map used, not the character's mode word as in the
    // full start.
    call(ctx, g::DayEvent_GetResultIdForSlotEvent, {m, f});
    if (flag(ctx, 1, 0) && flow_field(ctx) == 9)
      call(ctx, g::Schedule_IncrementPrimaryCounters, {f});
    else if (present && a == 0x0E)
      call(ctx, g::Schedule_IncrementPrimaryNormalCounters, {f});
  }
  call(ctx, g::GameFlags_SetField0x0, {kNone});
  call_args(ctx, g::GameSnd_PlaySceneAudio, std::array{a_arg, ext::NativeArg::word(0), ext::NativeArg::word(0x69)});
  call(ctx, g::ColorMath_ComputeRampWrapper);
  call_args(ctx, g::UiMain_UpdateMode, std::array{a_arg, ext::NativeArg::word(0)});
  set_state(ctx, 0x14);
}

// Returns while engine 1 is still fading, and the call repeats on the next frame. With a
// character, c goes to word 0x08, the mode (if present) to 0x0C, word 0x14 is cleared, and the
// frame at 0x1E begins. Without one, the state becomes 0x32 only once FadeState_InvokeCallbackA
// answers nonzero; until then the whole routine reruns.
void enter_scene(FlowContext& ctx) {
  if (call(ctx, g::ScreenFade_IsActive, {1}) != 0) return;
  Active act = active_char(ctx, std::nullopt, std::nullopt);
  call_args(ctx, g::GameState_SetPointer, std::array{as_arg(act.b[0])});
  call(ctx, g::GameFlags_SetField0x98, {kNone});
  call(ctx, g::MapArc_ClearCurrentCharId);
  // Receives c even when it is 0; the scene words below are written only for a nonzero c.
  call(ctx, g::MapArc_SetField34, {act.c});
  call_args(ctx, g::MapArc_SetBgmId, std::array{as_arg(act.a[0])});
  if (act.c != 0) {
    set_scene_word(ctx, 0x08, act.c);
    if (act.a[0]) set_scene_word(ctx, 0x0C, *act.a[0]);
    call_args(ctx, g::GameClock_SaveState,
              std::array{ext::NativeArg::word(act.c), ext::NativeArg::word(0), as_arg(act.a[0])});
    set_scene_word(ctx, 0x14, 0);
    set_state(ctx, 0x1E);
  } else if (call(ctx, g::FadeState_InvokeCallbackA) != 0) {
    set_state(ctx, 0x32);
  }
}

// Runs before the two sub-screen states 0x64 and 0x5A. The palette source is the layout's backdrop
// word, passed through a one-word buffer.
void sub_screen_palette(FlowContext& ctx) {
  call(ctx, g::UiLists_ClearSub);
  call(ctx, g::TransitionBg_ClearVramBanks);
  std::array<std::optional<std::uint32_t>, 1> backdrop{ctx.layout.scene_backdrop};
  call_args(ctx, g::GXS_LoadBGPltt, std::array{ext::NativeArg::words(backdrop), ext::NativeArg::word(0),
                                               ext::NativeArg::word(2)});
  call(ctx, g::Gfx_GetBgScreenSize, {2, 1});
}

// The three clock words are tried in order, and && stops at the first nonzero answer. When all
// three answer 0, only words 0x08 and 0x10 are zeroed and the state advances. Otherwise, flag
// 0x80000000 sends the scene to close at 0x32.
void scene_frame(FlowContext& ctx) {
  const bool clocks_clear = call(ctx, g::GameClock_ClearManualTime, {scene_word(ctx, 0x08)}) == 0 &&
                            call(ctx, g::GameClock_ClearManualTime, {scene_word(ctx, 0x10)}) == 0 &&
                            call(ctx, g::GameClock_ClearManualTime, {scene_word(ctx, 0x20)}) == 0;
  if (clocks_clear) {
    set_scene_word(ctx, 0x08, 0);
    set_scene_word(ctx, 0x10, 0);
    advance(ctx);
  } else if (flag(ctx, 0x80000000, 0)) {
    call(ctx, g::Mod2049a04_ResetClockScriptSoundFade);
    set_state(ctx, 0x32);
  }
  // These polls run on every frame after the clock test, even if that test just changed the state.
  // The first nonzero poll wins, and its set_state replaces any state chosen above.
  if (call(ctx, g::ClockWidget_UpdateStateB) != 0) {
    set_state(ctx, 0x28);
  } else if (call(ctx, 0x021582F4) != 0) {
    // States 0x46 and 0x64 share sub_screen_wait, while 0x50 and 0x5A have their own steps. Only
    // the 0x64 and 0x5A entries reload the sub palette first.
    call(ctx, 0x021583E4, {1});
    set_state(ctx, 0x46);
  } else if (call(ctx, 0x0215836C) != 0) {
    sub_screen_palette(ctx);
    call(ctx, 0x021583E4, {0});
    set_state(ctx, 0x64);
  } else if (call(ctx, 0x02159A6C) != 0) {
    call(ctx, g::GameFlags_Assign, {0x80000000, 0, 0});
    call(ctx, g::UiSelection_SetValue, {0});
    call(ctx, 0x02159888, {kNone});
    call(ctx, 0x02159A98, {1});
    set_state(ctx, 0x50);
  } else if (call(ctx, 0x02159A88) != 0) {
    sub_screen_palette(ctx);
    call(ctx, 0x02159A98, {0});
    set_state(ctx, 0x5A);
  }
}

// Fades both engines to black and advances out of 0x32, unlike the menu fade, which goes to 0x3C.
void close_to_black(FlowContext& ctx) {
  call(ctx, g::ScreenFade_ToBlack, {1, 10});
  call(ctx, g::ScreenFade_ToBlack, {2, 10});
  advance(ctx);
}

// There are two outcomes. close_to_black fades both engines and advances toward end_scene. The
// menu path fades engine 1 and goes to 0x3C, which waits and restarts at the short start in state
// 10. The tests run in order: flag(1,0), then SetBitRange, then the current character id.
void close_scene(FlowContext& ctx) {
  call(ctx, g::Projection_SetCallback, {0});
  const auto to_menu_fade = [&] {
    call(ctx, g::ScreenFade_ToBlack, {1, 10});
    set_state(ctx, 0x3C);
  };
  if (flag(ctx, 1, 0)) {
    // The flow field is asked a second time only when the first answer is not 0x12.
    if (flow_field(ctx) == 0x12 || flow_field(ctx) == 0x0C)
      close_to_black(ctx);
    else
      to_menu_fade();
  } else if (call(ctx, g::GameFlags_SetBitRange) != 0) {
    if (call(ctx, g::StateLogic_UpdateData_dd4dc) != 0)
      to_menu_fade();
    else
      close_to_black(ctx);
  } else if (call(ctx, g::MapArc_GetCurrentCharId) != 0) {
    call(ctx, g::ScreenFade_ToBlack, {1, 10});
    // Engine 2 also fades here only in map mode 0x0B, which matches state 0x3C waiting on engine 2
    // only in that mode.
    if (map_mode(ctx) == 0x0B) call(ctx, g::ScreenFade_ToBlack, {2, 10});
    set_state(ctx, 0x3C);
  } else {
    close_to_black(ctx);
  }
}

using Quad = std::array<std::optional<std::uint32_t>, 4>;

// Runs only for map mode 0x1C at scene end. A zero answer from the date test returns before the
// counters, the trigger and the record update.
void secondary_date_step(FlowContext& ctx) {
  Quad d{};
  call_args(ctx, g::GameClock_GetDate, std::array{ext::NativeArg::words(d)});
  const std::uint32_t hour = call(ctx, g::GameClock_GetHour);
  const std::uint32_t t = call(ctx, g::TimePeriod_FromHour, {hour});
  if (call_args(ctx, g::Schedule_TestSecondaryDateAndFlag, std::array{ext::NativeArg::words(d), ext::NativeArg::word(t)}) ==
      0)
    return;
  call(ctx, g::Schedule_IncrementSecondaryCounters);
  call(ctx, g::Schedule_SubtractSecondaryField0x04By16);
  call(ctx, g::EventLogic_DispatchTrigger, {0x5D, kNone});
  call(ctx, g::SaveSlot_UpdateRecordState, {0x0D, kNone});
}

void bgm_date_step(FlowContext& ctx, std::uint32_t bgm) {
  std::array<std::optional<std::uint32_t>, 4> q{};
  // Each hook is called once, in the order weekday, hour, minute, second. r then copies these four
  // after year, month and day instead of asking the hooks again.
  for (std::uint32_t i = 0; i < 4; ++i)
    q[i] = call(ctx, std::array{g::GameClock_CallHookGetWeekday, g::GameClock_CallHookGetHour,
                                g::GameClock_CallHookGetMinute, g::GameClock_CallHookGetSecond}[i]);
  std::array<std::optional<std::uint32_t>, 7> r{};
  r[0] = call(ctx, g::GameClock_CallHookGetYear);
  r[1] = call(ctx, g::GameClock_CallHookGetMonth);
  r[2] = call(ctx, g::GameClock_CallHookGetDay);
  for (std::uint32_t i = 0; i < 4; ++i) r[3 + i] = q[i];
  const std::uint32_t k =
      call_args(ctx, g::Schedule_GetDateEntry, std::array{ext::NativeArg::words(q), ext::NativeArg::word(0)});
  call_args(ctx, g::Schedule_GetFilteredCount,
            std::array{ext::NativeArg::word(k), ext::NativeArg::words(r), ext::NativeArg::word(0)});
  call(ctx, g::ItemDb_IncrementQueueIndex);
  call(ctx, g::SaveSlot_UpdateRecordState, {0x0E, kNone});
  // Only BGM 0x18 assigns 0 to flag 0x80 of the second word; 0x17 runs the date step alone.
  if (bgm == 0x18) call(ctx, g::GameFlags_Assign, {0, 0x80, 0});
}

// The scene's exit code, with the bookkeeping the game does when a scene ends.
std::uint32_t end_scene(FlowContext& ctx) {
  if (flag(ctx, 0x80000000, 0)) {
    if (flag(ctx, 2, 0)) {
      call(ctx, g::EventAssets_CheckLoaded);
      call(ctx, g::EventAssets_SetPrimary);
      call(ctx, g::BgLoad_CallHookPtr);
    }
    call(ctx, g::Transform_UpdateInputContext);
  }
  if (map_mode(ctx) == 0x1C) secondary_date_step(ctx);
  call(ctx, g::Mod2049a04_TeardownSceneSystems);
  // The code stays 1 only when the flow field is 0x0C, because that case skips all the bookkeeping
  // below.
  std::uint32_t x = 1;
  if (flow_field(ctx) != 0x0C) {
    call(ctx, g::GameFlags_UpdateField0xa4);
    if (flag(ctx, 4, 0)) {
      call(ctx, g::SaveCheck_UpdateStateTimerExtended);
      if (call(ctx, g::GameState_GetField0x78) != 0 && call(ctx, g::GameFlags_GetField0xe0) == 0)
        call(ctx, g::RandEvent_UpdateData_d9ce8, {0x31, 1, 0, kNone});
    }
    if (map_mode(ctx) == 0x0E) {
      call(ctx, g::SaveCheck_ResetCounter);
      call(ctx, g::FlowState_ClearFlag0x20);
    }
    // The base code is 4 for flag 0x100000, otherwise 8 for second-word flag 0x100, otherwise 2.
    // Flag 0x80000 then overrides it with 3 and is cleared, and map mode 0x0B overrides with 5
    // after that. For example, flag 0x100000 in mode 0x0B gives 5.
    if (flag(ctx, 0x100000, 0)) {
      x = 4;
      call(ctx, g::StateLogic_CalculateDataMu_dd5d8);
    } else if (flag(ctx, 0, 0x100)) {
      x = 8;
      call(ctx, g::Callback_InvokeWith0100);
    } else {
      x = 2;
    }
    if (flag(ctx, 0x80000, 0)) {
      call(ctx, g::GameFlags_Assign, {0x80000, 0, 0});
      x = 3;
    }
    if (map_mode(ctx) == 0x0B) x = 5;
    // The time period is asked only in map mode 6, because of the && short-circuit.
    if (map_mode(ctx) == 6 && call(ctx, g::GameClock_GetTimePeriod) == 3)
      call(ctx, g::Schedule_GetDataPsi_d85cc, {0, kNone, 3});
    if (map_mode(ctx) == 0x0D) {
      const std::uint32_t v = call(ctx, g::Stats_GetBase_Ofs0x2b5);
      // The two record flags are complementary: a value of 0x81 or more sets 0x20 to 1 and 0x40 to
      // 0, and 0x80 or less does the reverse.
      call(ctx, g::EventLogic_SetRecordFlagPrimary, {0x20, v >= 0x81 ? 1u : 0u});
      call(ctx, g::EventLogic_SetRecordFlagPrimary, {0x40, v < 0x81 ? 1u : 0u});
    }
    if (map_mode(ctx) == 0x1B) {
      call(ctx, g::SaveSlot_UpdateRecordState, {0x0C, kNone});
      call(ctx, g::GameState_SetBitFlag, {0x37, 1});
    }
    // The value is not used: the game asks for the map mode once more here and drops the answer. The
    // call stays for what the game sees of it, its time and its place among the guest calls.
    map_mode(ctx);
    // The time-of-day test belongs to the hook's branch: a scene that ended with codes 3, 4 or 8, or
    // whose hook declined, keeps its code.
    if (x != 3 && x != 4 && x != 8 && call(ctx, g::GameFlags_CallHookWithConst) != 0) {
      x = 2;
      // GetTimePeriod is asked again for the second comparison. In a period other than 5 or 0, the
      // code becomes 6 unless second-word flag 1 is set, in which case that flag is cleared and
      // the code stays 2.
      if (call(ctx, g::GameClock_GetTimePeriod) != 5 && call(ctx, g::GameClock_GetTimePeriod) != 0) {
        if (!flag(ctx, 0, 1))
          x = 6;
        else
          call(ctx, g::GameFlags_Assign, {0, 1, 0});
      }
    }
    // These are decimal values: modes 8, 23 and 24 are 0x08, 0x17 and 0x18.
    if (const std::uint32_t m = map_mode(ctx); m == 8 || m == 23 || m == 24) call(ctx, g::EventQueue_BuildOutput);
    call(ctx, g::Transform_SetContextEnabled, {0});
    // Codes 8 and 4 keep the title audio and the dd028 update from running.
    if (x != 8 && x != 4 && flow_field(ctx) != 0x0C) {
      call(ctx, g::GameState_ResetToTitleAudio);
      call(ctx, g::StateLogic_UpdateData_dd028);
    }
    // The BGM id is read after the bookkeeping. 0x17 and 0x18 run the date step before storage
    // closes, while 1 and 0x0E process the state record after it.
    const std::uint32_t bgm = call(ctx, g::MapArc_GetBgmId);
    if (bgm == 0x17 || bgm == 0x18) bgm_date_step(ctx, bgm);
    call(ctx, g::SaveSlot_CloseStorage);
    if (bgm == 1 || bgm == 0x0E) {
      const std::uint32_t v = call(ctx, g::SaveSlot_ProcessStateRecord, {kNone});
      call(ctx, g::StateLogic_GetDataChi_cc3bc, {v});
    }
    // When record 0 is unused, records 0, 1 and 2 are encoded in that order.
    if (call(ctx, g::SaveData_IsRecord0Used) == 0)
      for (std::uint32_t i = 0; i < 3; ++i) call(ctx, g::SaveData_EncodeRecord, {i});
  }
  // These three steps run on every path, including flow field 0x0C.
  call(ctx, g::MapArc_SetCurrentMode, {0});
  call(ctx, g::GameFlags_Assign, {0x80000000, 0, 0});
  call(ctx, g::UiSelection_SetValue, {1});
  return x;
}

void sub_screen_wait(FlowContext& ctx, std::uint32_t poll) {
  // Only a poll answer of 5 returns to the frame at 0x1E. Any other answer keeps the sub-screen
  // waiting.
  if (call(ctx, poll) != 5) return;
  call(ctx, 0x02158298);
  set_state(ctx, 0x1E);
}

// From state 0, one call saves the clock, advances twice and runs the full start, which then sets
// 0x14. Only 0x33 can return a nonzero code; every other state returns 0, and the top scene_result
// treats 0 as "stay".
std::uint32_t scene_step(FlowContext& ctx, std::uint32_t s) {
  const auto& l = ctx.layout;
  switch (s) {
    case 0:
      call(ctx, g::Mod2049a04_EnterSceneSaveClock);
      advance(ctx);
      [[fallthrough]];
    case 1:
      advance(ctx);
      [[fallthrough]];
    case 2: start_full(ctx); return 0;
    case 10: start_short(ctx); return 0;
    case 0x14: advance(ctx); advance(ctx); return 0;
    case 0x15: advance(ctx); return 0;
    case 0x16: enter_scene(ctx); return 0;
    case 0x1E: scene_frame(ctx); return 0;
    case 0x1F: set_state(ctx, 0x32); return 0;
    case 0x28: {
      const std::uint32_t r = call(ctx, g::ClockWidget_RunStateMachine);
      // Results 2 to 5 call the mode-8 callback. Only 5 returns to the frame; 2, 3 and 4 leave the
      // state at 0x28, so the widget runs again on the next call.
      if (r >= 2 && r <= 5) {
        call(ctx, g::GameFlow_InvokeCallbackMode8, {0});
        if (r == 5) set_state(ctx, 0x1E);
      }
      return 0;
    }
    case 0x29:
      if (call(ctx, g::GameClock_ClearManualTime, {scene_word(ctx, 0x1C)}) == 0) {
        set_scene_word(ctx, 0x1C, 0);
        set_state(ctx, 0x1E);
      }
      return 0;
    case 0x32: close_scene(ctx); return 0;
    // end_scene runs once no fade is active, and its exit code becomes Scene_Run's result. The
    // state is not changed here.
    case 0x33: return no_fade_active(ctx) ? end_scene(ctx) : 0;
    case 0x3C:
      // Waits for engine 1, and for engine 2 only in map mode 0x0B, matching close_scene's fades.
      // It then restarts through the short start in state 10.
      if (call(ctx, g::ScreenFade_IsActive, {1}) != 0) return 0;
      if (map_mode(ctx) == 0x0B && call(ctx, g::ScreenFade_IsActive, {2}) != 0) return 0;
      call(ctx, g::Mod2049a04_TeardownSceneIfMapState0xb_0x14);
      set_state(ctx, 10);
      return 0;
    case 0x46: sub_screen_wait(ctx, 0x0215847C); return 0;
    case 0x64: sub_screen_wait(ctx, 0x02158584); return 0;
    case 0x50:
      // Polls with scene word 0 until the answer is 0x1E, then clears the sub-screen and returns
      // to the frame.
      if (call(ctx, 0x02159C84, {scene_word(ctx, 0)}) == 0x1E) {
        call(ctx, 0x021598D4, {0x1E});
        if (call(ctx, g::Bg_ComputeTimedValuePrimary) != 0 && call(ctx, g::Camera_GetAreaForCurrentPreset) == 0)
          call(ctx, g::Bg_ResetAuxiliary, {1});
        call(ctx, g::UiLists_ClearBoth);
        call(ctx, g::GameFlags_Assign, {0x800000, 0, 0});
        call(ctx, g::GameFlags_SetField0x110, {0});
        set_state(ctx, 0x1E);
      }
      return 0;
    case 0x5A:
      if (call(ctx, 0x0215A148, {scene_word(ctx, 0)}) == 0x1E) {
        call(ctx, 0x021598D4, {0x1E});
        // The overlay is unloaded and its info reloaded only when it is currently loaded; the
        // state returns to 0x1E either way.
        if (call(ctx, g::Overlay_IsLoaded, {l.scene_overlay}) != 0) {
          call(ctx, g::Overlay_Unload, {l.scene_overlay});
          call(ctx, g::GameHeap_LoadOverlayInfo, {l.scene_overlay});
        }
        set_state(ctx, 0x1E);
      }
      return 0;
    default: return 0;
  }
}

}  // namespace

// The state is written out after the step, so scene_state_out shows the state the step chose. The
// night style is skipped in map mode 0x0B, and Bg_DispatchState runs on every call.
Result Scene_Run(FlowContext& ctx, ext::NativeArgs, std::uint32_t) {
  inc_depth(ctx);
  const std::uint32_t value = scene_step(ctx, state(ctx));
  call(ctx, g::GameFlags_ConfigureField0x90);
  write32(ctx, ctx.layout.scene_state_out, state(ctx));
  if (map_mode(ctx) != 0x0B) call(ctx, g::DateUi_SelectNightStyle);
  call(ctx, g::Bg_DispatchState);
  dec_depth(ctx);
  return value;
}

}  // namespace flow
