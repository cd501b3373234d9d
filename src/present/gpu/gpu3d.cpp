#include "present/gpu/gpu3d.h"

#include <cstring>

namespace gpu3d {

Gpu3d::Gpu3d(std::unique_ptr<vk::Device> device) : device_(std::move(device)) { gpu2d_.device = device_.get(); }

// The compositor's buffers and the pictures go before the device they were made on.
Gpu3d::~Gpu3d() {
  gpu2d_ = {};
  for (auto& p : pictures_3d_) p.reset();
}

std::string Gpu3d::adapter_name() const { return device_->name(); }

std::expected<void, std::string> Gpu3d::set_3d(std::uint64_t scale, std::uint32_t which,
                                               const ppu::Rgb555Picture& picture,
                                               const std::vector<std::uint8_t>* coverage) {
  if (which > 1) return std::unexpected(std::string("GPU 3D: no such picture"));
  const std::uint64_t w = 256 * scale, h = 192 * scale;
  if (picture.width != w || picture.height != h || picture.pixels.size() != w * h)
    return std::unexpected(std::string("GPU 3D: picture of another size"));
  std::unique_ptr<vk::Image>& image = pictures_3d_[which];
  if (!image || image->width() != w || image->height() != h) {
    gpu2d_.pictures_3d[which] = nullptr;
    image.reset();
    auto made = vk::make_image(*device_, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                               VK_FORMAT_R32_UINT, VK_IMAGE_USAGE_STORAGE_BIT);
    if (!made) return std::unexpected(made.error());
    image = std::move(*made);
  }
  // RGB555 with bit 15 where drawn, the coverage (0-16) in bits 16-20.
  const bool with_coverage = coverage && coverage->size() == picture.pixels.size();
  std::vector<std::uint32_t> texels(picture.pixels.size());
  for (std::size_t i = 0; i < texels.size(); ++i)
    texels[i] = picture.pixels[i] | (with_coverage ? std::uint32_t{(*coverage)[i] & 31u} << 16 : 0u);
  const auto bytes = std::as_bytes(std::span<const std::uint32_t>(texels));
  auto ok = vk::upload_image(*device_, *image, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!ok) return ok;
  gpu2d_.pictures_3d[which] = image.get();
  return {};
}

std::expected<std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture>, std::string> Gpu3d::compose_engines(
    std::uint64_t scale, const ppu::EngineLayers& a, const ppu::EngineLayers& b, bool use_3d, std::uint32_t which,
    const present::SlotWidths& widths) {
  return gpu2d::compose_engines(gpu2d_, scale, a, b, use_3d, which, widths);
}

std::expected<bool, std::string> Gpu3d::capture_to_slot(std::uint64_t scale, const ppu::EngineLayers& a,
                                                        std::uint32_t dispcapcnt, bool use_3d, std::uint32_t which,
                                                        std::uint32_t slot, const present::SlotWidths& widths) {
  return gpu2d::capture_to_slot(gpu2d_, scale, a, dispcapcnt, use_3d, which, slot, widths);
}

std::expected<void, std::string> Gpu3d::upload_slot(std::uint64_t scale, std::uint32_t slot,
                                                    std::span<const std::uint32_t> words) {
  return gpu2d::upload_slot(gpu2d_, scale, slot, words);
}

std::expected<std::uint64_t, std::string> Gpu3d::plane_slot_words(std::uint64_t scale) {
  if (auto ok = gpu2d::ensure_pipeline(gpu2d_, scale); !ok) return std::unexpected(ok.error());
  return gpu2d_.compositor->sizes.slot_size;
}

std::expected<void, std::string> Gpu3d::upload_sprites(std::uint64_t scale, std::uint32_t engine,
                                                       std::uint32_t oam_index, std::uint32_t width,
                                                       std::span<const std::uint32_t> words) {
  return gpu2d::upload_sprites(gpu2d_, scale, engine, oam_index, width, words);
}

std::expected<std::unique_ptr<Gpu3d>, std::string> open(const vk::DeviceOptions& options) {
  auto device = vk::open_device(options);
  if (!device) return std::unexpected(device.error());
  return std::make_unique<Gpu3d>(std::move(*device));
}

present::GpuFactory factory() {
  return []() -> std::unique_ptr<present::GpuBackend> {
    auto gpu = open(vk::options_from_environment());
    if (!gpu) return nullptr;
    return std::move(*gpu);
  };
}

}  // namespace gpu3d
