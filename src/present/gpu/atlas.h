// The texture atlas's bookkeeping, apart from the GPU: which enhanced or replaced texture lies where in
// the 4096 x 4096 atlas, placed on shelves (rows filled left to right, a new row when one is full), the
// map from texture key to entry, the keys that did not fit (so they are not prepared again every frame),
// when the atlas starts over, and which (TEXIMAGE_PARAM, PLTT_BASE) pairs of a frame may be enhanced at
// all.
//
// The atlas starts over only when a frame brings a texture that no longer fits, at most once in that
// frame; the frame's own textures are placed first again, so a scene that keeps its textures never
// prepares one twice, however full the atlas is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/vram.h"
#include "present/texcache/key.h"
#include "video/raster3d/raster3d.h"

namespace gpu3d {

inline constexpr std::uint32_t kAtlasSide = 4096;
// Entry indices go to the shader as 12 bits: 4095 entries at most, entry 0 meaning "none".
inline constexpr std::size_t kMaxEntries = 4095;

struct AtlasEntry {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const AtlasEntry&) const = default;
};

struct Atlas {
  std::vector<AtlasEntry> entries;  // entry 0 = (0, 0, 0, 0) once anything was placed
  std::unordered_map<texcache::TextureKey, std::uint32_t> by_key;
  // Textures that did not fit since the last reset: drawn from the DS texture memory, not prepared again.
  std::unordered_set<texcache::TextureKey> unplaceable;
  std::uint32_t cursor_x = 0, row_y = 0, row_height = 0;
};

// A prepared texture of a frame, by key, at the size it has in the atlas (0 x 0: not to be placed).
struct SizedTexture {
  texcache::TextureKey key = 0;
  std::uint32_t width = 0, height = 0;
};

// What placing a frame's new textures did.
struct FramePlacement {
  bool reset = false;
  // The frame's textures that were in the atlas before the reset and were placed again: where their
  // texels lay before, and their new entry (whose texels the caller moves there).
  std::vector<std::pair<AtlasEntry, std::uint32_t>> moved;
  // Per new texture, in order, its entry; none when it did not fit.
  std::vector<std::optional<std::uint32_t>> placed;
};

// Empties the atlas: entries, key map, the keys that did not fit, and the shelf position.
void reset(Atlas& atlas);
// Indices into `keys` (a frame's texture keys) of the textures to prepare: those with a key that is
// neither in the atlas nor known not to fit, each key once, in order.
std::vector<std::size_t> new_textures(const Atlas& atlas, std::span<const std::optional<texcache::TextureKey>> keys);
// Places a frame's new textures in order. When one does not fit but would fit an empty atlas, the atlas
// starts over (once a frame): the frame's textures already in it (`frame_keys`, in order) are placed
// first, then the new ones again from the first; what does not fit after that is unplaceable until the
// next start-over.
FramePlacement place_frame(Atlas& atlas, std::span<const std::optional<texcache::TextureKey>> frame_keys,
                           std::span<const SizedTexture> fresh);
// Places a texture of width x height on the shelves and maps its key to the new entry; none, with the
// key remembered as unplaceable and the shelves unchanged, when it does not fit.
std::optional<std::uint32_t> place(Atlas& atlas, texcache::TextureKey key, std::uint32_t width, std::uint32_t height);
// The entry index of a key, 0 when it has none.
std::uint32_t entry_of(const Atlas& atlas, std::optional<texcache::TextureKey> key);

// The distinct (TEXIMAGE_PARAM, PLTT_BASE) pairs of the polygons, ascending, whose texture slot (bits
// 14-15) is mapped as texture image from one of banks A-D and from none that a display capture wrote
// (bit b of `captured_banks` for bank b).
std::vector<std::pair<std::uint32_t, std::uint32_t>> textured_pairs(const std::vector<raster3d::ClippedPolygon>& polygons,
                                                                    const vram::VramBanks& banks,
                                                                    std::uint8_t captured_banks);

}  // namespace gpu3d
