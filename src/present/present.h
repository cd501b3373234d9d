// The presenter: the main thread's object that turns the display copy of the machine's memory into the
// two screen pictures at the chosen resolution, with its settings and the caches it keeps between
// frames. Three paths: the native CPU path (the DS resolution, exactly what the 2D engines draw), the
// scaled CPU path (any other setting without a GPU renderer) and the GPU path, where the CPU describes
// each engine's layers and the GPU draws the 3D and composes them at the scale.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "present/assets/plane_index.h"
#include "present/assets/texture_index.h"
#include "present/display_options.h"
#include "present/enhance.h"
#include "present/texcache/params.h"
#include "present/gpu_renderer.h"
#include "video/gx/gx.h"
#include "video/ppu/picture.h"
#include "video/ppu/ppu.h"
#include "core/ram.h"

namespace raster3d {
struct Rgba;
}

namespace present {

// Upscaling filter strengths: texture sharpness, texture denoise, background sharpness, denoise.
using EnhanceParams = texcache::EnhanceParams;

// The frame's 3D layer at the scale, kept while the geometry engine's swap count stays the same.
struct Scaled3d {
  ppu::Rgb555Picture picture;               // (256 s) x (192 s), bit 15 where a polygon was drawn
  std::optional<std::vector<std::uint8_t>> coverage;  // per pixel, with anti-aliasing
};
struct Cache3d {
  std::uint64_t swap_count = 0;
  std::optional<Scaled3d> layer;
};

// (VRAM bank, (byte offset, value) pairs): a capture as it would stand in VRAM at the DS resolution.
using VramPatch = std::pair<std::uint64_t, std::vector<std::pair<std::uint64_t, std::uint16_t>>>;

struct Presenter {
  // Settings.
  std::uint64_t scale = 1;  // at least 1
  bool smooth_motion = false;
  DisplayOptions options;
  bool anti_aliasing = false;
  EnhanceParams enhance;
  std::optional<std::filesystem::path> mods_folder;
  std::optional<std::filesystem::path> dump_folder;

  // The names of textures and planes; immutable, replaced whole (a frame step keeps the one it began
  // with).
  std::shared_ptr<const assetindex::TextureIndex> texture_index = std::make_shared<const assetindex::TextureIndex>();
  std::shared_ptr<const assetindex::PlaneIndex> plane_index = std::make_shared<const assetindex::PlaneIndex>();
  // The GPU renderer, shared with the frame steps for their duration; none draws on the CPU.
  std::shared_ptr<GpuRenderer> gpu;

