// Background line fetch: text, affine and extended backgrounds, bitmaps and the 3D layer.
#include <algorithm>

#include "video/ppu/ppu.h"
#include "video/ppu/ppu_internal.h"

namespace ppu {

using detail::io16;
using detail::BgKind;
using detail::kBgModeKinds;
using detail::kBitmapPixels;
using detail::kTextTiles;
using detail::vram16;

namespace {

constexpr std::uint32_t kMapPixels[4] = {128, 256, 512, 1024};

// What a line of one background needs from its registers.
struct BgParams {
  const EngineSnapshot* snap;
  std::uint32_t index;
  std::uint32_t bgcnt;
  std::uint8_t priority;
  std::uint32_t char_base;    // absolute address
  std::uint32_t screen_base;  // absolute address
  std::uint32_t ext_slot;
};

BgParams params(const EngineSnapshot& snap, std::uint32_t bg) {
  const ram::MemoryBus& bus = *snap.memory;
  const EngineBases& e = kEngines[snap.engine];
  BgParams p{};
  p.snap = &snap;
  p.index = bg;
  p.bgcnt = io16(bus, snap.io_base + 0x08 + 2 * bg);
  p.priority = static_cast<std::uint8_t>(p.bgcnt & 3);
  const detail::BgBases bases = detail::bg_bases(snap.engine, snap.dispcnt, p.bgcnt, bg);
  p.char_base = e.bg_vram + bases.char_base;
  p.screen_base = e.bg_vram + bases.screen_base;
  p.ext_slot = bases.ext_slot;
  return p;
}

LayerPixel drawn(const BgParams& p, SourceKind kind, std::uint16_t colour, std::uint32_t source = 0) {
  return {kind, static_cast<std::uint8_t>(p.index), p.priority, 0, static_cast<std::uint16_t>(colour | 0x8000), 0, 0,
          source};
}

// Where a line loop puts its drawn pixels: full records for composition at scale and the layer
// descriptors, or colours alone for a native picture (layer and priority are the background's own, and
// the source is never asked for).
struct RecordLine {
  const BgParams& p;
  Line& out;
  void put(std::uint32_t x, SourceKind kind, std::uint16_t colour, std::uint32_t source = 0) const {
    out[x] = drawn(p, kind, colour, source);
  }
};

struct ColourOnlyLine {
  detail::ColourLine& out;
  void put(std::uint32_t x, SourceKind, std::uint16_t colour, std::uint32_t = 0) const {
    out[x] = static_cast<std::uint16_t>(colour | 0x8000);
  }
};

// A 256-colour index through the extended palette (when DISPCNT bit 30 is set) or the standard one.
std::uint16_t colour_256(const BgParams& p, std::uint32_t slot, std::uint32_t palette, std::uint32_t index) {
  const EngineSnapshot& s = *p.snap;
  if (s.dispcnt & 0x40000000)
    return detail::ext_colour(*s.memory, kEngines[s.engine].bg_ext, slot * 8192 + 2 * (palette * 256 + index));
  return s.bg_palette[index];
}

template <typename Out>
void text_line(const BgParams& p, std::uint32_t y, const Out& out) {
  const ram::MemoryBus& bus = *p.snap->memory;
  const std::uint32_t size = p.bgcnt >> 14;
  const std::uint32_t tiles_w = kTextTiles[size][0];
  const std::uint32_t mw = tiles_w * 8, mh = kTextTiles[size][1] * 8;
  const std::uint32_t hofs = io16(bus, p.snap->io_base + 0x10 + 4 * p.index) & 0x1FF;
  const std::uint32_t vofs = io16(bus, p.snap->io_base + 0x12 + 4 * p.index) & 0x1FF;
  const bool c256 = p.bgcnt & 0x80;
  // Map sizes are powers of two: the modulo is a mask. The line goes tile by tile: one map entry and one
  // row of tile bytes serve up to eight pixels (a map's width is a whole number of tiles, so a run never
  // crosses its wrap).
  const std::uint32_t my = (y + vofs) & (mh - 1);
  const std::uint32_t block_row = (my / 256) * (tiles_w == 64 ? 2 : 1);
  for (std::uint32_t x = 0; x < kWidth;) {
    const std::uint32_t mx = (hofs + x) & (mw - 1);
    const std::uint32_t run = std::min(8 - (mx & 7), kWidth - x);
    const std::uint32_t block = mx / 256 + block_row;
    const std::uint32_t entry = vram16(bus, p.screen_base + block * 0x800 + (((my / 8) % 32) * 32 + (mx / 8) % 32) * 2);
    const std::uint32_t tile = entry & 0x3FF;
    const std::uint32_t row = (entry & 0x800) ? 7 - my % 8 : my % 8;
    const std::uint32_t flip_x = (entry & 0x400) ? 7 : 0;
    if (c256) {
      std::uint8_t bytes[8];
      detail::vram_run<8>(bus, p.char_base + tile * 64 + row * 8, bytes);
      for (std::uint32_t k = 0; k < run; ++k) {
        const std::uint32_t index = bytes[((mx + k) & 7) ^ flip_x];
        if (index != 0)
          out.put(x + k, SourceKind::PlaneSource, colour_256(p, p.ext_slot, entry >> 12, index), (mx + k) | (my << 16));
      }
    } else {
      std::uint8_t bytes[4];
      detail::vram_run<4>(bus, p.char_base + tile * 32 + row * 4, bytes);
      // Column c's nibble sits at bits 4c to 4c + 3.
      const std::uint32_t nibbles = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
      const std::uint16_t* palette = p.snap->bg_palette.data() + (entry >> 12) * 16;
      for (std::uint32_t k = 0; nibbles != 0 && k < run; ++k) {
        const std::uint32_t nibble = (nibbles >> (4 * (((mx + k) & 7) ^ flip_x))) & 15;
        if (nibble != 0) out.put(x + k, SourceKind::PlaneSource, palette[nibble], (mx + k) | (my << 16));
      }
    }
    x += run;
  }
}

std::int32_t reference_point(const ram::MemoryBus& bus, std::uint32_t address) {
  const std::uint32_t v = detail::io32(bus, address) & 0x0FFFFFFF;
  return static_cast<std::int32_t>(v << 4) >> 4;  // sign-extended from bit 27
}

template <typename Out>
void affine_line(const BgParams& p, BgKind kind, std::uint32_t y, const Out& out) {
  const ram::MemoryBus& bus = *p.snap->memory;
  const std::uint32_t regs = p.snap->io_base + (p.index == 2 ? 0x20 : 0x30);
  const auto pa = static_cast<std::int16_t>(io16(bus, regs)), pb = static_cast<std::int16_t>(io16(bus, regs + 2));
  const auto pc = static_cast<std::int16_t>(io16(bus, regs + 4)), pd = static_cast<std::int16_t>(io16(bus, regs + 6));
  const std::int64_t ref_x = reference_point(bus, regs + 8) + std::int64_t{pb} * y;
  const std::int64_t ref_y = reference_point(bus, regs + 12) + std::int64_t{pd} * y;
  const std::uint32_t size = p.bgcnt >> 14;
  const bool bitmap = kind == BgKind::Extended && (p.bgcnt & 0x80);
  const bool direct = bitmap && (p.bgcnt & 0x04);
  const bool ext_map = kind == BgKind::Extended && !bitmap;
  const std::int64_t width = bitmap ? kBitmapPixels[size][0] : kMapPixels[size];
  const std::int64_t height = bitmap ? kBitmapPixels[size][1] : kMapPixels[size];
  const bool wrap = p.bgcnt & 0x2000;
  const bool identity = pa == 256 && pb == 0 && pc == 0 && pd == 256;
  const std::uint32_t bitmap_base = kEngines[p.snap->engine].bg_vram + ((p.bgcnt >> 8) & 31) * 0x4000;
  detail::VramCursor map_reads(bus), pixel_reads(bus);
  const auto w = static_cast<std::uint32_t>(width);
  // The walk along the line, with one loop per kind of background so that the kind is not asked per pixel.
  const auto each_point = [&](const auto& draw) {
    std::int64_t fx = ref_x, fy = ref_y;
    for (std::uint32_t x = 0; x < kWidth; ++x, fx += pa, fy += pc) {
      std::int64_t tx = fx >> 8, ty = fy >> 8;
      if (tx < 0 || ty < 0 || tx >= width || ty >= height) {
        if (!wrap) continue;
        tx &= width - 1;  // widths and heights are powers of two: the non-negative modulo
        ty &= height - 1;
      }
      draw(x, static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty));
    }
  };
  if (direct) {
    each_point([&](std::uint32_t x, std::uint32_t ux, std::uint32_t uy) {
      const std::uint32_t address = bitmap_base + 2 * (uy * w + ux);
      const std::uint16_t colour = pixel_reads.read16(address);
      if (!(colour & 0x8000)) return;
      if (identity)
        out.put(x, SourceKind::VramSource, colour, address);
      else
        out.put(x, SourceKind::Plain, colour);
    });
  } else if (bitmap) {
    each_point([&](std::uint32_t x, std::uint32_t ux, std::uint32_t uy) {
      const std::uint32_t index = pixel_reads.read8(bitmap_base + uy * w + ux);
      if (index != 0) out.put(x, SourceKind::Plain, p.snap->bg_palette[index]);
    });
  } else if (ext_map) {
    each_point([&](std::uint32_t x, std::uint32_t ux, std::uint32_t uy) {
      const std::uint32_t entry = map_reads.read16(p.screen_base + 2 * ((w / 8) * (uy / 8) + ux / 8));
      const std::uint32_t col = (entry & 0x400) ? 7 - ux % 8 : ux % 8;
      const std::uint32_t row = (entry & 0x800) ? 7 - uy % 8 : uy % 8;
      const std::uint32_t index = pixel_reads.read8(p.char_base + (entry & 0x3FF) * 64 + row * 8 + col);
      if (index != 0) out.put(x, SourceKind::Plain, colour_256(p, p.index, entry >> 12, index));
    });
  } else {
    each_point([&](std::uint32_t x, std::uint32_t ux, std::uint32_t uy) {
      const std::uint32_t tile = map_reads.read8(p.screen_base + (w / 8) * (uy / 8) + ux / 8);
      const std::uint32_t index = pixel_reads.read8(p.char_base + tile * 64 + (uy % 8) * 8 + ux % 8);
      if (index != 0) out.put(x, SourceKind::Plain, p.snap->bg_palette[index]);
    });
  }
}

// Row y of a native 3D picture, or none when there is no picture of that size.
const std::uint16_t* row_3d(const Rgb555Picture* layer_3d, std::uint32_t y) {
  if (!layer_3d || layer_3d->width != kWidth || layer_3d->height != kHeight ||
      layer_3d->pixels.size() != kPixels || y >= kHeight)
    return nullptr;
  return layer_3d->pixels.data() + y * kWidth;
}

// The decoded line of a background (on, not the 3D layer) into a line the caller cleared.
template <typename Out>
void decode_line(const BgParams& p, std::uint32_t y, const Out& out) {
  const BgKind kind = kBgModeKinds[p.snap->dispcnt & 7][p.index];
  if (kind == BgKind::Text)
    text_line(p, y, out);
  else
    affine_line(p, kind, y, out);
}

}  // namespace

