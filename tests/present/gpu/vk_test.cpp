// The Vulkan layer: device choice by the environment, transfers that stay inside their buffers, and
// buffers and images that start cleared.
#include "present/gpu/vk.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>

#include "present/gpu/gpu_fixture.h"
#include "support/env_var.h"

namespace {

// Only lowercase "cpu" selects the CPU device, and only "1" turns validation on. "CPU", the empty
// string, "yes" and "0" all leave their flag off, as does an unset variable (std::nullopt).
TEST(VkOptions, FromTheEnvironment) {
  struct Case {
    std::optional<std::string> device, validation;
    bool cpu_only, validate;
  };
  for (const Case& c : {Case{std::nullopt, std::nullopt, false, false}, Case{"cpu", "1", true, true},
                        Case{"CPU", "yes", false, false}, Case{"", "0", false, false}, Case{"cpu", std::nullopt, true, false}}) {
    // Both variables are set or unset on every pass, so no case inherits a value from the case
    // before it.
    support::EnvVar device("TD_VULKAN_DEVICE", c.device);
    support::EnvVar validation("TD_VULKAN_VALIDATION", c.validation);
    const vk::DeviceOptions o = vk::options_from_environment();
    EXPECT_EQ(o.cpu_only, c.cpu_only) << c.device.value_or("(unset)");
    EXPECT_EQ(o.validation, c.validate) << c.validation.value_or("(unset)");
  }
}

class VkDevice : public gputest::GpuTest {};

TEST_F(VkDevice, TheCpuDeviceWhenAskedForIt) {
  EXPECT_TRUE(gpu->device().is_cpu());
  EXPECT_FALSE(gpu->adapter_name().empty());
}

TEST_F(VkDevice, BuffersStartClearedAndTransfersStayInside) {
  vk::Device& d = gpu->device();
  auto buffer = vk::make_buffer(d, 4096, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, vk::Memory::Device);
  ASSERT_TRUE(buffer.has_value()) << buffer.error();
  auto zeros = vk::read_back(d, **buffer, 0, 4096);
  ASSERT_TRUE(zeros.has_value());
  EXPECT_EQ(*zeros, std::vector<std::uint8_t>(4096, 0));

  std::vector<std::uint8_t> bytes(100);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
  // 3996 + 100 = 4096 ends exactly at the buffer's end and must succeed. 3997 would end at 4097,
  // one byte past. An offset of ~0 would wrap if offset plus size were added unchecked. Both of
  // those must fail.
  ASSERT_TRUE(vk::upload(d, **buffer, 3996, bytes).has_value());
  auto back = vk::read_back(d, **buffer, 3996, 100);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, bytes);
  EXPECT_FALSE(vk::upload(d, **buffer, 3997, bytes).has_value());
  EXPECT_FALSE(vk::upload(d, **buffer, ~0ull, bytes).has_value());
  // 4000 + 97 = 4097 overruns by one byte on the read side as well.
  EXPECT_FALSE(vk::read_back(d, **buffer, 4000, 97).has_value());
  // Sizes above the device limit and a zero size are both refused at creation.
  EXPECT_FALSE(vk::make_buffer(d, d.limits().max_buffer + 1, 0, vk::Memory::Device).has_value());
  EXPECT_FALSE(vk::make_buffer(d, 0, 0, vk::Memory::Upload).has_value());
}

}  // namespace
