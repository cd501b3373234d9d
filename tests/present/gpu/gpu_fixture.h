// The GPU tests' device: the CPU Vulkan device (lavapipe) with the validation layer and synchronisation
// validation on, opened once per test program. Without it the tests skip with one line, except under
// CI=true, where the setup script has installed it and its absence is a failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "present/gpu/gpu3d.h"
#include "support/env_var.h"

namespace gputest {

struct Lavapipe {
  std::unique_ptr<gpu3d::Gpu3d> gpu;
  std::string error;
};

inline Lavapipe& lavapipe() {
  static Lavapipe device = [] {
    Lavapipe d;
    auto opened = gpu3d::open(vk::DeviceOptions{.cpu_only = true, .validation = true});
    if (opened)
      d.gpu = std::move(*opened);
    else
      d.error = opened.error();
    return d;
  }();
  return device;
}

// Every GPU test: skips without the device, and fails on any validation message it caused.
class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Lavapipe& d = lavapipe();
    if (!d.gpu) {
      if (support::running_on_ci()) FAIL() << "lavapipe is missing: " << d.error;
      GTEST_SKIP() << "no Vulkan CPU device (lavapipe): " << d.error;
    }
    gpu = d.gpu.get();
    messages = gpu->device().validation_messages();
  }
  void TearDown() override {
    if (gpu) {
      EXPECT_EQ(gpu->device().validation_messages(), messages) << "the validation layer reported problems";
    }
  }
  gpu3d::Gpu3d* gpu = nullptr;
  std::uint64_t messages = 0;
};

}  // namespace gputest
