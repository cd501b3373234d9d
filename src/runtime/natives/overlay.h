// The game's overlay loader, unloader and query, run natively: they copy overlay code from the engine
// image, run its static initialisers and keep the machine's loaded-overlay list beside the game's own
// slot words.
#pragma once

#include <cstdint>

#include "runtime/ext/native.h"

namespace natives {

// Addresses that carry a native-hook mark exactly while overlay 6 is loaded.
inline constexpr std::uint32_t kOverlay6Hooks[] = {0x0217CA80, 0x0217CBA8};

std::uint32_t Overlay_Load(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Overlay_Unload(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Overlay_IsLoaded(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);

}  // namespace natives
