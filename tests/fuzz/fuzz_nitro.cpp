// Character and screen files come from the content folder's assets; no file may crash the reader or
// give more tile or map bytes than the file holds.
#include <cstdint>

#include "present/assets/nitro.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const util::ByteView bytes(data, size);
  if (auto file = nitro::parse_container(bytes)) {
    for (const auto& [tag, block] : file->blocks)
      if (block.offset < 8 || (tag.empty())) __builtin_trap();
  }
  if (auto chr = nitro::parse_ncgr(bytes)) {
    if (chr->tiles.size() > size) __builtin_trap();
    if (chr->bits_per_pixel != 4 && chr->bits_per_pixel != 8) __builtin_trap();
  }
  if (auto screen = nitro::parse_nscr(bytes))
    if (screen->map.size() > size) __builtin_trap();
  return 0;
}
