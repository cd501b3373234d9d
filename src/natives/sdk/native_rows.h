// The SDK native table as constant data, for the lookups that search it. Every row has its native; the
// library routines that are a no-op for this program share `nop`.
#pragma once

#include <array>

#include "core/ext/table_rows.h"
#include "natives/sdk/native_table.h"
#include "natives/sdk/natives.h"

namespace sdk::detail {

// Builds one row tying the routine's guest address and name to its handler through ext::handler;
// being constexpr, it lets the whole table below be built at compile time.
constexpr ext::NativeRow row(std::uint32_t address, std::string_view name, ext::NativeHandler handler) {
  // SDK natives are never compared against the library's routine, whatever the flag says.
  return ext::handler(address, name, ext::kCompare, handler);
}
// Deleted so that passing a null handler fails to compile instead of producing a row without a
// native, which keeps every row of the table backed by a function.
ext::NativeRow row(std::uint32_t address, std::string_view name, std::nullptr_t) = delete;

// The name in each row is the library routine's and may differ from its handler:
// TP_WaitCalibratedResult is served by TP_GetCalibratedResult, and the routines listed with nop do
// nothing and return 0. Rows must stay in ascending address order, as the checks below require.
inline constexpr std::array kSdkNatives{
    row(0x02013DE8, "CARDi_Request", &CARDi_Request),
    row(0x0201466C, "CARDi_ReadRomIDCore", &CARDi_ReadRomIDCore),
    row(0x020146C4, "CARDi_ReadRomStatusCore", &CARDi_ReadRomStatusCore),
    row(0x0201478C, "CARDi_RefreshRomCore", &nop),
    row(0x020147D8, "CARDi_ReadRomWithCPU", &CARDi_ReadRomWithCPU),
    row(0x02014B40, "CARDi_ReadRom", &CARDi_ReadRom),
    row(0x0201E1A0, "MIi_DmaFill32Async", &MIi_DmaFill32Async),
    row(0x0201E2A8, "MIi_DmaCopy32Async", &MIi_DmaCopy32Async),
    row(0x02021240, "OSi_WaitVCount0", &nop),
    row(0x02021D60, "OS_GetTick", &OS_GetTick),
    row(0x02022A44, "PXI_Init", &nop),
    row(0x02022A50, "PXI_InitFifo", &nop),
    row(0x02022B4C, "PXI_SetFifoRecvCallback", &PXI_SetFifoRecvCallback),
    row(0x02022B98, "PXI_IsCallbackReady", &PXI_IsCallbackReady),
    row(0x02022BBC, "PXI_SendWordByFifo", &PXI_SendWordByFifo),
    row(0x02022D34, "RTC_Init", &nop),
    row(0x02022DA0, "RTC_GetDateAsync", &RTC_GetDateAsync),
    row(0x02022E10, "RTC_GetDate", &RTC_GetDate),
    row(0x02022E48, "RTC_GetTimeAsync", &RTC_GetTimeAsync),
    row(0x02022EB8, "RTC_GetTime", &RTC_GetTime),
    row(0x02022EF0, "RTC_GetDateTimeAsync", &RTC_GetDateTimeAsync),
    row(0x02022F6C, "RTC_GetDateTime", &RTC_GetDateTime),
    row(0x0202514C, "TP_Init", &nop),
    row(0x020251C0, "TP_GetUserInfo", &TP_GetUserInfo),
    row(0x02025254, "TP_SetCalibrateParam", &nop),
    row(0x02025344, "TP_RequestSamplingAsync", &nop),
    row(0x020253E0, "TP_GetCalibratedResult", &TP_GetCalibratedResult),
    row(0x0202542C, "TP_WaitCalibratedResult", &TP_GetCalibratedResult),
    row(0x02025448, "TP_CalcCalibrateParam", &nop),
    row(0x02025634, "TP_GetCalibratedPoint", &TP_GetCalibratedPoint),
    row(0x02025750, "TP_WaitBusy", &nop),
    row(0x02025D68, "PMi_WaitBusy", &nop),
    row(0x0202614C, "PM_SendUtilityCommandAsync", &PM_SendUtilityCommandAsync),
    row(0x02026194, "PM_SendUtilityCommand", &PM_SendUtilityCommand),
    row(0x020261CC, "PMi_SetLEDAsync", &PMi_SetLEDAsync),
    row(0x02026230, "PMi_SetLED", &nop),
    row(0x02026258, "PM_SetBackLightAsync", &PM_SetBackLightAsync),
    row(0x020262E0, "PM_SetBackLight", &nop),
    row(0x02026380, "PM_ForceToPowerOff", &PM_ForceToPowerOff),
    row(0x020263BC, "PM_SetAmp", &nop),
    row(0x020263D4, "PMi_SetAmp", &nop),
    row(0x02026404, "PM_SetAmpGain", &nop),
    row(0x02026420, "PM_GetBattery", &PM_GetBattery),
    row(0x02026460, "PM_GetBackLight", &PM_GetBackLight),
    row(0x02026580, "PM_GoSleepMode", &PM_GoSleepMode),
    row(0x02026A6C, "PM_SetLCDPower", &PM_SetLCDPower),
};

// Pins the row count, so adding or removing a row without updating this number stops the build.
static_assert(kSdkNatives.size() == 46);
// Strictly ascending, so an address out of order or listed twice also fails the build rather than
// confusing the lookups that search the table.
static_assert(ext::strictly_ascending(kSdkNatives));

}  // namespace sdk::detail
