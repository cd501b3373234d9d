// The game's overlay loader, unloader and query, run natively: they copy overlay code from the engine
// image, run its static initialisers and keep the machine's loaded-overlay list beside the game's own
// slot words. Loading and unloading keep the hook marks of the overlay hooks
// (overlay6_text.h) in step with the list.
#pragma once

#include <cstdint>

#include "core/ext/native.h"

namespace natives {

std::uint32_t Overlay_Load(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Overlay_Unload(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Overlay_IsLoaded(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);

}  // namespace natives
