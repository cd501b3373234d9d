// The GPU 2D compositor: both screens composed by one compute shader at the render scale from the engines'
// layer descriptors, with the finer pictures held on the GPU: display captures and enhanced planes in a
// pool of 13 slots, replaced sprites in a sprite pool, and the 3D layer as an image of the 3D renderer.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "present/gpu/vk.h"
#include "video/ppu/picture.h"
#include "video/ppu/ppu.h"

namespace gpu2d {

inline constexpr std::uint32_t kSlots = 13;
using SlotWidths = std::array<std::uint32_t, kSlots>;

// Words of one slot at scale 1: captures (slots 0-4) and the large and small plane slots (5-12).
inline constexpr std::uint64_t kCaptureSlotWords = 0x10000;
inline constexpr std::uint64_t kLargeSlotWords = 0x40000;
inline constexpr std::uint64_t kSmallSlotWords = 0x10000;
inline constexpr std::uint64_t kSpriteWords = 4096;  // one sprite region at scale 1

namespace detail {
// Bytes of the compositor's uniform block (std140) as the CPU fills it; the shader's block must declare
// exactly these.
inline constexpr std::uint64_t kUniformBytes = 192;
}  // namespace detail

// The buffers of one scale, in bytes, and the plane slot size in words at scale 1.
struct Sizes {
  std::uint64_t slot_size = 0;
  std::uint64_t pool = 0;
  std::uint64_t records = 0;  // per engine
  std::uint64_t output = 0;   // per engine, also each read-back buffer
  std::uint64_t sprites = 0;
  std::uint64_t sprite_widths = 0;
};

// The sizes at `scale` under the device's limits: the large plane slots when the pool fits, else the
// small ones; an error when some buffer or the dispatch does not fit the device at all.
std::expected<Sizes, std::string> plan(std::uint64_t scale, const vk::Limits& limits);
// First word of slot k (0-15) at `scale`.
std::uint64_t slot_off(std::uint64_t scale, std::uint64_t slot_size, std::uint32_t k);
// Words slot k may hold at `scale`.
std::uint64_t slot_capacity(std::uint64_t scale, std::uint64_t slot_size, std::uint32_t k);

// What one compute pass draws.
struct Gpu2dJob {
  bool use_3d = false;
  std::uint32_t which_3d = 0;  // the 3D renderer's picture: 0 display, 1 captures
  const ppu::EngineLayers* layers = nullptr;
  std::uint32_t engine = 0;
  std::uint32_t mode = 0;  // 0 screen, 1 capture, 2 3D-only capture
  std::uint32_t dst = 0;   // slot of a capture
  std::uint32_t cw = 0, ch = 0;  // capture size in native pixels
};

// The pipeline's buffers for one scale; dropped whole when the scale changes.
struct Gpu2dCompositor {
  std::uint64_t scale = 0;
  Sizes sizes;
  std::unique_ptr<vk::Buffer> pool, sprites, sprite_widths;
  std::array<std::unique_ptr<vk::Buffer>, 2> records, record_staging, outputs, readback, uniforms;
  std::unique_ptr<vk::Image> placeholder_3d;  // 1 x 1, bound when no 3D picture is
};

// The compositor's home inside the GPU renderer: the device, the pipeline and its two descriptor sets
// (one per engine, rewritten before each pass), the compositor of the current scale, and the two 3D
// pictures it may read (owned by the 3D renderer; none until it has drawn).
struct Gpu2d {
  vk::Device* device = nullptr;
  std::unique_ptr<vk::ComputePipeline> pipeline;
  std::array<VkDescriptorSet, 2> sets{};
  std::optional<Gpu2dCompositor> compositor;
  std::array<const vk::Image*, 2> pictures_3d{};
};

// Builds the compositor when there is none or its scale differs (which empties both pools).
std::expected<void, std::string> ensure_pipeline(Gpu2d& g, std::uint64_t scale);
// Records one compute pass (after ensure_pipeline).
void dispatch(Gpu2d& g, VkCommandBuffer cmd, const Gpu2dJob& job, const SlotWidths& widths);
// Both screens at `scale`: engine A with the 3D layer when asked, engine B without.
std::expected<std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture>, std::string> compose_engines(
    Gpu2d& g, std::uint64_t scale, const ppu::EngineLayers& a, const ppu::EngineLayers& b, bool use_3d,
    std::uint32_t which_3d, const SlotWidths& widths);
// A display capture of source A into `slot`; false, doing nothing, when the capture involves source B.
std::expected<bool, std::string> capture_to_slot(Gpu2d& g, std::uint64_t scale, const ppu::EngineLayers& a,
                                                 std::uint32_t dispcapcnt, bool use_3d, std::uint32_t which_3d,
                                                 std::uint32_t slot, const SlotWidths& widths);
// Words from the start of a slot; a picture larger than the slot is refused.
std::expected<void, std::string> upload_slot(Gpu2d& g, std::uint64_t scale, std::uint32_t slot,
                                             std::span<const std::uint32_t> words);
// A replaced sprite's picture ((width s) words a row) and its width in native pixels.
std::expected<void, std::string> upload_sprites(Gpu2d& g, std::uint64_t scale, std::uint32_t engine,
                                                std::uint32_t oam_index, std::uint32_t width,
                                                std::span<const std::uint32_t> words);
// The last composed screen of an engine as RGBA8 bytes.
std::vector<std::uint8_t> read_back(const Gpu2d& g, std::uint32_t engine);
// `count` words of the pool from the start of a slot (for checks of what a capture wrote).
std::expected<std::vector<std::uint32_t>, std::string> read_slot(Gpu2d& g, std::uint32_t slot, std::uint64_t count);

}  // namespace gpu2d
