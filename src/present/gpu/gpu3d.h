// The presenter's GPU renderer: the device with its adapter name, the 2D compositor with its pools and
// the two 3D pictures the compositor reads (0 for display, 1 for captures). Until the GPU draws the 3D
// itself, the presenter hands it the CPU's 3D layer at the scale.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "present/gpu/gpu2d.h"
#include "present/gpu/vk.h"
#include "present/gpu_renderer.h"

namespace gpu3d {

class Gpu3d final : public present::GpuBackend {
 public:
  explicit Gpu3d(std::unique_ptr<vk::Device> device);
  ~Gpu3d() override;

  vk::Device& device() { return *device_; }
  gpu2d::Gpu2d& compositor() { return gpu2d_; }

  std::string adapter_name() const override;
  std::expected<void, std::string> set_3d(std::uint64_t scale, std::uint32_t which, const ppu::Rgb555Picture& picture,
                                          const std::vector<std::uint8_t>* coverage) override;
  std::expected<std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture>, std::string> compose_engines(
      std::uint64_t scale, const ppu::EngineLayers& a, const ppu::EngineLayers& b, bool use_3d, std::uint32_t which,
      const present::SlotWidths& widths) override;
  std::expected<bool, std::string> capture_to_slot(std::uint64_t scale, const ppu::EngineLayers& a,
                                                   std::uint32_t dispcapcnt, bool use_3d, std::uint32_t which,
                                                   std::uint32_t slot, const present::SlotWidths& widths) override;
  std::expected<void, std::string> upload_slot(std::uint64_t scale, std::uint32_t slot,
                                               std::span<const std::uint32_t> words) override;
  std::expected<std::uint64_t, std::string> plane_slot_words(std::uint64_t scale) override;
  std::expected<void, std::string> upload_sprites(std::uint64_t scale, std::uint32_t engine, std::uint32_t oam_index,
                                                  std::uint32_t width, std::span<const std::uint32_t> words) override;

 private:
  std::unique_ptr<vk::Device> device_;
  std::array<std::unique_ptr<vk::Image>, 2> pictures_3d_;
  gpu2d::Gpu2d gpu2d_;
};

// A renderer on the first adapter the options allow, or why there is none.
std::expected<std::unique_ptr<Gpu3d>, std::string> open(const vk::DeviceOptions& options);

// The factory the shell installs: options from the environment; none without an adapter.
present::GpuFactory factory();

}  // namespace gpu3d
