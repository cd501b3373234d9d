// Calling a guest address through the native call entry from a test, with plain-word arguments, and a
// callback target that records what it was called with.
//
//   const std::uint32_t r0 = support::call_native(*machine, 0x02021D60, {});          // OS_GetTick
//   support::call_native(*machine, 0x02022DA0, {date, support::kRecordingCallback | 1, 7});
//   EXPECT_EQ(machine->pxi_callbacks.at(0), 7u);   // the callback saw (0, 7)
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/ext/call.h"
#include "core/machine.h"

namespace support {

// PXI_SetFifoRecvCallback stores its second argument under its first in the machine's FIFO callbacks,
// natively: used as a guest callback it records the (first, second) words it received, and a call that
// arrives at this address shows that bit 0 of the callback was cleared.
inline constexpr std::uint32_t kRecordingCallback = 0x02022B4C;

inline std::uint32_t call_native(runtime::Machine& machine, std::uint32_t address,
                                 std::initializer_list<std::uint32_t> words) {
  std::vector<ext::NativeArg> args;
  for (std::uint32_t w : words) args.push_back(ext::NativeArg::word(w));
  ext::NoHost host;
  return ext::call(machine, host, address, args, static_cast<std::uint32_t>(args.size()));
}

}  // namespace support
