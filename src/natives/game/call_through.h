// Small game routines that only call another routine whose address sits in their literal pool, passing
// on their own arguments or a few fixed words; the call goes through the call entry, so a native at the
// target runs natively.
#pragma once

#include <cstdint>

#include "core/ext/native.h"

namespace runtime {
struct Machine;
}

namespace natives {

// Passing on their first four arguments.
std::uint32_t GfxRes_CallHookPtr(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t BgLoad_CallHookPtr(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t SceneLoop_NopCallbackA(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t SceneLoop_NopCallbackB(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t UiFlow_ThunkTertiary(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t RandEvent_InvokeCallbackData_d9fc8(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);

// Passing words of their own.
std::uint32_t GameClock_CallHookWith1(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameClock_CallHookWith0(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameFlags_SetBitRange(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameFlags_CallHookWithConst(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t FadeState_InvokeCallbackA(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t SaveData_InvokeCallbackWithField1ec(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Screen_ClearObject(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);

}  // namespace natives
