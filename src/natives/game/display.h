// Small setters of display state: the main display switched on in its saved mode, alpha blending in
// one register write, the screen swap bit, a background's visible flag and two projection fields.
#pragma once

#include <cstdint>

#include "core/ext/native.h"

namespace runtime {
struct Machine;
}

namespace natives {

std::uint32_t GX_DispOn(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count);
std::uint32_t G2x_SetBlendAlpha_(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                 std::uint32_t count);
std::uint32_t Display_SetLcdScreenSwap(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                       std::uint32_t count);
std::uint32_t Gfx_SetBgVisibleFlag(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                   std::uint32_t count);
std::uint32_t Projection_SetCallback(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                     std::uint32_t count);

}  // namespace natives
