// The game's own sprite system: 256 sprite records, linked each frame into lists by priority, drawn by
// the game's routines list by list, and the placing of a cell's OAM entries relative to a sprite with
// flips, an affine matrix and an offset. Also the routines that clear its state and three setters.
#pragma once

#include <cstdint>

#include "core/ext/native.h"

namespace runtime {
struct Machine;
}

namespace natives {

// The most records one priority list is walked for: the system has 256 records, so a list that runs
// longer loops back on itself.
inline constexpr std::uint32_t kSpriteListBound = 256;

std::uint32_t Sprite_SetField8(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count);
std::uint32_t Sprite_SetFieldc(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count);
std::uint32_t Sprite_SetField20(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                std::uint32_t count);
std::uint32_t Sprite_ClearAnimation(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                    std::uint32_t count);
std::uint32_t Sprite_ClearContext(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                  std::uint32_t count);
std::uint32_t Sprite_BuildPriorityLists(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                        std::uint32_t count);
std::uint32_t Sprite_DrawAll(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count);
std::uint32_t Sprite_CopyCellOamsWithFlip(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                          std::uint32_t count);

}  // namespace natives
