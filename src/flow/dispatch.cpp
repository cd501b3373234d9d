/*
 * Routes guest addresses either to a flow native from a fixed table or to the game's own routine.
 * Each native runs between the guest's enter and leave calls. The file also packs plain words into
 * argument arrays for guest calls and for nested flow runs, and it implements the shared helpers
 * of the flow vocabulary as plain guest calls. run_top is the per-frame entry: it builds a context
 * and runs Main_ScopedFadeCheck, which goes one state depth deeper and, when that state is 0, runs
 * Top_Run through dispatch.
 */
#include "flow/dispatch.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "flow/guest_routines.h"
#include "flow/natives.h"
#include "util.h"

namespace flow {

namespace {

// These addresses carry no native hook: guest code that calls them runs the game's own routine; only
// the flow reaches the natives, through this table.
constexpr std::array kFlowTable{
    FlowEntry{g::Main_ScopedFadeCheck, "Main_ScopedFadeCheck", Main_ScopedFadeCheck},
    FlowEntry{g::Scene_Run, "Scene_Run", Scene_Run},
    FlowEntry{g::Top_BootOverlays, "Top_BootOverlays", Top_BootOverlays},
    FlowEntry{g::Top_Run, "Top_Run", Top_Run},
    FlowEntry{g::SaveSelect_Run, "SaveSelect_Run", SaveSelect_Run},
    FlowEntry{g::Screen_Request, "Screen_Request", Screen_Request},
    FlowEntry{g::Screen_Run, "Screen_Run", Screen_Run},
    FlowEntry{g::Screen_Transition, "Screen_Transition", Screen_Transition},
    FlowEntry{g::Screen_LoadOverlay, "Screen_LoadOverlay", Screen_LoadOverlay},
    FlowEntry{g::Screen_UnloadOverlay, "Screen_UnloadOverlay", Screen_UnloadOverlay},
    FlowEntry{g::SceneLoopA_Init, "SceneLoopA_Init", SceneLoopA_Init},
    FlowEntry{g::SceneLoopA_Run, "SceneLoopA_Run", SceneLoopA_Run},
    FlowEntry{g::SceneLoopB_Init, "SceneLoopB_Init", SceneLoopB_Init},
    FlowEntry{g::SceneLoopB_Run, "SceneLoopB_Run", SceneLoopB_Run},
};

// Bit 31 of Top_Run's result marks the flow as ended.
constexpr std::uint32_t kEndedBit = 0x80000000;
constexpr std::uint32_t kMainStateEnded = 2;

}  // namespace

const FlowEntry* find_flow_native(std::uint32_t address) {
  // A linear search over the fourteen entries; the first entry with the address wins.
  for (const FlowEntry& e : kFlowTable)
    if (e.address == address) return &e;
  return nullptr;
}

std::uint32_t dispatch(FlowContext& ctx, std::uint32_t address, ext::NativeArgs args, std::uint32_t count) {
  const FlowEntry* e = find_flow_native(address);
  // An address outside the table becomes a guest call with no enter or leave.
  if (!e) return ctx.guest.call(address, args, count);
  ctx.guest.enter(address, e->name, args, count);
  // The native's result is empty for routines without a result; leave gets that optional and
  // decides the returned word.
  const std::optional<std::uint32_t> result = e->native(ctx, args, count);
  return ctx.guest.leave(address, result, args, count);
}

std::uint32_t required_arg(ext::NativeArgs args, std::uint32_t count, std::uint32_t i) {
  // Both the declared count and the span's length are checked, so ext::arg is never asked for an
  // argument past either one.
  if (i >= count || i >= args.size()) util::fatal(fmt::format("flow native called without its argument {}", i));
  return ext::arg(args, count, i);
}

std::uint32_t call_args(FlowContext& ctx, std::uint32_t address, ext::NativeArgs args) {
  // The count is the span's own length.
  return ctx.guest.call(address, args, static_cast<std::uint32_t>(args.size()));
}

namespace {
using WordArgs = std::array<ext::NativeArg, 8>;
std::uint32_t pack(WordArgs& args, std::initializer_list<std::uint32_t> words) {
  // More than eight words is fatal rather than cut short; the return value is how many slots were
  // filled.
  if (words.size() > args.size()) util::fatal("flow call with too many arguments");
  std::uint32_t n = 0;
  for (std::uint32_t w : words) args[n++] = ext::NativeArg::word(w);
  return n;
}
}  // namespace

std::uint32_t call(FlowContext& ctx, std::uint32_t address, std::initializer_list<std::uint32_t> words) {
  WordArgs args{};
  const std::uint32_t n = pack(args, words);
  // Only the first n slots are passed, not all eight.
  return ctx.guest.call(address, std::span(args.data(), n), n);
}

std::uint32_t run(FlowContext& ctx, std::uint32_t address, std::initializer_list<std::uint32_t> words) {
  WordArgs args{};
  const std::uint32_t n = pack(args, words);
  // Unlike call, this goes through dispatch, so a flow address reaches its native with enter and
  // leave.
  return dispatch(ctx, address, std::span(args.data(), n), n);
}

// These helpers are plain guest calls and never pass through the flow table.
void inc_depth(FlowContext& ctx) { call(ctx, g::Main_IncStateDepth); }
void dec_depth(FlowContext& ctx) { call(ctx, g::Main_DecStateDepth); }
std::uint32_t state(FlowContext& ctx) { return call(ctx, g::Main_GetStateAtDepth); }
void set_state(FlowContext& ctx, std::uint32_t s) { call(ctx, g::Main_SetState, {s}); }
void advance(FlowContext& ctx) { call(ctx, g::Main_AdvanceStateSequence); }

bool no_fade_active(FlowContext& ctx) {
  // && short-circuits: screen 2 is queried only when screen 1 reports 0.
  return call(ctx, g::ScreenFade_IsActive, {1}) == 0 && call(ctx, g::ScreenFade_IsActive, {2}) == 0;
}

void load_overlay(FlowContext& ctx, std::uint32_t o) {
  call(ctx, g::Overlay_Load, {o});
  call(ctx, g::GameHeap_LoadOverlayInfoAlt, {o});
}

void drop_overlay(FlowContext& ctx, std::uint32_t o) {
  // The unload takes the all-ones word rather than o; o is used only for the reload of overlay
  // information.
  call(ctx, g::Overlay_Unload, {0xFFFFFFFF});
  call(ctx, g::GameHeap_LoadOverlayInfo, {o});
}

std::uint32_t run_top(const rom::FlowLayout& layout, ext::GuestAccess& guest) {
  FlowContext ctx{layout, guest};
  // Called with no arguments; an empty result would count as 0.
  return Main_ScopedFadeCheck(ctx, {}, 0).value_or(0);
}

Result Main_ScopedFadeCheck(FlowContext& ctx, ext::NativeArgs, std::uint32_t) {
  // The depth goes up before the state is read and down after Top_Run, so Top_Run sees the deeper
  // level and the depth is balanced on return.
  inc_depth(ctx);
  std::uint32_t result = 0;
  // Top_Run returning 0x80000003 gives 2 and 0x3 gives 0. When the state is not 0, nothing runs
  // and the result is 0.
  if (state(ctx) == 0) result = (run(ctx, g::Top_Run) & kEndedBit) ? kMainStateEnded : 0;
  dec_depth(ctx);
  return result;
}

}  // namespace flow
