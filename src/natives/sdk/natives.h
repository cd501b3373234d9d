// The system library's natives for the card, backup memory, power management, clock, touch panel,
// inter-processor FIFO, DMA, data cache and tick counter. Each has the NativeHandler signature and is
// listed in the SDK table (the cache natives in the game-routine table) under the routine's address.
#pragma once

#include <cstdint>

#include "core/ext/native.h"

namespace sdk {

#define TD_SDK_NATIVE(name) \
  std::uint32_t name(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count)

// Card and backup memory.
TD_SDK_NATIVE(CARDi_Request);
TD_SDK_NATIVE(CARDi_ReadRom);
TD_SDK_NATIVE(CARDi_ReadRomWithCPU);
TD_SDK_NATIVE(CARDi_ReadRomIDCore);
TD_SDK_NATIVE(CARDi_ReadRomStatusCore);

// Power management.
TD_SDK_NATIVE(PM_SendUtilityCommand);
TD_SDK_NATIVE(PM_SendUtilityCommandAsync);
TD_SDK_NATIVE(PMi_SetLEDAsync);
TD_SDK_NATIVE(PM_SetBackLightAsync);
TD_SDK_NATIVE(PM_GetBattery);
TD_SDK_NATIVE(PM_GetBackLight);
TD_SDK_NATIVE(PM_SetLCDPower);
TD_SDK_NATIVE(PM_GoSleepMode);
TD_SDK_NATIVE(PM_ForceToPowerOff);

// Real-time clock.
TD_SDK_NATIVE(RTC_GetDate);
TD_SDK_NATIVE(RTC_GetTime);
TD_SDK_NATIVE(RTC_GetDateTime);
TD_SDK_NATIVE(RTC_GetDateAsync);
TD_SDK_NATIVE(RTC_GetTimeAsync);
TD_SDK_NATIVE(RTC_GetDateTimeAsync);

// Touch panel.
TD_SDK_NATIVE(TP_GetUserInfo);
TD_SDK_NATIVE(TP_GetCalibratedResult);  // also serves TP_WaitCalibratedResult
TD_SDK_NATIVE(TP_GetCalibratedPoint);

// Inter-processor FIFO, DMA, tick counter and data cache.
TD_SDK_NATIVE(PXI_SetFifoRecvCallback);
TD_SDK_NATIVE(PXI_IsCallbackReady);
TD_SDK_NATIVE(PXI_SendWordByFifo);
TD_SDK_NATIVE(MIi_DmaCopy32Async);
TD_SDK_NATIVE(MIi_DmaFill32Async);
TD_SDK_NATIVE(OS_GetTick);
TD_SDK_NATIVE(DC_FlushRange);
TD_SDK_NATIVE(DC_InvalidateRange);

// Interrupt requests.
TD_SDK_NATIVE(OS_ResetRequestIrqMask);

#undef TD_SDK_NATIVE

}  // namespace sdk
