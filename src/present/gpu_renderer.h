// What the presenter asks of a GPU renderer, without any GPU header: the shell installs the real one (the
// Vulkan renderer of the GPU library) through install_gpu, and tests install fakes. Every call returns an
// error text when the GPU failed; the presenter then drops the renderer and draws on the CPU.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <optional>
#include <vector>

#include "core/ram.h"
#include "present/display_options.h"
#include "present/texcache/fsr.h"
#include "present/texcache/key.h"
#include "video/gx/gx.h"
#include "video/ppu/picture.h"
#include "video/ppu/ppu.h"

namespace present {

// The width in DS pixels of the picture held in each of the 13 pool slots.
using SlotWidths = std::array<std::uint32_t, 13>;

// How the GPU draws one 3D frame: the supersampling factor (1, or 2 with anti-aliasing), the display
// options, and what the enhanced-texture step reads (folders, names, filter strengths).
struct Draw3dRequest {
  std::uint64_t scale = 1;
  std::uint64_t k = 1;
  DisplayOptions options;
  std::optional<std::filesystem::path> mods_folder;
  std::optional<std::filesystem::path> dump_folder;
  std::shared_ptr<const texcache::TextureIndex> texture_index;
  texcache::EnhanceParams enhance;
};

class GpuBackend {
 public:
  virtual ~GpuBackend() = default;
  virtual std::string adapter_name() const = 0;
  // A 3D layer already drawn at the scale into the renderer's 3D picture `which` (0 for display, 1 for
  // captures), with its coverage when anti-aliased: how the compositor's checks hand it a known layer.
  virtual std::expected<void, std::string> set_3d(std::uint64_t scale, std::uint32_t which,
                                                  const ppu::Rgb555Picture& picture,
                                                  const std::vector<std::uint8_t>* coverage) = 0;
  // The frame's 3D drawn on the GPU into the renderer's 3D picture `which` (0 display, 1 captures).
  virtual std::expected<void, std::string> draw_3d(const ram::MemoryBus& memory, const gx::GeometryFrame& frame,
                                                   const Draw3dRequest& request, std::uint32_t which) = 0;
  // Marks VRAM bank 0-3 (A-D) as written by a display capture on the GPU path: textures in it are never
  // enhanced from then on.
  virtual void note_captured_bank(std::uint32_t bank) = 0;
  virtual std::expected<std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture>, std::string> compose_engines(
      std::uint64_t scale, const ppu::EngineLayers& a, const ppu::EngineLayers& b, bool use_3d, std::uint32_t which,
      const SlotWidths& widths) = 0;
  virtual std::expected<bool, std::string> capture_to_slot(std::uint64_t scale, const ppu::EngineLayers& a,
                                                           std::uint32_t dispcapcnt, bool use_3d, std::uint32_t which,
                                                           std::uint32_t slot, const SlotWidths& widths) = 0;
  virtual std::expected<void, std::string> upload_slot(std::uint64_t scale, std::uint32_t slot,
                                                       std::span<const std::uint32_t> words) = 0;
  // The pixels a plane may have to fit its pool slot at scale 1 (the slot size the compositor chose for the
  // device at `scale`).
  virtual std::expected<std::uint64_t, std::string> plane_slot_words(std::uint64_t scale) = 0;
  virtual std::expected<void, std::string> upload_sprites(std::uint64_t scale, std::uint32_t engine,
                                                          std::uint32_t oam_index, std::uint32_t width,
                                                          std::span<const std::uint32_t> words) = 0;
};

// Makes a renderer, or none when there is no GPU adapter.
using GpuFactory = std::function<std::unique_ptr<GpuBackend>()>;
// The factory present::enable_gpu uses; without one there is never a GPU renderer.
void install_gpu(GpuFactory factory);

// The presenter's GPU renderer: the backend behind the one lock of presentation. A holder that stopped
// with an exception leaves the lock poisoned, and every later lock is a broken invariant.
class GpuRenderer {
 public:
  explicit GpuRenderer(std::unique_ptr<GpuBackend> backend) : backend_(std::move(backend)) {}

  class Lock {
   public:
    explicit Lock(GpuRenderer& r);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    GpuBackend& operator*() const { return *renderer_.backend_; }
    GpuBackend* operator->() const { return renderer_.backend_.get(); }

   private:
    GpuRenderer& renderer_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::unique_ptr<GpuBackend> backend_;
};

}  // namespace present
