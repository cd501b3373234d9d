// The busy 3D frame the 3D benchmarks share: 2,048 lit, textured polygons, about a third translucent,
// covering the screen about three times, over the busy textures with blending and the alpha test on.
// Built once per program.
#pragma once

#include "support/raster_scene.h"

namespace bench {

struct BusyFrame {
  ram::MemoryBus bus = support::texture_bus();
  gx::GeometryFrame frame = support::busy_frame(2048, 3, 7);
  BusyFrame() {
    support::put_busy_textures(bus);
    ram::write32(bus, 0x04000060, 0x0C);  // blending and alpha test
    ram::write8(bus, 0x04000340, 3);
  }
};

inline const BusyFrame& busy_frame() {
  static const BusyFrame busy;
  return busy;
}

}  // namespace bench
