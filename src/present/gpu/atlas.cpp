/*
 * Bookkeeping for shelf packing of prepared textures into the atlas, all kept in the Atlas value
 * passed in. spot works out where a texture would go without changing anything, and place commits
 * that position or records the key as unplaceable. place_frame places a frame's new textures and,
 * at most once a frame, starts the atlas over, re-placing the frame's textures that were already
 * there. new_textures picks what to prepare and entry_of maps a key to its entry. textured_pairs
 * chooses which polygon texture settings may use the atlas at all.
 */
#include "present/gpu/atlas.h"

#include <algorithm>

namespace gpu3d {

namespace {

struct Spot {
  std::uint64_t x, y;
  bool new_row;
};

// Where the shelves would put a width x height texture; none when it does not fit.
std::optional<Spot> spot(const Atlas& atlas, std::uint32_t width, std::uint32_t height) {
  // First try the current row at the cursor. If the texture runs past the right edge (cursor 4000,
  // width 128 gives 4128), it goes to a new row starting just below the current row's tallest
  // texture.
  Spot at{atlas.cursor_x, atlas.row_y, false};
  if (at.x + width > kAtlasSide) at = {0, std::uint64_t{atlas.row_y} + atlas.row_height, true};
  // Zero size, wider than the atlas, past the bottom, or 4095 entries already (counting the blank
  // entry 0) all give none.
  if (width == 0 || height == 0 || width > kAtlasSide || at.y + height > kAtlasSide ||
      atlas.entries.size() >= kMaxEntries)
    return std::nullopt;
  return at;
}

}  // namespace

void reset(Atlas& atlas) { atlas = Atlas{}; }

std::optional<std::uint32_t> place(Atlas& atlas, texcache::TextureKey key, std::uint32_t width, std::uint32_t height) {
  const auto at = spot(atlas, width, height);
  if (!at) {
    // A failed placement changes nothing but this set, so the key is not prepared again until a
    // reset empties it.
    atlas.unplaceable.insert(key);
    return std::nullopt;
  }
  const auto [x, y, new_row] = *at;
  // A new row takes this texture's height; otherwise the row grows to its tallest texture, which
  // sets where the next row starts.
  atlas.row_height = new_row ? height : std::max(atlas.row_height, height);
  atlas.cursor_x = static_cast<std::uint32_t>(x + width);
  atlas.row_y = static_cast<std::uint32_t>(y);
  // The first placement adds the blank entry 0, so real entries start at 1 and 0 can mean none.
  if (atlas.entries.empty()) atlas.entries.push_back({});
  const auto n = static_cast<std::uint32_t>(atlas.entries.size());
  atlas.entries.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), width, height});
  atlas.by_key[key] = n;
  return n;
}

std::vector<std::size_t> new_textures(const Atlas& atlas, std::span<const std::optional<texcache::TextureKey>> keys) {
  std::vector<std::size_t> fresh;
  std::unordered_set<texcache::TextureKey> seen;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Keys with none, already placed, or known not to fit are skipped; a key repeated in the frame
    // is kept at its first index only.
    if (!keys[i] || atlas.by_key.contains(*keys[i]) || atlas.unplaceable.contains(*keys[i])) continue;
    if (seen.insert(*keys[i]).second) fresh.push_back(i);
  }
  return fresh;
}

FramePlacement place_frame(Atlas& atlas, std::span<const std::optional<texcache::TextureKey>> frame_keys,
                           std::span<const SizedTexture> fresh) {
  FramePlacement out;
  out.placed.resize(fresh.size());
  // An empty atlas to ask whether a texture could fit at all.
  static const Atlas kEmpty;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    const SizedTexture& t = fresh[i];
    // Starting over is only worth it for a texture that an empty atlas holds.
    if (!out.reset && !spot(atlas, t.width, t.height) && spot(kEmpty, t.width, t.height)) {
      // The old atlas is kept to look up where the frame's textures lay before.
      const Atlas before = std::move(atlas);
      reset(atlas);
      out.reset = true;
      // The textures that were there before this frame: not those this frame placed ahead of the reset,
      // whose texels are still to come.
      std::unordered_set<texcache::TextureKey> arriving;
      for (std::size_t j = 0; j < i; ++j) arriving.insert(fresh[j].key);
      for (const auto& key : frame_keys) {
        // Skipped: keys with none, this frame's earlier new textures, keys already re-placed (a
        // key repeated in frame_keys) and keys that failed in the new atlas.
        if (!key || arriving.contains(*key) || atlas.by_key.contains(*key) || atlas.unplaceable.contains(*key))
          continue;
        const auto found = before.by_key.find(*key);
        if (found == before.by_key.end()) continue;
        const AtlasEntry& was = before.entries[found->second];
        // Each re-placed texture reports its old rectangle and new entry, so its texels can be
        // copied over rather than prepared again.
        if (const auto n = place(atlas, *key, was.width, was.height)) out.moved.emplace_back(was, *n);
      }
      // The earlier new textures are placed again after the kept ones, overwriting their first
      // entries; any of them may now get none.
      for (std::size_t j = 0; j < i; ++j) out.placed[j] = place(atlas, fresh[j].key, fresh[j].width, fresh[j].height);
    }
    out.placed[i] = place(atlas, t.key, t.width, t.height);
  }
  return out;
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
    // Bits 14-15 of TEXIMAGE_PARAM name the texture slot: 0x0000C000 is slot 3.
    const std::uint32_t slot = (p.source->texture_params >> 14) & 3;
    if (mapped[slot] && !captured[slot]) pairs.emplace_back(p.source->texture_params, p.source->palette_base);
  }
  std::sort(pairs.begin(), pairs.end());
  // Sorting puts equal pairs side by side, so unique leaves each distinct pair once, in ascending
  // order.
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

}  // namespace gpu3d
