// The screen natives: one screen record in guest memory and its phase machine (build, load, begin,
// run, next screen, finished, alternative result), with each screen id's code overlay swapped in.
#include <array>

#include "flow/guest_routines.h"
#include "flow/natives.h"

namespace flow {

namespace {

// Screen record fields.
constexpr std::uint32_t kPhase = 0x00, kKind = 0x04, kId = 0x0C, kCleared = 0x10, kResult = 0x14,
                        kAltResult = 0x18, kValue = 0x1C, kObject = 0x20, kRestart = 0x24;
// Screen object fields.
constexpr std::uint32_t kObjectRestable = 0x11C, kObjectBgState = 0x298;
// Byte size of the object allocated for kind 0 screens; the restable word at 0x11C and the
// BG-state word at 0x298 lie within it.
constexpr std::uint32_t kObjectSize = 0x29C;

// Screen_Run dispatches on the phase. Screen_Request sets Build, and the phases then run Build,
// Load, Begin, Running. Running lasts until Screen_Transition chooses Next (back to Build),
// Finished (to Idle, returning the result) or AltResult (returning the alternative result, then
// back to Running). Begun moves straight to Running.
enum Phase : std::uint32_t { Idle = 0, Build = 1, Load = 2, Begin = 3, Begun = 4, Running = 5, Next = 6,
                             Finished = 7, AltResult = 8 };

// The display-control values of both engines for a screen id.
struct ScreenDisplay {
  std::uint32_t main, sub;
};
// Ids 5 and 10 are checked before the range. So 5 gives main 0x200010 and sub 0x10, 10 gives 0x10
// for both, other ids from 1 to 20 give 0x200010 for both, and 0 or anything above 20 gives 0x10
// for both.
constexpr ScreenDisplay display_for(std::uint32_t id) {
  if (id == 5) return {0x200010, 0x10};
  if (id == 10) return {0x10, 0x10};
  if (id >= 1 && id <= 20) return {0x200010, 0x200010};
  return {0x10, 0x10};
}

// Absent when the id exceeds rom::kMaxScreenId, lies past the table, or hits an empty entry; the
// callers then load or drop nothing.
std::optional<std::uint32_t> overlay_of(const std::vector<std::optional<std::uint32_t>>& table, std::uint32_t id) {
  if (id > rom::kMaxScreenId || id >= table.size()) return std::nullopt;
  return table[id];
}

// Keeps the bits in and_mask and ORs in or_bits; for example, mask 0xFFFF1FFF with 0 clears bits
// 13 to 15.
void modify32(FlowContext& ctx, std::uint32_t address, std::uint32_t and_mask, std::uint32_t or_bits) {
  write32(ctx, address, (read32(ctx, address) & and_mask) | or_bits);
}
void modify16(FlowContext& ctx, std::uint32_t address, std::uint32_t and_mask) {
  write16(ctx, address, read16(ctx, address) & and_mask);
}

std::uint32_t field(FlowContext& ctx, std::uint32_t offset) { return read32(ctx, ctx.layout.screen_record + offset); }
void set_field(FlowContext& ctx, std::uint32_t offset, std::uint32_t v) {
  write32(ctx, ctx.layout.screen_record + offset, v);
}
void open_restable(FlowContext& ctx, std::uint32_t table) { call(ctx, g::ResTable_Open, {1, table}); }

void build(FlowContext& ctx) {
  const std::uint32_t w = ctx.layout.screen_sub_window;
  const std::uint32_t m = ctx.layout.screen_dispcnt_mask;
  call(ctx, g::GfxRes_CallHookPtr);
  modify32(ctx, g::kDispCnt, 0xFFFF1FFF, 0);
  modify32(ctx, g::kSubDispCnt, 0xFFFF1FFF, 0);
  // ~0x3F clears the low six bits of WinOut and of the sub window register at w. ~0x3F00 clears
  // bits 8 to 13 of WinIn and of the register at w - 2.
  modify16(ctx, g::kWinOut, ~0x3Fu);
  modify16(ctx, w, ~0x3Fu);
  modify16(ctx, g::kWinIn, ~0x3F00u);
  modify16(ctx, w - 2, ~0x3F00u);
  call(ctx, g::G2x_SetBlendAlpha_, {g::kBlend, 0, 0, 0});
  call(ctx, g::G2x_SetBlendAlpha_, {w + 6, 0, 0, 0});
  const std::uint32_t kind = field(ctx, kKind);
  if (kind == 0) {
    // The id is read where it is used: the routines called between may change the screen record.
    if (field(ctx, kId) != 0) {
      call(ctx, g::GX_DispOn);
      modify32(ctx, g::kSubDispCnt, ~0u, 0x10000);
      call(ctx, g::Ui_SetFlagsOfs4_0_1);
      call(ctx, g::Gfx_Apply2dOnlyBanksAndInitVramMgrs);
      modify32(ctx, g::kDispCnt, ~0u, 0x1F00);
      modify32(ctx, g::kSubDispCnt, ~0u, 0x1F00);
      call(ctx, g::Screen_Setup_02084ED4);
    }
    // Runs for every kind 0 screen, including id 0, which skipped the setup above and gets 0x10 on
    // both engines.
    const ScreenDisplay d = display_for(field(ctx, kId));
    modify32(ctx, g::kDispCnt, m, d.main);
    modify32(ctx, g::kSubDispCnt, m, d.sub);
    const std::uint32_t object = call(ctx, g::Alloc_0203FDA8, {kObjectSize});
    set_field(ctx, kObject, object);
    call(ctx, g::Screen_ClearObject, {object});
  } else if (kind == 1) {
    call(ctx, g::GX_DispOn);
    modify32(ctx, g::kSubDispCnt, ~0u, 0x10000);
    call(ctx, g::Gfx_ApplyDefaultBanksAndInitVramMgrs);
    // The mask 0xFFFFE0FF clears bits 8 to 12, so adding 0x1800 afterwards is the same as setting
    // bits 11 and 12.
    write32(ctx, g::kDispCnt, (read32(ctx, g::kDispCnt) & 0xFFFFE0FF) + 0x1800);
  }
  set_field(ctx, kPhase, Load);
}

// Kind 0 opens the screen restable for the layout, then the object's own table (or the default
// when it is 0) for backgrounds and sprites, and finally the default again. Other kinds go
// straight to Begin.
void load(FlowContext& ctx) {
  if (field(ctx, kKind) == 0) {
    const auto& l = ctx.layout;
    open_restable(ctx, l.screen_restable);
    const std::uint32_t procedures = call(ctx, g::Screen_ProcedureTable, {field(ctx, kId)});
    call(ctx, g::Screen_LoadLayout, {field(ctx, kObject), procedures});
    // Read after Screen_LoadLayout has run on the cleared object. A table word of 0 falls back to
    // the layout's default restable.
    std::uint32_t t = read32(ctx, field(ctx, kObject) + kObjectRestable);
    open_restable(ctx, t != 0 ? t : l.screen_default_restable);
    call(ctx, g::Screen_InitializeBgs);
    call(ctx, g::Screen_LoadSprites);
    open_restable(ctx, l.screen_default_restable);
  }
  set_field(ctx, kPhase, Begin);
}

// Kind 1 only moves on to Running. Kind 2 selects background state 0 and clears the visible flag.
void begin(FlowContext& ctx) {
  const std::uint32_t kind = field(ctx, kKind);
  if (kind == 0) {
    call(ctx, g::Screen_Begin, {field(ctx, kId)});
    if (read32(ctx, field(ctx, kObject) + kObjectBgState) != 0) call(ctx, g::Bg_SelectState, {2, 1});
    if (const std::uint32_t t = read32(ctx, field(ctx, kObject) + kObjectRestable); t != 0) open_restable(ctx, t);
    call(ctx, g::Screen_DrawSprites);
    open_restable(ctx, ctx.layout.screen_default_restable);
  } else if (kind == 2) {
    call(ctx, g::Bg_SelectState, {2, 0});
    call(ctx, g::Gfx_SetBgVisibleFlag, {1, 0, 0});
  }
  set_field(ctx, kPhase, Running);
}

// The steps shared by "next screen" and "finished": the old screen's sprites and backgrounds go.
void close_screen(FlowContext& ctx) {
  call(ctx, g::Screen_RestartSprites);
  call(ctx, g::Bg_AdvanceGfxSequence);
  // The restart word is zeroed between the sprite restart and the BG hook, on both the Next and
  // the Finished paths.
  set_field(ctx, kRestart, 0);
  call(ctx, g::BgLoad_CallHookPtr);
}

}  // namespace

Result Screen_LoadOverlay(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count) {
  if (auto o = overlay_of(ctx.layout.load_overlays, required_arg(args, count, 0))) load_overlay(ctx, *o);
  return std::nullopt;
}

Result Screen_UnloadOverlay(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count) {
  if (auto o = overlay_of(ctx.layout.unload_overlays, required_arg(args, count, 0))) drop_overlay(ctx, *o);
  return std::nullopt;
}

// Kind and phase are written before the range check. A kind above 2 therefore leaves phase Build
// with the id, cleared and value fields untouched, and build matches neither kind branch for it.
Result Screen_Request(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t kind = required_arg(args, count, 0);
  const std::uint32_t id = required_arg(args, count, 1);
  required_arg(args, count, 2);
  const std::optional<std::uint32_t> value =
      args[2].kind == ext::ArgKind::Word ? std::optional<std::uint32_t>(args[2].value) : std::nullopt;
  set_field(ctx, kKind, kind);
  set_field(ctx, kPhase, Build);
  if (kind > 2) return std::nullopt;
  // Kind 0 loads the id's overlay before storing the id; kinds 1 and 2 store kNone as the id.
  if (kind == 0) {
    run(ctx, g::Screen_LoadOverlay, {id});
    set_field(ctx, kId, id);
  } else {
    set_field(ctx, kId, kNone);
  }
  set_field(ctx, kCleared, kNone);
  if (value) set_field(ctx, kValue, *value);
  return std::nullopt;
}

// Returns kNone while the screen is in progress. Only Finished and AltResult return a stored
// value, which is what the top and the scene loops wait for.
Result Screen_Run(FlowContext& ctx, ext::NativeArgs, std::uint32_t) {
  switch (field(ctx, kPhase)) {
    case Build: build(ctx); return kNone;
    case Load: load(ctx); return kNone;
    case Begin: begin(ctx); return kNone;
    case Begun: set_field(ctx, kPhase, Running); return kNone;
    case Running:
      // RunCurrent's answer goes to Screen_Transition, which acts only on 3, 4 and 5.
      // Bg_DispatchState runs for every kind.
      if (field(ctx, kKind) == 0) run(ctx, g::Screen_Transition, {call(ctx, g::Screen_RunCurrent)});
      call(ctx, g::Bg_DispatchState);
      return kNone;
    case Next:
      close_screen(ctx);
      set_field(ctx, kPhase, Build);
      return kNone;
    case Finished: {
      const std::uint32_t r = field(ctx, kResult);
      close_screen(ctx);
      set_field(ctx, kPhase, Idle);
      // Only the main engine's display control is restored here; the sub engine keeps what the
      // screen left, as the game does.
      modify32(ctx, g::kDispCnt, ctx.layout.screen_dispcnt_mask, 0x200010);
      return r;
    }
    case AltResult: {
      const std::uint32_t r = field(ctx, kAltResult);
      set_field(ctx, kPhase, Running);
      return r;
    }
    default: return kNone;
  }
}

// Answer 3 swaps the current screen's overlay for that of the id from Screen_GetNext and rebuilds
// through Next. Answer 4 unloads and finishes with Screen_GetResult. Answer 5 stores an
// alternative result and keeps the screen loaded.
Result Screen_Transition(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count) {
  switch (required_arg(args, count, 0)) {
    case 3: {
      run(ctx, g::Screen_UnloadOverlay, {field(ctx, kId)});
      set_field(ctx, kPhase, Next);
      const std::uint32_t n = call(ctx, g::Screen_GetNext);
      set_field(ctx, kId, n);
      run(ctx, g::Screen_LoadOverlay, {n});
      break;
    }
    case 4: {
      run(ctx, g::Screen_UnloadOverlay, {field(ctx, kId)});
      set_field(ctx, kPhase, Finished);
      set_field(ctx, kId, kNone);
      set_field(ctx, kResult, call(ctx, g::Screen_GetResult));
      break;
    }
    case 5:
      set_field(ctx, kAltResult, call(ctx, g::Screen_GetAltResult));
      set_field(ctx, kPhase, AltResult);
      break;
    default: break;
  }
  return std::nullopt;
}

}  // namespace flow
