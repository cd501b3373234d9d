// The card's name and allocation tables are the first thing read from a player's file.
#include <cstdint>

#include "extract/tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView rom(data, size);
  auto files = extract::read_file_tables(rom);
  if (files) {
    for (const auto& f : *files)
      if (f.end < f.start || f.end > size || !util::safe_relative_path(f.path)) __builtin_trap();
  }
  return 0;
}
