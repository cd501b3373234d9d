// The 3D side's natives: the system library's 4x4 fixed-point matrix product and the model renderer's
// node-mixing command, which blends the matrices of several nodes by weight into one matrix-stack slot.
#pragma once

#include <cstdint>

#include "core/ext/native.h"

namespace runtime {
struct Machine;
}

namespace natives {

std::uint32_t MTX_Concat44(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count);
std::uint32_t NNSi_G3dFuncSbc_NODEMIX(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                      std::uint32_t count);

}  // namespace natives