void line_3d(const Rgb555Picture* layer_3d, const EngineSnapshot& snapshot, std::uint32_t y, Line& out) {
  out.fill(LayerPixel{});
  const std::uint16_t* row = row_3d(layer_3d, y);
  if (!row) return;
  for (std::uint32_t x = 0; x < kWidth; ++x) {
    if (!(row[x] & 0x8000)) continue;
    LayerPixel& px = out[x];
    px.kind = SourceKind::Plain;
    px.layer = 0;
    px.priority = snapshot.bg0_priority;
    px.colour = row[x];
  }
}

BgLines bg_lines(const EngineSnapshot& snapshot, const Rgb555Picture* layer_3d, std::uint32_t y) {
  BgLines lines;
  detail::bg_lines_into(snapshot, layer_3d, y, lines);
  return lines;
}

void detail::bg_lines_into(const EngineSnapshot& snapshot, const Rgb555Picture* layer_3d, std::uint32_t y,
                           BgLines& lines) {
  for (std::uint32_t bg = 0; bg < 4; ++bg) {
    Line& out = lines[bg];
    if (bg == 0 && snapshot.bg0_is_3d) {
      line_3d(layer_3d, snapshot, y, out);
      continue;
    }
    out.fill(LayerPixel{});
    if (!((snapshot.dispcnt >> (8 + bg)) & 1)) continue;
    const BgParams p = params(snapshot, bg);
    decode_line(p, y, RecordLine{p, out});
  }
}

void detail::colour_lines_into(const EngineSnapshot& snapshot, const Rgb555Picture* layer_3d, std::uint32_t y,
                               ColourLines& lines) {
  for (std::uint32_t bg = 0; bg < 4; ++bg) {
    ColourLine& out = lines[bg];
    out.fill(0);
    if (bg == 0 && snapshot.bg0_is_3d) {
      if (const std::uint16_t* row = row_3d(layer_3d, y))
        for (std::uint32_t x = 0; x < kWidth; ++x) out[x] = (row[x] & 0x8000) ? row[x] : 0;
      continue;
    }
    if (!((snapshot.dispcnt >> (8 + bg)) & 1)) continue;
    decode_line(params(snapshot, bg), y, ColourOnlyLine{out});
  }
}

}  // namespace ppu
