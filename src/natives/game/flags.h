// The game-flags object: the game's progress flags and a few related values in one object in guest
// memory, found through a global record whose word at +4 points at it. Its small accessors run as
// natives here; the clock and map natives read the same object.
#pragma once

#include <cstdint>

#include "core/ext/native.h"

namespace runtime {
struct Machine;
}

namespace natives {

// The literal of GameFlags_Test, through which the clock and map natives find the object too
// (`global_object`).
inline constexpr std::uint32_t kGameFlagsLiteral = 0x020536BC;
inline constexpr std::uint32_t kFlagWordA = 0x14;
inline constexpr std::uint32_t kFlagWordB = 0x18;

std::uint32_t GameFlags_Test(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameFlags_Assign(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameFlags_GetField0x0(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameFlags_SetField0x0(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameFlags_PushField0x4(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameFlags_SetField0x98(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameFlags_GetField0xe0(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameFlags_ComputeField0x104(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameFlags_CopyVec4_Ofs0xb8_0xc8(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);

}  // namespace natives
