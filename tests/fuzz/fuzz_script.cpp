// Scripts are descrambled from the card; the same call must undo itself on any input.
#include <algorithm>
#include <cstdint>

#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  auto once = script::descramble(in);
  if (once.size() != size) __builtin_trap();
  auto twice = script::descramble(once);
  if (!std::equal(twice.begin(), twice.end(), data)) __builtin_trap();
  return 0;
}
