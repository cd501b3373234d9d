// The ARM9 image and overlays are unpacked from the card with the backward LZ reader. The first
// four input bytes choose the region end; the rest is the image.
#include <cstdint>

#include "extract/lz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t end_word = data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t{data[3]} << 24;
  util::ByteView image(data + 4, size - 4);
  // Mostly the whole image, sometimes a region end inside it or past it.
  std::uint64_t end = (end_word & 3) == 0 ? image.size() : end_word % (image.size() + 16);
  auto out = extract::decompress_blz(image, end);
  if (out && (out->size() < end || out->size() > extract::kMaxDecodedSize)) __builtin_trap();
  return 0;
}
