// The busy 2D scene the picture benchmarks share: four text and affine backgrounds, 128 sprites, both
// windows and blending, on both engines (engine A with a 3D layer). Built once per program.
#pragma once

#include "support/ppu_scene.h"

namespace bench {

struct BusyScene {
  support::PpuScene scene;
  BusyScene() {
    support::build_busy_scene(scene, 0, true);
    support::build_busy_scene(scene, 1, false);
  }
};

inline const ram::MemoryBus& busy_bus() {
  static BusyScene busy;
  return busy.scene.bus();
}

}  // namespace bench
