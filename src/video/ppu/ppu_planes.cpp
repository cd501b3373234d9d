// Whole text planes for picture enhancement: the complete map of a background independent of scrolling
// and windows, its plane-index keys and its description for the plane log.
#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "video/ppu/ppu.h"
#include "video/ppu/ppu_internal.h"
#include "util.h"

namespace ppu {

using detail::BgKind;
using detail::io16;
using detail::kBgModeKinds;
using detail::kBitmapPixels;
using detail::kTextTiles;

namespace {

// Reads a text background's control bits into a TextPlane, then renders its whole tile map, every
// screen block and every row, into a PlaneImage without regard to scroll or window. render_plane
// works from one contiguous copy of the background VRAM. It makes that copy itself unless the
// caller passes one of exactly bg_vram_size bytes. It builds the colour table once from the
// standard or extended palette and fills rows in parallel through text_row, each row writing only
// its own span. describe_plane gives a short text for every background kind, and plane_info hashes
// the first map and tile bytes to key a text plane.
constexpr std::uint32_t kMapBytes = 512;
constexpr std::uint32_t kTileBytes = 256;

// Only bit 0 of engine counts, so engine picks one of the two entries of kEngines.
std::uint32_t dispcnt_of(const ram::MemoryBus& memory, std::uint32_t engine) {
  return detail::io32(memory, kEngines[engine & 1].io);
}
// The four 16-bit background control words sit at io + 0x08 upward; for example, BG3 reads io +
// 0x0E.
std::uint32_t bgcnt_of(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t bg) {
  return io16(memory, kEngines[engine & 1].io + 0x08 + 2 * (bg & 3));
}
// Bit 8 + bg enables a background, so BG2 is bit 10.
bool enabled(std::uint32_t dispcnt, std::uint32_t bg) { return (dispcnt >> (8 + bg)) & 1; }
// Only engine 0's BG0 with DISPCNT bit 3 set is the 3D layer.
bool is_3d(std::uint32_t engine, std::uint32_t dispcnt, std::uint32_t bg) {
  return engine == 0 && bg == 0 && (dispcnt & 8);
}

// Offsets past the span read as 0, so map entries or tile rows reaching beyond the copy come out
// as blank bytes instead of out-of-range reads.
std::uint8_t byte_at(std::span<const std::uint8_t> vram, std::uint64_t offset) {
  return offset < vram.size() ? vram[offset] : 0;
}

std::uint64_t fnv_of(const std::vector<std::uint8_t>& bytes) { return util::fnv1a64(bytes); }

}  // namespace

// render_plane accepts a caller's VRAM copy only at this size; any other size is replaced by a
// fresh copy.
std::uint32_t bg_vram_size(std::uint32_t engine) { return (engine & 1) == 0 ? 0x80000 : 0x20000; }

// Gives nullopt when the background is off or when the current mode (DISPCNT bits 0-2) does not
// make it a text background. Bits 14 and up of the control word select the tile size row, and bit
// 7 selects 256 colours. An extended palette needs both 256 colours and DISPCNT bit 30.
std::optional<TextPlane> text_plane(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t bg) {
  engine &= 1;
  bg &= 3;
  const std::uint32_t dispcnt = dispcnt_of(memory, engine);
  if (!enabled(dispcnt, bg) || kBgModeKinds[dispcnt & 7][bg] != BgKind::Text) return std::nullopt;
  const std::uint32_t bgcnt = bgcnt_of(memory, engine, bg);
  TextPlane p;
  p.tiles_w = kTextTiles[bgcnt >> 14][0];
  p.tiles_h = kTextTiles[bgcnt >> 14][1];
  const detail::BgBases bases = detail::bg_bases(engine, dispcnt, bgcnt, bg);
  p.char_base = bases.char_base;
  p.screen_base = bases.screen_base;
  p.colour256 = bgcnt & 0x80;
  p.ext_palette = p.colour256 && (dispcnt & 0x40000000);
  p.ext_slot = bases.ext_slot;
  return p;
}

namespace {

// The pixel value of every (palette, index) pair of a plane: index 0 is 0, any other the colour with bit 15.
// 256-colour planes index it palette * 256 + index, 16-colour ones palette * 16 + nibble.
using ColourTable = std::array<std::uint16_t, 4096>;

// In 16-colour mode only the first 256 entries are filled; the highest index a 16-colour tile can
// reach is 15 * 16 + 15 = 255, so the rest is never read. For 256 colours without an extended
// palette, all 16 groups repeat the one palette, so the map entry's palette number has no effect.
// With one, i = 0x105 takes ext[0x105], which is palette 1, index 5. Bit 15 keeps an opaque black
// apart from the transparent 0.
void colour_table(const TextPlane& plane, const std::array<std::uint16_t, 256>& palette,
                  std::span<const std::uint16_t> ext, ColourTable& out) {
  if (!plane.colour256) {
    for (std::uint32_t i = 0; i < 256; ++i) out[i] = i % 16 == 0 ? 0 : static_cast<std::uint16_t>(0x8000 | palette[i]);
    return;
  }
  for (std::uint32_t i = 0; i < out.size(); ++i) {
    const std::uint16_t c = plane.ext_palette ? (i < ext.size() ? ext[i] : 0) : palette[i % 256];
    out[i] = i % 256 == 0 ? 0 : static_cast<std::uint16_t>(0x8000 | c);
  }
}

// Eight pixels of one tile row: through the colour table c, mirrored under horizontal flip.
template <bool Colour256>
void tile_row(const std::uint8_t* bytes, const std::uint16_t* c, bool flip, std::uint16_t* dst) {
  if constexpr (Colour256) {
    if (flip)
      for (std::uint32_t k = 0; k < 8; ++k) dst[k] = c[bytes[7 - k]];
    else
      for (std::uint32_t k = 0; k < 8; ++k) dst[k] = c[bytes[k]];
  } else {
    std::uint32_t nibbles;  // column c's nibble sits at bits 4c to 4c + 3
    std::memcpy(&nibbles, bytes, 4);
    // On a big-endian host the word is swapped so byte 0's low nibble is still column 0; bytes
    // 0x21 ... give column 0 = 1 and column 1 = 2.
    if constexpr (std::endian::native != std::endian::little) nibbles = std::byteswap(nibbles);
    if (flip)
      for (std::uint32_t k = 0; k < 8; ++k) dst[k] = c[(nibbles >> (4 * (7 - k))) & 15];
    else
      for (std::uint32_t k = 0; k < 8; ++k) dst[k] = c[(nibbles >> (4 * k)) & 15];
  }
}

// Fills one output row of a text plane: rows in 256-colour tiles are 8 bytes (64 per tile), rows
// in 16-colour tiles 4 bytes (32 per tile).
template <bool Colour256>
void text_row_of(const TextPlane& plane, std::span<const std::uint8_t> vram, const ColourTable& colours,
                 std::uint32_t y, std::span<std::uint16_t> out) {
  constexpr std::uint32_t kRowBytes = Colour256 ? 8 : 4;
  constexpr std::uint32_t kPaletteStride = Colour256 ? 256 : 16;
  // The output span caps the tile count, so a span narrower than the plane is never written past.
  const std::uint32_t tiles = static_cast<std::uint32_t>(std::min<std::uint64_t>(plane.tiles_w, out.size() / 8));
  // A screen block holds 32x32 entries (0x800 bytes); a 64-tile-wide plane has two blocks per
  // block row. For example, y = 300 and t = 40 on a 64x64 plane gives block row 2 and block 3,
  // with map row 37 % 32 = 5, so at = screen_base + 5 * 64 + 3 * 0x800.
  const std::uint64_t block_row = std::uint64_t{y / 256} * (plane.tiles_w == 64 ? 2 : 1);
  const std::uint32_t row = y % 8;
  std::uint8_t entry_bytes[64];
  std::uint8_t bytes[8];
  for (std::uint32_t t = 0; t < tiles; ++t) {
    // The 32 map entries of this row in a screen block, read once per block.
    if (t % 32 == 0) {
      const std::uint64_t at = plane.screen_base + ((y / 8) % 32) * 64 + (t / 32 + block_row) * 0x800;
      if (at + 64 <= vram.size())
        std::memcpy(entry_bytes, vram.data() + at, 64);
      else
        for (std::uint32_t i = 0; i < 64; ++i) entry_bytes[i] = byte_at(vram, at + i);
    }
    // Entries are little-endian: bits 0-9 tile number, bit 10 horizontal flip, bit 11 vertical
    // flip, bits 12-15 palette.
    const std::uint32_t entry = entry_bytes[2 * (t % 32)] | entry_bytes[2 * (t % 32) + 1] << 8;
    const std::uint32_t r = (entry & 0x800) ? 7 - row : row;
    // A tile row is read whole; one that reaches past the copy reads its missing bytes as 0.
    const std::uint64_t from = plane.char_base + std::uint64_t{entry & 0x3FF} * kRowBytes * 8 + r * kRowBytes;
    if (from + kRowBytes <= vram.size())
      std::memcpy(bytes, vram.data() + from, kRowBytes);
    else
      for (std::uint32_t i = 0; i < kRowBytes; ++i) bytes[i] = byte_at(vram, from + i);
    // The palette number offsets into the colour table by 16 entries, or by 256 in 256-colour
    // mode. This is how an extended palette slot's 16 sub-palettes are reached.
    tile_row<Colour256>(bytes, colours.data() + (entry >> 12) * kPaletteStride, entry & 0x400, out.data() + 8 * t);
  }
}

// Picks the template once per row so the per-pixel loops carry no colour-mode branch.
void text_row(const TextPlane& plane, std::span<const std::uint8_t> vram, const ColourTable& colours, std::uint32_t y,
              std::span<std::uint16_t> out) {
  if (plane.colour256)
    text_row_of<true>(plane, vram, colours, y, out);
  else
    text_row_of<false>(plane, vram, colours, y, out);
}

}  // namespace

// Builds a 4096-entry colour table on every call; render_plane builds one table for all its rows
// instead.
void fetch_text_row(const TextPlane& plane, std::span<const std::uint8_t> vram,
                    const std::array<std::uint16_t, 256>& palette, std::span<const std::uint16_t> ext,
                    std::uint32_t y, std::span<std::uint16_t> out) {
  ColourTable colours;
  colour_table(plane, palette, ext, colours);
  text_row(plane, vram, colours, y, out);
}

std::array<std::uint16_t, 256> read_bg_palette(const ram::MemoryBus& memory, std::uint32_t engine) {
  std::array<std::uint16_t, 256> out{};
  const std::uint32_t base = kEngines[engine & 1].bg_palette;
  // Bit 15 is masked off here, because colour_table uses it as the opaque flag.
  for (std::uint32_t i = 0; i < 256; ++i) out[i] = static_cast<std::uint16_t>(ram::read(memory, base + 2 * i, 2) & 0x7FFF);
  return out;
}

std::vector<std::uint16_t> read_bg_ext_palette(const ram::MemoryBus& memory, std::uint32_t engine,
                                               std::uint32_t slot) {
  // Each slot holds 4096 colours of 2 bytes, so a slot starts 8192 bytes after the one before it.
  std::vector<std::uint16_t> out(4096);
  const vram::VramKind kind = kEngines[engine & 1].bg_ext;
  for (std::uint32_t i = 0; i < out.size(); ++i)
    out[i] = detail::ext_colour(memory, kind, std::uint64_t{slot} * 8192 + 2 * i);
  return out;
}

std::vector<std::uint8_t> read_bg_bytes(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t start,
                                        std::uint32_t length) {
  std::vector<std::uint8_t> out(length);
  const std::uint32_t base = kEngines[engine & 1].bg_vram;
  // Reads byte by byte through the bus from start within the engine's background VRAM; plane_info
  // keys planes from this, not from the VRAM copy.
  for (std::uint32_t i = 0; i < length; ++i) out[i] = ram::read8(memory, base + start + i);
  return out;
}

util::Bytes bg_vram_copy(const ram::MemoryBus& memory, std::uint32_t engine) {
  return vram::compose_cpu_range(memory.vram, kEngines[engine & 1].bg_vram, bg_vram_size(engine));
}

std::optional<PlaneImage> render_plane(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t bg) {
  return render_plane(memory, engine, bg, {});
}

std::optional<PlaneImage> render_plane(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t bg,
                                       std::span<const std::uint8_t> vram_copy) {
  engine &= 1;
  bg &= 3;
  const std::optional<TextPlane> plane = text_plane(memory, engine, bg);
  // A text BG0 that the 3D layer replaces is not rendered.
  if (!plane || is_3d(engine, dispcnt_of(memory, engine), bg)) return std::nullopt;
  util::Bytes own;
  if (vram_copy.size() != bg_vram_size(engine)) {
    own = bg_vram_copy(memory, engine);
    vram_copy = own;
  }
  const std::span<const std::uint8_t> copy = vram_copy;
  const std::array<std::uint16_t, 256> palette = read_bg_palette(memory, engine);
  std::vector<std::uint16_t> ext;
  if (plane->ext_palette) ext = read_bg_ext_palette(memory, engine, plane->ext_slot);
  PlaneImage image;
  image.width = plane->tiles_w * 8;
  image.height = plane->tiles_h * 8;
  // Zero pixels are transparent, and rows text_row_of does not reach keep that value.
  image.pixels.assign(image.width * image.height, 0);
  ColourTable colours;
  colour_table(*plane, palette, ext, colours);
  // Rows share the read-only VRAM copy and colour table; each writes a disjoint slice of pixels,
  // so no locking is needed.
  tbb::parallel_for(std::uint32_t{0}, static_cast<std::uint32_t>(image.height), [&](std::uint32_t y) {
    text_row(*plane, copy, colours, y, std::span(image.pixels).subspan(y * image.width, image.width));
  });
  return image;
}

// Checks run in order: off, then the 3D layer, then text size and colour depth, then the affine,
// extended tile and bitmap kinds.
std::string describe_plane(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t bg) {
  engine &= 1;
  bg &= 3;
  const std::uint32_t dispcnt = dispcnt_of(memory, engine);
  if (!enabled(dispcnt, bg)) return "off";
  if (is_3d(engine, dispcnt, bg)) return "3D";
  const std::uint32_t bgcnt = bgcnt_of(memory, engine, bg);
  const std::uint32_t size = bgcnt >> 14;
  const BgKind kind = kBgModeKinds[dispcnt & 7][bg];
  if (kind == BgKind::Text)
    return fmt::format("text {}x{}, {}", kTextTiles[size][0] * 8, kTextTiles[size][1] * 8,
                       (bgcnt & 0x80) ? "256 colours" : "16 colours");
  std::string what;
  if (kind == BgKind::Affine)
    what = "affine tiles";
  else if (!(bgcnt & 0x80))
    what = "extended tiles";
  else
    what = fmt::format("{} bitmap {}x{}", (bgcnt & 4) ? "direct-colour" : "256-colour", kBitmapPixels[size][0],
                       kBitmapPixels[size][1]);
  // Affine and extended backgrounds exist only as BG2 and BG3.
  const std::uint32_t regs = kEngines[engine].io + (bg == 2 ? 0x20 : 0x30);
  // Any transform other than the four words 256, 0, 0, 256 adds ", scaled" to the description.
  const bool identity = io16(memory, regs) == 256 && io16(memory, regs + 2) == 0 && io16(memory, regs + 4) == 0 &&
                        io16(memory, regs + 6) == 256;
  return fmt::format("{}{}", what, identity ? "" : ", scaled");
}

// Gives nullopt for anything text_plane rejects. The keys are FNV-1a hashes of the first 512 map
// bytes and the first 256 tile bytes.
std::optional<PlaneKeys> plane_info(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t bg) {
  const std::optional<TextPlane> plane = text_plane(memory, engine, bg);
  if (!plane) return std::nullopt;
  return PlaneKeys{fnv_of(read_bg_bytes(memory, engine, plane->screen_base, kMapBytes)),
                   fnv_of(read_bg_bytes(memory, engine, plane->char_base, kTileBytes))};
}

}  // namespace ppu