  // Caches.
  std::optional<std::uint64_t> gpu_3d_frame;  // swap count of the 3D the GPU holds for display
  Cache3d cache_3d;
  std::map<std::uint32_t, ppu::CaptureRecord> capture_cache;  // by VRAM write block 0-3
  std::optional<ppu::CaptureRecord> smooth_capture;
  std::optional<VramPatch> vram_patch;
  std::map<std::uint32_t, gx::GeometryFrame> smooth_frames;  // by DISPCAPCNT & 0x7FFFFFFF, at most 8
  std::vector<std::uint32_t> smooth_order;  // their keys, the one stored longest ago first
  std::array<std::uint32_t, 13> slot_widths{};
  // Plane and sprite enhancement (GPU path).
  PlaneState planes;
  SpriteState sprites;
};

// A presenter with default options and empty caches; scale 0 becomes 1.
Presenter new_presenter(std::uint64_t scale, bool smooth_motion);
// Rebuilds the presenter for new options: folders, enhancement and indexes carried over, every cache
// empty.
void reconfigure(Presenter& presenter, std::uint64_t scale, const DisplayOptions& options, bool anti_aliasing);
// Stores new enhancement strengths (nothing happens when they compare equal to the current ones).
void set_enhancement(Presenter& presenter, const EnhanceParams& params);
// Replaces the replacement-image and dump folders; a dump folder is created with its parents (a
// failure is ignored here, the first failed dump reports it) and dump failures are reported afresh.
void set_folders(Presenter& presenter, std::optional<std::filesystem::path> mods,
                 std::optional<std::filesystem::path> dump);
// Install a new texture or plane index in place of the old one; nothing is cleared.
void set_texture_index(Presenter& presenter, assetindex::TextureIndex index);
void set_plane_index(Presenter& presenter, assetindex::PlaneIndex index);
// Switches the GPU renderer on (keeping one that exists) or off, and empties the caches whose pictures
// belong to one kind of path. Gives the adapter name while a renderer exists.
std::optional<std::string> enable_gpu(Presenter& presenter, bool on);

// True when the settings ask for exactly what the 2D engines draw at 256 x 192.
bool native_path(const Presenter& presenter);

// The two screen pictures (top, bottom) of the frame whose display copy `memory` is. The copy is
// written for the duration of the call (the VRAM patch) and is as received afterwards.
std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture> render_frame(Presenter& presenter, ram::MemoryBus& memory);

// The 3D layer of `frame` at the presenter's scale (anti-aliased through a double-size target).
Scaled3d render_3d_scaled(const Presenter& presenter, const ram::MemoryBus& memory, const gx::GeometryFrame& frame);

// The smooth-motion frames kept at most, the one stored longest ago going first.
inline constexpr std::size_t kSmoothFrames = 8;

// A received frame's display-capture step: with `capture` set and a scaled path, repeats the capture at
// the scale (on the GPU when there is a renderer) and keeps it for the VRAM block it wrote, with the VRAM
// values the machine's own capture left; the frame's geometry is kept by DISPCAPCNT. With smooth motion,
// a capture whose frame matches the last one of the same DISPCAPCNT polygon by polygon is also made from
// the midpoint of the two frames, and its native pixels patch every rendered frame's VRAM copy. `before`
// is what the machine's capture overwrote in its bank when it also read that bank as source B: the
// capture is repeated from the bank as it was.
void capture_frame(Presenter& presenter, ram::MemoryBus& memory, std::uint32_t capture, std::uint32_t dispcapcnt,
                   const VramPatch& before = {});
// The frame halfway between two frames that match polygon by polygon (same count, not 0, and per polygon
// the same vertex count, attribute, TEXIMAGE_PARAM and PLTT_BASE): the current frame with each vertex value
// prev + (cur - prev) x 0.5; none when they do not match.
std::optional<gx::GeometryFrame> midpoint_frame(const gx::GeometryFrame& previous, const gx::GeometryFrame& current);
// Keeps a deep copy of `frame` as the smooth-motion frame of `key`, dropping the frame stored longest ago
// beyond kSmoothFrames.
void remember_smooth_frame(Presenter& presenter, std::uint32_t key, const gx::GeometryFrame& frame);
// The records a capture into `block` may read: every other block's, and the block's own while VRAM still
// holds what it recorded.
std::vector<const ppu::CaptureRecord*> capture_sources(const std::map<std::uint32_t, ppu::CaptureRecord>& cache,
                                                      std::uint32_t block, const ram::MemoryBus& memory);
// `count` (offset, value) pairs of a bank from `offset` on, two bytes apart, wrapping at 128 KiB.
std::vector<std::pair<std::uint64_t, std::uint16_t>> vram_words(const ram::MemoryBus& memory, std::uint64_t bank,
                                                                std::uint64_t offset, std::uint64_t count);
// The 3D request of the presenter's settings for the GPU.
Draw3dRequest draw_request(const Presenter& presenter);
// The capture of `frame` at the presenter's scale.
std::vector<std::uint16_t> capture_scaled(const Presenter& presenter, const ram::MemoryBus& memory,
                                          std::uint32_t dispcapcnt, const gx::GeometryFrame& frame,
                                          const std::vector<const ppu::CaptureRecord*>& sources);

// Writes the pairs into the bank of `memory` and returns the pairs they replaced.
std::vector<std::pair<std::uint64_t, std::uint16_t>> patch_vram(ram::MemoryBus& memory, const VramPatch& patch);

// Colour conversions of RGBA f32 pixels (channels nominally 0-1): RGB555 with bit 15 where alpha > 0
// (a pixel with alpha <= 0 or NaN is 0 whole), and pool words (bit 15 always, bits 16-31 clear). A NaN
// channel gives 0.
std::vector<std::uint16_t> to_rgb555(std::span<const raster3d::Rgba> pixels);
std::vector<std::uint32_t> to_pool_words(std::span<const raster3d::Rgba> pixels);

}  // namespace present
