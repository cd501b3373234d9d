// The 2D middleware's bit reader: packed bit fields read most significant bit first from guest memory,
// one byte fetched at a time. The glyph drawing of the text natives and the middleware's own read
// routine share it.
#pragma once

#include <cstdint>

#include "core/ext/native.h"

namespace runtime {
struct Machine;
}

namespace natives {

// A reader as the guest keeps it (address of the next byte, bits left in the current byte as a signed
// byte, the current byte), plus the instruction units its reads have cost so far.
struct BitReaderState {
  std::uint32_t address = 0;
  std::int8_t bits_left = 0;
  std::uint8_t current = 0;
  std::uint64_t units = 0;
};

// Reads `count` bits (1 to 8 in the game's own use). Every read costs 13 units and every fetched byte
// 24 more. The result is masked with 0xFF >> ((8 - count) mod 32), which is also what any other count
// (0, negative, or above 8) is masked with.
std::uint32_t bit_reader_read(runtime::Machine& machine, BitReaderState& state, std::uint32_t count);

std::uint32_t NNSi_G2dBitReaderRead(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                    std::uint32_t count);

}  // namespace natives
