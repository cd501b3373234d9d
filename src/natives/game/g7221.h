// The voice decoder natives: the game's G.722.1 frame decoder and the reset of its decoder context run
// natively. The frame's bits still come from the game's own callback; the decoding is the voice
// decoder's, with the tables of the content folder's table pack, and the samples go back into guest
// memory. One host decoder is kept per guest decoder context and decoder index.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/ext/native.h"
#include "core/native_state.h"
#include "core/ram.h"
#include "sound/siren.h"

namespace natives {

// Time charged for one decoded frame of `frame_length` samples.
constexpr std::uint64_t decode_charge(std::uint32_t frame_length) {
  return std::uint64_t{frame_length} * 171'744 / 640;
}

// The little-endian halfwords at address + 2i for i from first to end - 1, read through the bus.
std::vector<std::uint16_t> read_frame_words(const ram::MemoryBus& bus, std::uint32_t address, std::uint32_t first,
                                            std::uint32_t end);

// (ctx, output address, decoder index) -> the frame length word of the context.
std::uint32_t G7221_DecodeFrame(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count);
// (ctx) -> 0
std::uint32_t G7221_ResetDecoderBuffers(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                        std::uint32_t count);

}  // namespace natives
