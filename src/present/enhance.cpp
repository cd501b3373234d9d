/*
 * Decides, frame by frame, which background planes and sprites the GPU compositor draws from
 * prepared images instead of the DS's own tiles. enhance_planes renders each of the eight planes
 * (two engines, four BGs) and keys it by its width and pixels. It acts only once a key was seen on
 * two displayed frames: it dumps the plane once, looks up a replacement, leaves plain few-colour
 * planes alone, and uploads the cached, replaced or upscaled image into the plane's pool slot.
 * replace_sprites keys every sprite the same way but only ever uploads replacements. All memory
 * between frames lives in the presenter's PlaneState and SpriteState, and each of their key sets
 * is bounded by emptying it.
 */
#include "present/enhance.h"

#include <fmt/format.h>

#include <bit>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "present/present.h"
#include "present/texcache/files.h"
#include "present/texcache/fsr.h"
#include "util.h"

namespace present {

namespace {

constexpr char kPlanes[] = "planes";
constexpr char kSprites[] = "sprites";
constexpr char kEngineLetter[2] = {'A', 'B'};

// Logging is on whenever TD_PLANE_LOG exists in the environment, whatever its value, even empty.
bool plane_log_on() { return std::getenv("TD_PLANE_LOG") != nullptr; }

// FNV-1a 64 over the pixels' little-endian bytes, continuing from `hash`.
std::uint64_t hash_pixels(std::span<const std::uint16_t> pixels, std::uint64_t hash) {
  // On a little-endian host the u16 array's memory already holds the bytes pixel_bytes would
  // build, so it is hashed in place without a copy; both branches feed the same bytes, so a key is
  // the same on any host.
  if constexpr (std::endian::native == std::endian::little) {
    const auto bytes = std::as_bytes(pixels);
    return util::fnv1a64({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, hash);
  } else {
    return util::fnv1a64(pixel_bytes(pixels), hash);
  }
}

// A set that forgets everything when it gets too large; true when the key was not there.
template <typename Set>
bool remember(Set& set, std::uint64_t key) {
  // The set is emptied only when a new key arrives at a full set; a key already present keeps it.
  // With the limit of 65536, the 65537th distinct key empties the set and becomes its only member,
  // so a forgotten key reports true again.
  if (set.size() >= kKeyMemoryLimit && !set.contains(key)) set.clear();
  return set.insert(key).second;
}

// The plane's name in the plane index: the first screen with its map hash whose character hash matches
// too, else the first screen with its map hash.
std::optional<std::string> plane_name(const assetindex::PlaneIndex& index, const std::optional<ppu::PlaneKeys>& keys) {
  // No keys, an unknown map hash, or a hash with no rows all give no name, so the plane is dumped
  // and looked up by key alone.
  if (!keys) return std::nullopt;
  const auto found = index.find(keys->map_hash);
  if (found == index.end() || found->second.empty()) return std::nullopt;
  for (const assetindex::PlaneRow& row : found->second)
    if (row.char_hash == keys->char_hash) return row.name;
  // No row matched the character hash: the map hash alone decides, taking its first row.
  return found->second.front().name;
}

// The plane's line for the plane log (only on displayed frames, printed when it changed).
void log_class(PlaneState& state, std::uint32_t engine, std::uint32_t bg, std::string text,
               const std::optional<ppu::PlaneImage>& plane) {
  // No plane means it was not rendered or not enhanceable, so its text says so unless it is simply
  // off.
  if (!plane) {
    if (text != "off") text += " (not enhanced)";
  } else {
    // The limit 0x8000 counts every possible colour, so the log shows the full count, not the
    // capped one enhance_planes uses.
    const std::uint32_t n = distinct_colours(plane->pixels, 0x8000);
    text += fmt::format(", {} colours{}", n,
                        n > kPhotoColours ? " (photo-like: enhanced)" : " (not photo-like: mods only)");
  }
  // One remembered line per slot, engine * 4 + BG, so engine B's BG 2 is entry 6.
  std::string& logged = state.logged[engine * 4 + bg];
  // "off" and unenhanced 3D are neither printed nor stored, so the slot keeps its earlier text; if
  // that same text returns afterwards it is not printed again.
  if (text == logged || text == "off" || text == "3D (not enhanced)") return;
  util::diag("engine {} BG {}: {}\n", kEngineLetter[engine], bg, text);
  logged = std::move(text);
}

// The key of a slot's picture, hashed only when it differs from the slot's last one.
std::uint64_t slot_key(PlaneState& state, std::uint32_t slot, const ppu::PlaneImage& plane) {
  // Width and the whole pixel vector must both match before the stored key is reused; any
  // difference stores a copy of the new picture and hashes it.
  if (state.last_widths[slot] == plane.width && state.last_pixels[slot] == plane.pixels) return state.last_keys[slot];
  state.last_pixels[slot] = plane.pixels;
  state.last_widths[slot] = plane.width;
  state.last_keys[slot] = plane_key(plane.width, plane.pixels);
  return state.last_keys[slot];
}

// The image for a plane at the scale: the cached one, the player's replacement resampled, or the upscaled
// plane.
std::shared_ptr<const std::vector<std::uint32_t>> plane_image(Presenter& p, std::uint64_t key,
                                                              const std::optional<std::string>& name,
                                                              const ppu::PlaneImage& plane) {
  PlaneState& state = p.planes;
  // The check runs before the lookup and insertions can take the cache to 33 images, so once it
  // holds 33, even this key's image is dropped and built again.
  if (state.images.size() > kPlaneImageCacheLimit) state.images.clear();
  // A cached image wins over the mods folder, so the folder is read only on a miss.
  const auto cached = state.images.find({key, p.scale});
  if (cached != state.images.end()) return cached->second;
  std::optional<texcache::Rgba8Image> mod;
  // Only a miss reads the mods folder; a replacement larger than 4096 on a side is not loaded.
  if (p.mods_folder) mod = texcache::load_mod(*p.mods_folder, kPlanes, key, name, kMaxPlaneModSide);
  // The image is built at the plane's size times the scale: a 256 x 256 plane at scale 4 gives
  // 1024 x 1024 pool words.
  const auto w = static_cast<std::uint32_t>(plane.width), h = static_cast<std::uint32_t>(plane.height);
  const auto s = static_cast<std::uint32_t>(p.scale);
  auto image = std::make_shared<const std::vector<std::uint32_t>>(
      mod ? texcache::resample_to_rgb555(*mod, w * s, h * s)
          : texcache::enhance_plane(w, h, plane.pixels, s, p.enhance.background_sharpness,
                                    p.enhance.background_denoise));
  // Stored under (key, scale), so a scale change builds new images and never reuses ones built for
  // another scale.
  state.images.emplace(std::pair{key, p.scale}, image);
  return image;
}

}  // namespace

// Low byte first: the pixel 0x801F becomes the bytes 1F 80.
std::vector<std::uint8_t> pixel_bytes(std::span<const std::uint16_t> pixels) {
  std::vector<std::uint8_t> bytes(2 * pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(pixels[i]);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
  }
  return bytes;
}

// The width seeds the hash as 4 little-endian bytes (256 gives 00 01 00 00), so the same pixels at
// 256 x 512 and 512 x 256 get different keys.
std::uint64_t plane_key(std::uint64_t width, std::span<const std::uint16_t> pixels) {
  const std::uint8_t w[4] = {static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                             static_cast<std::uint8_t>(width >> 16), static_cast<std::uint8_t>(width >> 24)};
  return hash_pixels(pixels, util::fnv1a64(w));
}

std::uint64_t sprite_key(std::uint64_t width, std::uint64_t height, std::span<const std::uint16_t> pixels) {
  // Only the low bytes of width and height go in; sprite sides of up to 64 fit a byte.
  const std::uint8_t size[2] = {static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height)};
  return hash_pixels(pixels, util::fnv1a64(size));
}

// Transparent pixels (bit 15 clear) are skipped, and the bitset marks each 15-bit colour seen
// once. Counting stops when n reaches limit, so a limit of 48 returns at most 48, enough to tell
// more than 47 colours.
std::uint32_t distinct_colours(std::span<const std::uint16_t> pixels, std::uint32_t limit) {
  std::bitset<0x8000> seen;
  std::uint32_t n = 0;
  for (const std::uint16_t px : pixels) {
    if (n >= limit) break;
    if (!(px & 0x8000) || seen[px & 0x7FFF]) continue;
    seen[px & 0x7FFF] = true;
    ++n;
  }
  return n;
}

// Each 5-bit channel is scaled to 0-1: red from bits 0-4, green 5-9, blue 10-14, alpha 1 only for
// bit 15. For example, 0x801F becomes (1, 0, 0, 1).
texcache::RgbaF32Image dump_image(std::uint64_t width, std::uint64_t height, std::span<const std::uint16_t> pixels) {
  texcache::RgbaF32Image image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  image.texels.resize(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint16_t c = pixels[i];
    image.texels[i] = {static_cast<float>(c & 31) / 31.0f, static_cast<float>((c >> 5) & 31) / 31.0f,
                       static_cast<float>((c >> 10) & 31) / 31.0f, (c & 0x8000) ? 1.0f : 0.0f};
  }
  return image;
}

std::expected<PlaneTables, std::string> enhance_planes(Presenter& p, const ram::MemoryBus& memory, GpuBackend& gpu,
                                                       bool for_display) {
  PlaneTables tables{};
  // The words one pool slot holds at this scale. A failure here returns the error before any state
  // changes.
  const auto capacity = gpu.plane_slot_words(p.scale);
  if (!capacity) return std::unexpected(capacity.error());
  PlaneState& state = p.planes;
  // The shared pointer keeps the plane index alive for the whole call.
  const std::shared_ptr<const assetindex::PlaneIndex> index = p.plane_index;
  const bool log = plane_log_on();
  for (std::uint32_t engine = 0; engine < 2; ++engine) {
    // One copy of the engine's background memory serves all four of its BGs.
    const std::vector<std::uint8_t> vram = ppu::bg_vram_copy(memory, engine);
    for (std::uint32_t bg = 0; bg < 4; ++bg) {
      const std::uint32_t slot = engine * 4 + bg;
      std::optional<ppu::PlaneImage> plane = ppu::render_plane(memory, engine, bg, vram);
      if (for_display && log) log_class(state, engine, bg, ppu::describe_plane(memory, engine, bg), plane);
      // An absent plane, or one too large for a slot, keeps its value-initialised table entry, so
      // the compositor draws its tiles. On a displayed frame its seen key is cleared, so the
      // two-frame count starts over.
      if (!plane || plane->width * plane->height > *capacity) {
        if (for_display) state.seen[slot].reset();
        continue;
      }
      const std::uint64_t key = slot_key(state, slot, *plane);
      // Two equal displayed frames in a row: a plane that changes every frame stays on its tiles.
      const std::optional<std::uint64_t> before = state.seen[slot];
      if (for_display) state.seen[slot] = key;
      // A displayed frame records its key before comparing, so keys K then K on consecutive
      // displayed frames pass on the second. A capture only compares, so it passes only when the
      // last displayed frame had this key.
      if (before != key) continue;
      const std::uint32_t pool_slot = kFirstPlanePoolSlot + slot;
      // The slot's image is this plane's: it was dumped, looked up and classed before its upload. A plane
      // classed as neither replaced nor photo-like stays so while its key does.
      if (state.uploaded[slot] == key) {
        tables[engine][bg] = {1, pool_slot};
        continue;
      }
      // Remembered as plain for this key: skipped without counting colours again.
      if (state.plain[slot] == key) continue;
      const std::optional<std::string> name = plane_name(*index, ppu::plane_info(memory, engine, bg));
      // The key is remembered even without a dump folder, because remember runs first; a dump is
      // written once per key until the set forgets it.
      if (remember(state.dumped, key) && p.dump_folder)
        texcache::write_png(*p.dump_folder, kPlanes, key, name, dump_image(plane->width, plane->height, plane->pixels));
      auto mod = state.mods.find(key);
      if (mod == state.mods.end()) {
        // The presence map is bounded like the key sets; a forgotten key only costs another file
        // check.
        if (state.mods.size() >= kKeyMemoryLimit) state.mods.clear();
        mod = state.mods.emplace(key, p.mods_folder && texcache::dump_exists(*p.mods_folder, kPlanes, key, name)).first;
      }
      // With no replacement, 47 or fewer opaque colours leave the plane on its tiles; counting
      // stops at 48.
      if (!mod->second && distinct_colours(plane->pixels, kPhotoColours + 1) <= kPhotoColours) {
        state.plain[slot] = key;
        continue;
      }
      if (log) {
        const std::string was =
            state.uploaded[slot] ? fmt::format("Some(\"{:016x}\")", *state.uploaded[slot]) : std::string("None");
        util::diag("plane engine {} BG {}: {}x{} key {:016x} (was {})\n", engine, bg, plane->width,
                   plane->height, key, was);
      }
      const auto image = plane_image(p, key, name, *plane);
      // A failed upload returns at once; this slot's uploaded key stays unchanged, so the next
      // frame tries again. Slots finished earlier in this call keep their new state.
      if (auto ok = gpu.upload_slot(p.scale, pool_slot, *image); !ok) return std::unexpected(ok.error());
      state.uploaded[slot] = key;
      // The width of the plane now in this pool slot is recorded by pool slot.
      p.slot_widths[pool_slot] = static_cast<std::uint32_t>(plane->width);
      tables[engine][bg] = {1, pool_slot};
    }
  }
  return tables;
}

std::expected<SpriteFlags, std::string> replace_sprites(Presenter& p, const ram::MemoryBus& memory, GpuBackend& gpu) {
  // One zeroed flag per OAM entry for each engine; zero leaves a sprite drawn normally.
  SpriteFlags flags{std::vector<std::uint8_t>(128, 0), std::vector<std::uint8_t>(128, 0)};
  // With neither folder there is nothing to dump or replace, so no sprite is collected or hashed.
  if (!p.mods_folder && !p.dump_folder) return flags;
  SpriteState& state = p.sprites;
  for (std::uint32_t engine = 0; engine < 2; ++engine) {
    for (const ppu::SpriteImage& sprite : ppu::collect_sprites(memory, engine)) {
      const std::uint64_t key = sprite_key(sprite.width, sprite.height, sprite.pixels);
      if (remember(state.dumped, key) && p.dump_folder)
        texcache::write_png(*p.dump_folder, kSprites, key, std::nullopt,
                            dump_image(sprite.width, sprite.height, sprite.pixels));
      auto mod = state.mods.find(key);
      if (mod == state.mods.end()) {
        // Both a loaded image and its absence, a null pointer, are cached, so the mods folder is
        // read once per key.
        std::shared_ptr<const texcache::Rgba8Image> image;
        if (p.mods_folder)
          if (auto loaded = texcache::load_mod(*p.mods_folder, kSprites, key, std::nullopt, kMaxSpriteModSide))
            image = std::make_shared<const texcache::Rgba8Image>(std::move(*loaded));
        const std::uint64_t bytes = image ? image->pixels.size() : 0;
        // The cache empties when it reaches the key limit or when this image would push its bytes
        // past 64 MiB. The image then becomes the first entry of a fresh count.
        if (state.mods.size() >= kKeyMemoryLimit || state.mod_bytes + bytes > kSpriteModBytesLimit) {
          state.mods.clear();
          state.mod_bytes = 0;
        }
        state.mod_bytes += bytes;
        mod = state.mods.emplace(key, std::move(image)).first;
      }
      if (!mod->second) continue;
      const std::uint32_t i = engine * 128 + sprite.oam_index;
      // The slot already holds this key's replacement, so only a different key is resampled and
      // uploaded. A 32 x 32 sprite at scale 2 becomes 64 x 64 words.
      if (state.slots[i] != key) {
        const auto w = static_cast<std::uint32_t>(sprite.width), h = static_cast<std::uint32_t>(sprite.height);
        const auto s = static_cast<std::uint32_t>(p.scale);
        const std::vector<std::uint32_t> words = texcache::resample_to_rgb555(*mod->second, w * s, h * s);
        if (auto ok = gpu.upload_sprites(p.scale, engine, sprite.oam_index, w, words); !ok)
          return std::unexpected(ok.error());
        state.slots[i] = key;
      }
      // The flag is set on every frame the replacement applies, even when nothing was uploaded.
      flags[engine][sprite.oam_index] = 1;
    }
  }
  return flags;
}

}  // namespace present
