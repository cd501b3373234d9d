// The ARM9 program, its module parameters and autoload table come from the player's file.
#include <cstdint>

#include "extract/code.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView rom(data, size);
  auto image = extract::read_arm9(rom);
  if (!image) return 0;
  auto blocks = extract::write_autoloads(rom, *image);
  if (!blocks) return 0;
  std::uint64_t total = 0;
  for (const auto& b : *blocks) total += b.bytes.size();
  if (total > image->size()) __builtin_trap();
  return 0;
}
