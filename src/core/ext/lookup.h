// The native lookup: what the call entry does with a guest address (a native, the caller's host, or
// the interpreter), and the hooked addresses at which the interpreter stops to ask it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/ext/native.h"

namespace ext {

// A guest address and its entry; the native tables are sorted arrays of these.
struct NativeRow {
  std::uint32_t address = 0;
  NativeEntry entry;
};

// The SDK table's entry first, then the game-routine table's (where the two scene-loop initialisers
// answer None), then Named with the game-routine symbol table's name, or "?". Allocates nothing;
// bisection over constant tables.
NativeEntry lookup_native(std::uint32_t address);

// For tests of the call entry and the interrupt code on synthetic images: an entry answered before the
// tables' for the addresses where it gives one. Null (the default) leaves the tables alone.
using LookupOverride = std::optional<NativeEntry> (*)(std::uint32_t address);
void set_lookup_override(LookupOverride lookup);

// The native of an overlay hook at address while its overlay is loaded, else null: the call entry asks
// it before the tables, as those addresses hold other code when the overlay is not loaded.
NativeHandler live_overlay_native(const runtime::Machine& machine, std::uint32_t address);

// The game-routine native table, ascending by address.
std::span<const NativeRow> game_native_rows();
// The game's own list of hook candidates beside the symbol and SDK tables (order carries no meaning).
std::span<const std::uint32_t> game_hook_candidates();

// Walks the three candidate lists one after another (the symbol table's addresses, the game list, the
// SDK table's addresses) and yields every candidate at or below kLastHookedAddress whose entry is
// Handler or Labelled; a candidate in two lists is yielded twice. Start from a default cursor.
inline constexpr std::uint32_t kLastHookedAddress = 0x020FBFFF;
struct HookCursor {
  std::size_t list = 0;
  std::size_t index = 0;
};
std::optional<std::uint32_t> next_hooked_address(HookCursor& cursor);

// The hooked guest addresses, ascending, each once.
std::vector<std::uint32_t> list_hooked_addresses();

}  // namespace ext
