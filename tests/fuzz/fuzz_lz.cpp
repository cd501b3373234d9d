// LZ10 and LZ11 entries come straight from the card's archives.
#include <algorithm>
#include <cstdint>

#include "extract/lz.h"
#include "save.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  auto lz = extract::decompress_lz(in);
  auto lz10 = save::decompress_lz10(in);
  if (size >= 4) {
    std::size_t want = data[1] | data[2] << 8 | data[3] << 16;
    if (lz && lz->size() != want) __builtin_trap();
    // The LZ10 reader runs at most 17 bytes past D; the general reader gives the same bytes cut to D.
    if (lz10 && (lz10->size() < want || lz10->size() > want + 17)) __builtin_trap();
    if (data[0] == 0x10 && bool(lz) != bool(lz10)) __builtin_trap();
    if (lz && lz10 && !std::equal(lz->begin(), lz->end(), lz10->begin())) __builtin_trap();
  }
  return 0;
}
