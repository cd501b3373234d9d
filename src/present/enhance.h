// Plane and sprite enhancement on the GPU path. Every text background of both engines is rendered whole at
// the DS resolution and keyed by its pixels; a plane that stayed the same for two displayed frames is
// dumped on request, replaced by the player's image when the mods folder has one, or, when it looks like a
// photograph, upscaled; the result goes into the compositor's pool slot 5 + engine * 4 + BG, which the
// compositor then samples instead of the plane's tiles. Sprites are dumped and replaced the same way (never
// upscaled) into the compositor's sprite pool.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ram.h"
#include "present/gpu_renderer.h"
#include "present/texcache/image.h"
#include "video/ppu/ppu.h"

namespace present {

struct Presenter;

inline constexpr std::uint32_t kPlaneSlots = 8;       // engine * 4 + BG
inline constexpr std::uint32_t kFirstPlanePoolSlot = 5;
inline constexpr std::uint32_t kSpriteSlots = 256;    // engine * 128 + OAM index
// More distinct opaque colours than this make a plane photo-like (upscaled without a mod).
inline constexpr std::uint32_t kPhotoColours = 47;
// The plane image cache is emptied before an insertion when it holds more than this.
inline constexpr std::size_t kPlaneImageCacheLimit = 32;
// Key sets and the mod presence map are emptied when they reach this many keys, so a long session never
// grows them without end; forgetting only costs a repeated file check (dumps are never overwritten).
inline constexpr std::size_t kKeyMemoryLimit = 1 << 16;
// The sprite mod cache is emptied when its images hold more bytes than this.
inline constexpr std::uint64_t kSpriteModBytesLimit = 64ull << 20;
// Side limits of replacement images: a plane at most 512 wide, a sprite at most 64, at up to 8 times.
inline constexpr std::uint32_t kMaxPlaneModSide = 4096;
inline constexpr std::uint32_t kMaxSpriteModSide = 512;

using PlaneTables = std::array<ppu::PlaneTable, 2>;  // engine A's, then engine B's
using SpriteFlags = std::array<std::vector<std::uint8_t>, 2>;

// What plane enhancement keeps between frames, by plane slot.
struct PlaneState {
  std::array<std::optional<std::uint64_t>, kPlaneSlots> seen;      // key on the last displayed frame
  std::array<std::optional<std::uint64_t>, kPlaneSlots> uploaded;  // key of the image in the pool slot
  std::array<std::string, kPlaneSlots> logged;                     // last description printed
  std::array<std::optional<std::uint64_t>, kPlaneSlots> plain;     // key found neither replaced nor photo-like
  // (plane key, scale) -> the image at the scale as pool words.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<const std::vector<std::uint32_t>>> images;
  std::unordered_set<std::uint64_t> dumped;
  std::unordered_map<std::uint64_t, bool> mods;  // key -> a replacement file exists
  // The last picture of each slot with its key: an unchanged plane is compared, not hashed again.
  std::array<std::vector<std::uint16_t>, kPlaneSlots> last_pixels;
  std::array<std::uint64_t, kPlaneSlots> last_widths{};
  std::array<std::uint64_t, kPlaneSlots> last_keys{};
};

// What the sprite step keeps between frames.
struct SpriteState {
  std::unordered_set<std::uint64_t> dumped;
  // key -> the replacement image, or none when the mods folder has none (remembered too).
  std::unordered_map<std::uint64_t, std::shared_ptr<const texcache::Rgba8Image>> mods;
  std::uint64_t mod_bytes = 0;
  std::array<std::optional<std::uint64_t>, kSpriteSlots> slots;  // key of the uploaded replacement
};

// Bytes of a u16 picture, two per pixel, little-endian.
std::vector<std::uint8_t> pixel_bytes(std::span<const std::uint16_t> pixels);
// The keys: FNV-1a 64 of the width (4 bytes) then the pixels for a plane; of the width's and height's low
// bytes then the pixels for a sprite.
std::uint64_t plane_key(std::uint64_t width, std::span<const std::uint16_t> pixels);
std::uint64_t sprite_key(std::uint64_t width, std::uint64_t height, std::span<const std::uint16_t> pixels);
// Distinct colours (bits 0-14) among the opaque pixels, counting stops at `limit`.
std::uint32_t distinct_colours(std::span<const std::uint16_t> pixels, std::uint32_t limit);
// An RGB555 picture (bit 15 opaque) as the dump writer's image.
texcache::RgbaF32Image dump_image(std::uint64_t width, std::uint64_t height, std::span<const std::uint16_t> pixels);

// The plane tables of both engines for this frame, uploading what changed into the locked renderer. For a
// display capture (for_display false) the displayed frames' keys are only compared, never changed.
std::expected<PlaneTables, std::string> enhance_planes(Presenter& presenter, const ram::MemoryBus& memory,
                                                       GpuBackend& gpu, bool for_display);
// The replaced-sprite flags of both engines (128 bytes each), uploading new replacements.
std::expected<SpriteFlags, std::string> replace_sprites(Presenter& presenter, const ram::MemoryBus& memory,
                                                        GpuBackend& gpu);

}  // namespace present
