// The geometry engine takes every word the guest writes to GXFIFO and the command ports. Input:
// records of five bytes, a selector and a little-endian word; selectors below 0x80 write the word
// to GXFIFO, the others to command port 0x10 + (selector & 0x7F) % 0x70. No word sequence may
// break the engine's bounds.
#include <cstdint>

#include "video/gx/gx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto e = gx::new_engine();
  for (std::size_t at = 0; at + 5 <= size; at += 5) {
    std::uint8_t selector = data[at];
    std::uint32_t word = data[at + 1] | data[at + 2] << 8 | data[at + 3] << 16 | std::uint32_t{data[at + 4]} << 24;
    if (selector < 0x80)
      gx::write_fifo(e, word);
    else
      gx::write_port(e, 0x01000100u + 0x10u + (selector & 0x7Fu) % 0x70u, word);
    if (e.building.size() > gx::kMaxFramePolygons || e.frame_vertex_count > gx::kMaxFrameVertices ||
        e.stack_pointer > 31 || e.matrix_mode > 3 || e.primitive_type > 3)
      __builtin_trap();
  }
  auto copy = e;
  if (copy.building.size() != e.building.size()) __builtin_trap();
  return 0;
}
