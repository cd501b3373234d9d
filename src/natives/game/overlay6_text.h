// Overlay 6's two profile-text routines, replaced while overlay 6 is loaded: a text holding a Latin
// letter of the translation is drawn by the game's general text routine (or left out), anything else
// goes to the game's own routine. They live in a table of overlay hooks of their own, which the call
// entry asks before its native lookup, because their addresses hold other code when overlay 6 is not
// loaded.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/ext/native.h"

namespace runtime {
struct Machine;
}

namespace natives {

inline constexpr std::uint32_t kProfileTextEntry = 0x0217CA80;
inline constexpr std::uint32_t kProfileTextById = 0x0217CBA8;

std::uint32_t Ov06ProfileDlt_DrawProfileTextEntry(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Ov06ProfileDlt_DrawProfileTextById(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);

// A native that answers for a guest address only while its overlay is loaded.
struct OverlayHook {
  std::string_view name;
  std::uint32_t overlay;
  std::uint32_t address;
  ext::NativeHandler native;
};

inline constexpr OverlayHook kOverlayHooks[] = {
    {"Ov06ProfileDlt_DrawProfileTextEntry", 6, kProfileTextEntry, &Ov06ProfileDlt_DrawProfileTextEntry},
    {"Ov06ProfileDlt_DrawProfileTextById", 6, kProfileTextById, &Ov06ProfileDlt_DrawProfileTextById},
};

// The overlay hook of the address whose overlay is in the machine's loaded-overlay list, or null.
const OverlayHook* live_overlay_hook(const runtime::Machine& machine, std::uint32_t address);

}  // namespace natives
