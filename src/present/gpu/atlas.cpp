#include "present/gpu/atlas.h"

#include <algorithm>

namespace gpu3d {

void reset(Atlas& atlas) { atlas = Atlas{}; }

bool reset_when_full(Atlas& atlas) {
  if (std::uint64_t{atlas.row_y} + atlas.row_height <= kResetRowY && atlas.entries.size() <= kResetEntries) return false;
  reset(atlas);
  return true;
}

std::optional<std::uint32_t> place(Atlas& atlas, texcache::TextureKey key, std::uint32_t width, std::uint32_t height) {
  std::uint64_t x = atlas.cursor_x, y = atlas.row_y;
  const bool new_row = x + width > kAtlasSide;
  if (new_row) {
    x = 0;
    y = std::uint64_t{atlas.row_y} + atlas.row_height;
  }
  if (width == 0 || height == 0 || width > kAtlasSide || y + height > kAtlasSide ||
      atlas.entries.size() >= kMaxEntries) {
    atlas.unplaceable.insert(key);
    return std::nullopt;
  }
  atlas.row_height = new_row ? height : std::max(atlas.row_height, height);
  atlas.cursor_x = static_cast<std::uint32_t>(x + width);
  atlas.row_y = static_cast<std::uint32_t>(y);
  if (atlas.entries.empty()) atlas.entries.push_back({});
  const auto n = static_cast<std::uint32_t>(atlas.entries.size());
  atlas.entries.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), width, height});
  atlas.by_key[key] = n;
  return n;
}

std::uint32_t entry_of(const Atlas& atlas, std::optional<texcache::TextureKey> key) {
  if (!key) return 0;
  const auto found = atlas.by_key.find(*key);
  return found == atlas.by_key.end() ? 0 : found->second;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> textured_pairs(const std::vector<raster3d::ClippedPolygon>& polygons,
                                                                    const vram::VramBanks& banks,
                                                                    std::uint8_t captured_banks) {
  // Per texture slot: mapped from one of banks A-D, and from none a capture wrote.
  bool mapped[4] = {}, captured[4] = {};
  for (std::uint32_t b = 0; b < 4; ++b) {
    const vram::VramMapping& m = banks.mapping[b];
    if (m.kind != vram::VramKind::TexImage || m.value > 3) continue;
    mapped[m.value] = true;
    if ((captured_banks >> b) & 1) captured[m.value] = true;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (const raster3d::ClippedPolygon& p : polygons) {
    if (!p.source) continue;
    const std::uint32_t slot = (p.source->texture_params >> 14) & 3;
    if (mapped[slot] && !captured[slot]) pairs.emplace_back(p.source->texture_params, p.source->palette_base);
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

}  // namespace gpu3d
