// The presenter's GPU renderer: the device with its adapter name, the 2D compositor with its pools, the
// 3D renderer and the two 3D pictures the compositor reads (0 for display, 1 for captures). The 3D is
// drawn by two compute passes: one walks the frame's triangles per sample of a target k times the
// scale, the other marks edges and reduces each k x k block to one word (RGB555, bit 15, coverage in
// bits 16-20). Enhanced and replaced textures live in a 4096 x 4096 atlas.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <memory>
#include <string>

#include "present/gpu/atlas.h"
#include "present/gpu/gpu2d.h"
#include "present/gpu/vk.h"
#include "present/texcache/prepare.h"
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
  std::expected<void, std::string> draw_3d(const ram::MemoryBus& memory, const gx::GeometryFrame& frame,
                                           const present::Draw3dRequest& request, std::uint32_t which) override;
  void note_captured_bank(std::uint32_t bank) override;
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

  // The 3D picture `which` as last drawn or set (for checks), row-major words.
  std::expected<std::vector<std::uint32_t>, std::string> read_3d(std::uint32_t which);
  // The samples of the last 3D drawing before edge marking, four f32 (r, g, b, a) each, row-major.
  std::expected<std::vector<float>, std::string> read_samples();
  const Atlas& atlas() const { return atlas_; }
  std::uint8_t captured_banks() const { return captured_banks_; }
  // How many textures the enhanced-texture step has prepared since the renderer was made.
  std::uint64_t textures_prepared() const { return textures_prepared_; }

 private:
  std::expected<vk::Image*, std::string> picture(std::uint32_t which, std::uint64_t width, std::uint64_t height);
  std::expected<void, std::string> ensure_3d();
  std::expected<void, std::string> ensure_targets(std::uint64_t width, std::uint64_t height);
  std::expected<void, std::string> ensure_atlas();
  // Writes the placed textures' entries and texels into the atlas and moves the kept ones.
  std::expected<void, std::string> fill_atlas(const FramePlacement& placement,
                                              const std::vector<texcache::PreparedTexture>& prepared);
  std::expected<void, std::string> enhance_textures(const ram::MemoryBus& memory,
                                                    const std::vector<raster3d::ClippedPolygon>& polygons,
                                                    const std::vector<std::uint8_t>& image,
                                                    const std::vector<std::uint8_t>& palette,
                                                    const present::Draw3dRequest& request,
                                                    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>& entries);

  std::unique_ptr<vk::Device> device_;
  std::array<std::unique_ptr<vk::Image>, 2> pictures_3d_;
  gpu2d::Gpu2d gpu2d_;
  // The 3D renderer's pipelines, descriptor sets and buffers.
  // The raster pass without and with texture filtering.
  std::array<std::unique_ptr<vk::ComputePipeline>, 2> raster_;
  std::unique_ptr<vk::ComputePipeline> resolve_;
  std::array<VkDescriptorSet, 2> raster_set_{};
  VkDescriptorSet resolve_set_ = VK_NULL_HANDLE;
  std::unique_ptr<vk::Buffer> u_, r_, tex_, pal_, ent_, atlas_buffer_, atlas_staging_, triangles_, bins_;
  std::unique_ptr<vk::Buffer> sample_colour_, sample_depth_id_;
  std::uint64_t target_w_ = 0, target_h_ = 0;
  Atlas atlas_;
  // The filter strengths the atlas's textures were enhanced with: other strengths empty it.
  std::optional<std::pair<float, float>> atlas_strengths_;
  std::uint8_t captured_banks_ = 0;
  std::uint64_t textures_prepared_ = 0;
};

// The frame's fan triangles as the 3D shader reads them (36 words each), in drawing order, for a target
// of width x height samples, each with the atlas entry of its texture pair (0 for none). Polygons that
// can never draw a sample (alpha 0, shadow) and degenerate triangles are left out, as on the CPU.
std::vector<std::uint32_t> triangle_words(const std::vector<raster3d::ClippedPolygon>& polygons,
                                          std::uint64_t width, std::uint64_t height,
                                          const std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>& entries);
// The triangles of `triangle_words` by 16 x 16 tile of the target: per tile (row-major) the index of
// its list's first entry, one more word for the end, then the lists of triangle indices, each in drawing
// order.
std::vector<std::uint32_t> bin_triangles(std::span<const std::uint32_t> words, std::uint64_t width,
                                         std::uint64_t height);

namespace detail {
// Bytes of the raster and resolve passes' uniform blocks (std140) as the renderer fills them; each
// shader's block must declare exactly these, or the device reads past what was written.
inline constexpr std::uint64_t kRasterUniformBytes = 544;
inline constexpr std::uint64_t kResolveUniformBytes = 160;
}  // namespace detail

// A renderer on the first adapter the options allow, or why there is none.
std::expected<std::unique_ptr<Gpu3d>, std::string> open(const vk::DeviceOptions& options);

// The factory the shell installs: options from the environment; none without an adapter.
present::GpuFactory factory();

}  // namespace gpu3d
