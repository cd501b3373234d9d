// The texture atlas's bookkeeping, apart from the GPU: which enhanced or replaced texture lies where in
// the 4096 x 4096 atlas, placed on shelves (rows filled left to right, a new row when one is full), the
// map from texture key to entry, the keys that did not fit (so they are not prepared again every frame),
// and which (TEXIMAGE_PARAM, PLTT_BASE) pairs of a frame may be enhanced at all.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/vram.h"
#include "present/texcache/key.h"
#include "video/raster3d/raster3d.h"

namespace gpu3d {

inline constexpr std::uint32_t kAtlasSide = 4096;
// Past these the atlas starts over at the next frame: rows below y = 3072 or more than 3072 entries.
inline constexpr std::uint32_t kResetRowY = 3072;
inline constexpr std::size_t kResetEntries = 3072;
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

// Empties the atlas: entries, key map, the keys that did not fit, and the shelf position.
void reset(Atlas& atlas);
// The reset at the start of a frame once the rows pass y = 3072 or the entries pass 3072; true when it
// happened.
bool reset_when_full(Atlas& atlas);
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
