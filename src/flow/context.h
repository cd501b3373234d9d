// What every flow native works with: the layout of the game's addresses and the guest access, plus the
// small vocabulary the state machines are written in (guest calls, memory words, the main state
// stack, the two fade queries). The flow keeps no state of its own: everything lives in guest memory.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/ext/guest_access.h"
#include "flow_layout.h"

namespace flow {

// The guest's "no entry" word in the game's state tables.
inline constexpr std::uint32_t kNone = 0xFFFFFFFF;

struct FlowContext {
  const rom::FlowLayout& layout;
  ext::GuestAccess& guest;
};

// A flow native: one step of the game's routine it replaces; none for routines without a result.
using FlowNative = std::optional<std::uint32_t> (*)(FlowContext& ctx, ext::NativeArgs args, std::uint32_t count);

// Guest calls with plain words, or with any arguments.
std::uint32_t call(FlowContext& ctx, std::uint32_t address, std::initializer_list<std::uint32_t> words = {});
std::uint32_t call_args(FlowContext& ctx, std::uint32_t address, ext::NativeArgs args);

inline std::uint32_t read32(FlowContext& ctx, std::uint32_t address) { return ctx.guest.read(address, 4); }
inline void write32(FlowContext& ctx, std::uint32_t address, std::uint32_t v) { ctx.guest.write(address, v, 4); }
inline std::uint32_t read16(FlowContext& ctx, std::uint32_t address) { return ctx.guest.read(address, 2); }
inline void write16(FlowContext& ctx, std::uint32_t address, std::uint32_t v) { ctx.guest.write(address, v, 2); }

// The main state stack, through the game's own routines.
void inc_depth(FlowContext& ctx);
void dec_depth(FlowContext& ctx);
std::uint32_t state(FlowContext& ctx);
void set_state(FlowContext& ctx, std::uint32_t s);
void advance(FlowContext& ctx);

// Neither screen fades: ScreenFade_IsActive(1), then (only when that is 0) ScreenFade_IsActive(2).
bool no_fade_active(FlowContext& ctx);

// Overlay o in: Overlay_Load(o), GameHeap_LoadOverlayInfoAlt(o). Out: the current overlay is unloaded
// and o's information reloaded.
void load_overlay(FlowContext& ctx, std::uint32_t o);
void drop_overlay(FlowContext& ctx, std::uint32_t o);

// Runs the flow native of `address` as flow::dispatch does (enter, native, leave) with plain words.
std::uint32_t run(FlowContext& ctx, std::uint32_t address, std::initializer_list<std::uint32_t> words = {});

}  // namespace flow
