// The 2D middleware's OAM managers: each owns a range of OAM entries and affine parameter sets in a
// shadow copy of OAM, gathers the frame's sprites there and transfers them to the hardware OAM. Also
// the two small loads into the main and sub engine's OAM.
#pragma once

#include <cstdint>

#include "core/ext/native.h"

namespace runtime {
struct Machine;
}

namespace natives {

std::uint32_t NNS_G2dEntryOamManagerOam(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                        std::uint32_t count);
std::uint32_t NNS_G2dEntryOamManagerAffine(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                           std::uint32_t count);
std::uint32_t NNS_G2dResetOamManagerBuffer(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                           std::uint32_t count);
std::uint32_t NNS_G2dApplyOamManagerToHW(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                         std::uint32_t count);
std::uint32_t CpuLoadOAMMain_(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count);
std::uint32_t CpuLoadOAMSub_(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count);

}  // namespace natives
