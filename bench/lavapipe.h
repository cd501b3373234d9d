// The GPU benchmarks' device: the CPU Vulkan device (lavapipe), opened once per program; none without it.
#pragma once

#include <memory>

#include "present/gpu/gpu3d.h"

namespace bench {

inline gpu3d::Gpu3d* lavapipe() {
  static std::unique_ptr<gpu3d::Gpu3d> gpu = [] {
    auto opened = gpu3d::open(vk::DeviceOptions{.cpu_only = true});
    return opened ? std::move(*opened) : nullptr;
  }();
  return gpu.get();
}

}  // namespace bench
