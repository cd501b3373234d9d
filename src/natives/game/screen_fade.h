// The game's screen fades: both screens step their master brightness once per frame towards black,
// white or back to normal. The state of both fades is one record in guest memory (the main screen's
// half first, the sub screen's 20 bytes on); the natives start fades and the frame step moves them.
#pragma once

#include <cstdint>

#include "core/ext/native.h"

namespace runtime {
struct Machine;
}

namespace natives {

// The 16-bit master-brightness register value for a fade value in 20.12 fixed point.
std::uint16_t brightness_register(std::int32_t value);

// One frame of both fades.
void update_screen_fade(runtime::Machine& machine);

std::uint32_t ScreenFade_ToBlack(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count);
std::uint32_t ScreenFade_ToWhite(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count);
std::uint32_t ScreenFade_ToClear(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count);
std::uint32_t ScreenFade_IsActive(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                  std::uint32_t count);

}  // namespace natives
