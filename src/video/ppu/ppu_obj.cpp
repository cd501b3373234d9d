// The engine snapshot: effect registers, the sprite layer of the whole picture and the window map.
#include <tbb/parallel_for.h>

#include <cstring>
#include <memory>

#include "video/ppu/ppu.h"
#include "video/ppu/ppu_internal.h"

namespace ppu {

using detail::io16;
using detail::vram16;
using detail::vram8;

namespace {

constexpr std::uint32_t kSizes[3][4][2] = {
    {{8, 8}, {16, 16}, {32, 32}, {64, 64}},
    {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
    {{8, 16}, {8, 32}, {16, 32}, {32, 64}},
};

// Tile sprite texels, with the palette read once per picture.
struct ObjFetch {
  const ram::MemoryBus* bus;
  std::uint32_t dispcnt;
  std::uint32_t vram_base;
  vram::VramKind ext;
  const std::array<std::uint16_t, 256>* palette;

  // The address of the first byte of texel row ty of tile column tc (tx / 8) of a tile sprite.
  std::uint32_t row_address(std::uint16_t attr0, std::uint16_t attr2, std::uint32_t width, std::uint32_t tc,
                            std::uint32_t ty) const {
    const std::uint32_t n = attr2 & 0x3FF;
    const bool one_d = (dispcnt >> 4) & 1;
    const std::uint32_t start = n << (5 + ((dispcnt >> 20) & 3));
    const std::uint32_t t = tc + (ty / 8) * (width / 8);
    if (attr0 & 0x2000)
      return vram_base + (one_d ? start + t * 64 : (n & ~1u) * 32 + tc * 64 + (ty / 8) * 1024) + (ty % 8) * 8;
    return vram_base + (one_d ? start + t * 32 : (n + tc) * 32 + (ty / 8) * 1024) + (ty % 8) * 4;
  }

  void read_row(std::uint16_t attr0, std::uint32_t address, std::uint8_t* bytes) const {
    if (attr0 & 0x2000)
      detail::vram_run<8>(*bus, address, bytes);
    else
      detail::vram_run<4>(*bus, address, bytes);
  }

  // A 256-colour index (not 0) through extended palette p or the standard one.
  std::uint16_t colour_256(std::uint32_t p, std::uint32_t index) const {
    if (dispcnt >> 31) return detail::ext_colour(*bus, ext, p * 512 + 2 * index);
    return (*palette)[index];
  }

  // Texel tx of a row read by read_row.
  ObjTexel decode(std::uint16_t attr0, std::uint16_t attr2, const std::uint8_t* bytes, std::uint32_t tx) const {
    const std::uint32_t p = attr2 >> 12;
    if (attr0 & 0x2000) {
      const std::uint32_t index = bytes[tx % 8];
      if (index == 0) return {};
      return {true, colour_256(p, index)};
    }
    const std::uint32_t byte = bytes[(tx % 8) / 2];
    const std::uint32_t nibble = (tx & 1) ? byte >> 4 : byte & 15;
    if (nibble == 0) return {};
    return {true, (*palette)[p * 16 + nibble]};
  }

  // All eight texels of a row read by read_row: the colour with bit 15 set, or 0 where transparent.
  void decode_row(std::uint16_t attr0, std::uint16_t attr2, const std::uint8_t* bytes,
                  std::array<std::uint16_t, 8>& out) const {
    const std::uint32_t p = attr2 >> 12;
    if (attr0 & 0x2000) {
      for (std::uint32_t i = 0; i < 8; ++i)
        out[i] = bytes[i] == 0 ? 0 : static_cast<std::uint16_t>(colour_256(p, bytes[i]) | 0x8000);
      return;
    }
    const std::uint16_t* colours = palette->data() + p * 16;
    for (std::uint32_t i = 0; i < 8; ++i) {
      const std::uint32_t nibble = (bytes[i / 2] >> (4 * (i & 1))) & 15;
      out[i] = nibble == 0 ? 0 : static_cast<std::uint16_t>(colours[nibble] | 0x8000);
    }
  }

  ObjTexel texel(std::uint16_t attr0, std::uint16_t attr2, std::uint32_t width, std::uint32_t tx,
                 std::uint32_t ty) const {
    std::uint8_t bytes[8];
    read_row(attr0, row_address(attr0, attr2, width, tx / 8, ty), bytes);
    return decode(attr0, attr2, bytes, tx);
  }
};

std::array<std::uint16_t, 256> read_palette(const ram::MemoryBus& bus, std::uint32_t base) {
  std::array<std::uint16_t, 256> out{};
  for (std::uint32_t i = 0; i < 256; ++i) out[i] = static_cast<std::uint16_t>(io16(bus, base + 2 * i) & 0x7FFF);
  return out;
}

// The start of a bitmap sprite's image in OBJ VRAM, relative to the OBJ base.
std::uint32_t bitmap_start(std::uint32_t dispcnt, std::uint32_t n) {
  if (dispcnt & 0x40) return n * ((dispcnt & 0x400000) ? 256 : 128);
  if (dispcnt & 0x20) return (n >> 5) * 0x1000 + (n & 31) * 0x10;
  return (n >> 4) * 0x800 + (n & 15) * 0x10;
}

// One OAM entry, decoded for drawing.
struct Sprite {
  std::uint32_t index;
  std::uint16_t attr0, attr1, attr2;
  std::uint32_t w, h, box_w, box_h;
  std::int32_t x;
  std::uint32_t y;  // attr0 bits 0-7: box row r lies on screen line (y + r) mod 256
  bool affine, bitmap;
  std::int32_t pa, pb, pc, pd;
  std::uint8_t priority;
};

std::optional<Sprite> decode_sprite(const ram::MemoryBus& bus, std::uint32_t oam, std::uint32_t i) {
  Sprite s{};
  s.index = i;
  s.attr0 = static_cast<std::uint16_t>(io16(bus, oam + 8 * i));
  s.attr1 = static_cast<std::uint16_t>(io16(bus, oam + 8 * i + 2));
  s.attr2 = static_cast<std::uint16_t>(io16(bus, oam + 8 * i + 4));
  const std::uint32_t shape = s.attr0 >> 14;
  const std::uint32_t mode = (s.attr0 >> 10) & 3;
  if ((s.attr0 & 0x300) == 0x200 || shape == 3 || mode == 2) return std::nullopt;
  std::tie(s.w, s.h) = sprite_size(shape, s.attr1 >> 14);
  s.affine = s.attr0 & 0x100;
  const bool twice = (s.attr0 & 0x300) == 0x300;
  s.box_w = twice ? 2 * s.w : s.w;
  s.box_h = twice ? 2 * s.h : s.h;
  s.x = static_cast<std::int32_t>(s.attr1 & 0x1FF);
  if (s.x >= 256) s.x -= 512;
  s.y = s.attr0 & 0xFF;
  s.bitmap = mode == 3;
  s.priority = static_cast<std::uint8_t>((s.attr2 >> 10) & 3);
  if (s.affine) {
    const std::uint32_t g = oam + 32 * ((s.attr1 >> 9) & 31);
    s.pa = static_cast<std::int16_t>(io16(bus, g + 6));
    s.pb = static_cast<std::int16_t>(io16(bus, g + 14));
    s.pc = static_cast<std::int16_t>(io16(bus, g + 22));
    s.pd = static_cast<std::int16_t>(io16(bus, g + 30));
  } else {
    s.pa = s.pd = 256;
    s.pb = s.pc = 0;
  }
  return s;
}

// The sprite layer as records or as the native picture's cells: whether a pixel already drawn by a sprite
// of higher OAM index stays in front of one of `priority`, and how a drawn pixel is stored.
bool stays(const LayerPixel& out, std::uint8_t priority) { return !out.empty() && out.priority < priority; }
bool stays(detail::ObjCell out, std::uint8_t priority) { return out != 0 && detail::cell_priority(out) < priority; }
void store(LayerPixel& out, const LayerPixel& px) { out = px; }
void store(detail::ObjCell& out, const LayerPixel& px) {
  out = px.colour | (std::uint32_t{px.priority} << 16) | (std::uint32_t{px.alpha} << 24);
}

// Row r of a tile sprite that is not affine: the texels of one tile row are decoded once for the up to
// eight screen pixels they cover.
template <typename Cell>
void draw_tile_row(const Sprite& s, std::uint32_t r, const ObjFetch& fetch, Cell* line) {
  const bool hflip = s.attr1 & 0x1000;
  const bool vflip = s.attr1 & 0x2000;
  const std::uint32_t ty = vflip ? s.h - 1 - r : r;
  const std::int32_t c0 = std::max(0, -s.x);
  const std::int32_t c1 = std::min(static_cast<std::int32_t>(s.w), 256 - s.x);
  LayerPixel px;
  px.kind = SourceKind::SpriteSource;
  px.layer = kLayerObj;
  px.priority = s.priority;
  px.oam_index = static_cast<std::uint8_t>(s.index);
  px.alpha = ((s.attr0 >> 10) & 3) == 1 ? 1 : 0;
  px.flips = static_cast<std::uint8_t>((hflip ? 1 : 0) | (vflip ? 2 : 0));
  std::uint32_t cached = ~0u;
  std::array<std::uint16_t, 8> texels{};
  for (std::int32_t c = c0; c < c1; ++c) {
    Cell& out = line[s.x + c];
    if (stays(out, s.priority)) continue;
    const std::uint32_t tx = hflip ? s.w - 1 - static_cast<std::uint32_t>(c) : static_cast<std::uint32_t>(c);
    if (tx / 8 != cached) {
      std::uint8_t bytes[8];
      fetch.read_row(s.attr0, fetch.row_address(s.attr0, s.attr2, s.w, tx / 8, ty), bytes);
      fetch.decode_row(s.attr0, s.attr2, bytes, texels);
      cached = tx / 8;
    }
    if (texels[tx % 8] == 0) continue;
    px.source = tx | (ty << 8);
    px.colour = texels[tx % 8];
    store(out, px);
  }
}

// Box row r of the sprite on one screen line, written into that line of the OBJ layer.
template <typename Cell>
void draw_sprite_row(const Sprite& s, std::uint32_t r, const ObjFetch& fetch, Cell* line) {
  if (!s.affine && !s.bitmap) {
    draw_tile_row(s, r, fetch, line);
    return;
  }
  const bool hflip = !s.affine && (s.attr1 & 0x1000);
  const bool vflip = !s.affine && (s.attr1 & 0x2000);
  const std::int32_t dy = static_cast<std::int32_t>(r) - static_cast<std::int32_t>(s.box_h / 2);
  const std::int32_t c0 = std::max(0, -s.x);
  const std::int32_t c1 = std::min(static_cast<std::int32_t>(s.box_w), 256 - s.x);
  // Consecutive texels mostly share a tile row: it is read once.
  std::uint32_t cached = ~0u;
  std::uint8_t bytes[8] = {};
  for (std::int32_t c = c0; c < c1; ++c) {
    Cell& out = line[s.x + c];
    if (stays(out, s.priority)) continue;
    std::int32_t tx = c, ty = static_cast<std::int32_t>(r);
    if (s.affine) {
      const std::int32_t dx = c - static_cast<std::int32_t>(s.box_w / 2);
      tx = ((s.pa * dx + s.pb * dy) >> 8) + static_cast<std::int32_t>(s.w / 2);
      ty = ((s.pc * dx + s.pd * dy) >> 8) + static_cast<std::int32_t>(s.h / 2);
      if (tx < 0 || ty < 0 || tx >= static_cast<std::int32_t>(s.w) || ty >= static_cast<std::int32_t>(s.h)) continue;
    }
    if (hflip) tx = static_cast<std::int32_t>(s.w) - 1 - tx;
    if (vflip) ty = static_cast<std::int32_t>(s.h) - 1 - ty;
    const auto utx = static_cast<std::uint32_t>(tx), uty = static_cast<std::uint32_t>(ty);
    LayerPixel px;
    px.layer = kLayerObj;
    px.priority = s.priority;
    if (s.bitmap) {
      const std::uint32_t row = (fetch.dispcnt & 0x40) ? s.w * uty : uty * ((fetch.dispcnt & 0x20) ? 256 : 128);
      const std::uint32_t address = fetch.vram_base + bitmap_start(fetch.dispcnt, s.attr2 & 0x3FF) + 2 * (utx + row);
      const std::uint16_t colour = vram16(*fetch.bus, address);
      const std::uint32_t alpha = s.attr2 >> 12;
      if (alpha == 0 || !(colour & 0x8000)) continue;
      px.kind = s.affine ? SourceKind::Plain : SourceKind::VramSource;
      px.source = address;
      px.colour = colour;
      px.alpha = static_cast<std::uint8_t>(alpha + 2);
    } else {
      if (const std::uint32_t key = (utx / 8) | (uty << 8); key != cached) {
        fetch.read_row(s.attr0, fetch.row_address(s.attr0, s.attr2, s.w, utx / 8, uty), bytes);
        cached = key;
      }
      const ObjTexel t = fetch.decode(s.attr0, s.attr2, bytes, utx);
      if (!t.opaque) continue;
      px.kind = s.affine ? SourceKind::Plain : SourceKind::SpriteSource;
      px.oam_index = static_cast<std::uint8_t>(s.index);
      px.source = utx | (uty << 8);
      px.colour = static_cast<std::uint16_t>(t.colour | 0x8000);
      px.alpha = ((s.attr0 >> 10) & 3) == 1 ? 1 : 0;
    }
    if (!s.affine) {
      px.flips = static_cast<std::uint8_t>((hflip ? 1 : 0) | (vflip ? 2 : 0));
    }
    store(out, px);
  }
}

bool inside(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) {
  return lo <= hi ? (v >= lo && v < hi) : (v >= lo || v < hi);
}

}  // namespace

// The sprites of a picture, decoded once in the order they are drawn (OAM index 127 down to 0).
struct detail::SpriteList {
  std::vector<Sprite> sprites;
  ObjFetch fetch;

  explicit SpriteList(const EngineSnapshot& snap)
      : fetch{snap.memory, snap.dispcnt, kEngines[snap.engine].obj_vram, kEngines[snap.engine].obj_ext,
              &snap.obj_palette} {
    if (!(snap.dispcnt & 0x1000)) return;
    for (std::uint32_t i = 128; i-- > 0;)
      if (auto s = decode_sprite(*snap.memory, kEngines[snap.engine].oam, i)) sprites.push_back(*s);
  }

  template <typename Cell>
  void draw(std::uint32_t y, Cell* line) const {
    for (const Sprite& s : sprites) {
      // A box that runs past line 255 continues at line 0, so its rows on both sides stay visible.
      const std::uint32_t r = (y - s.y) & 255;
      if (r < s.box_h) draw_sprite_row(s, r, fetch, line);
    }
  }
};

detail::ObjLines::ObjLines(const EngineSnapshot& snapshot) : list_(std::make_unique<SpriteList>(snapshot)) {}
detail::ObjLines::~ObjLines() = default;
void detail::ObjLines::draw(std::uint32_t y, ObjCell* line) const { list_->draw(y, line); }

void detail::window_row(const EngineSnapshot& snapshot, std::uint32_t y, std::uint8_t* row) {
  const ram::MemoryBus& bus = *snapshot.memory;
  const std::uint32_t io = snapshot.io_base;
  if ((snapshot.dispcnt & 0xE000) == 0) {
    std::memset(row, 0x3F, kWidth);
    return;
  }
  const std::uint32_t winin = io16(bus, io + 0x48);
  std::memset(row, static_cast<std::uint8_t>(io16(bus, io + 0x4A) & 0x3F), kWidth);
  // WIN1 first, WIN0 over it; a window's columns are one range, or two when it wraps.
  for (std::uint32_t n : {1u, 0u}) {
    if (!((snapshot.dispcnt >> (13 + n)) & 1)) continue;
    const std::uint32_t h = io16(bus, io + 0x40 + 2 * n), v = io16(bus, io + 0x44 + 2 * n);
    if (!inside(y, v >> 8, v & 0xFF)) continue;
    const auto byte = static_cast<std::uint8_t>((winin >> (8 * n)) & 0x3F);
    const std::uint32_t left = h >> 8, right = h & 0xFF;
    if (left <= right) {
      std::memset(row + left, byte, right - left);
    } else {
      std::memset(row + left, byte, kWidth - left);
      std::memset(row, byte, right);
    }
  }
}

namespace {

template <typename Cell>
void draw_sprites(const EngineSnapshot& snap, std::vector<Cell>& layer) {
  const detail::SpriteList list(snap);
  // Bands of lines in parallel; inside a band every sprite goes in OAM order from 127 down, as one pass would.
  constexpr std::uint32_t kBand = 16;
  tbb::parallel_for(std::uint32_t{0}, kHeight / kBand, [&](std::uint32_t band) {
    for (std::uint32_t line = band * kBand; line < (band + 1) * kBand; ++line)
      list.draw(line, layer.data() + line * kWidth);
  });
}

std::optional<std::vector<std::uint8_t>> window_map(const EngineSnapshot& snap) {
  if ((snap.dispcnt & 0xE000) == 0) return std::nullopt;
  std::vector<std::uint8_t> map(kPixels);
  for (std::uint32_t y = 0; y < kHeight; ++y) detail::window_row(snap, y, map.data() + y * kWidth);
  return map;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> sprite_size(std::uint32_t shape, std::uint32_t size) {
  if (shape > 2 || size > 3) return {0, 0};
  return {kSizes[shape][size][0], kSizes[shape][size][1]};
}

ObjTexel fetch_obj_pixel(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t dispcnt,
                         std::uint16_t attr0, std::uint16_t attr2, std::uint32_t width, std::uint32_t tx,
                         std::uint32_t ty) {
  const EngineBases& e = kEngines[engine & 1];
  const auto palette = read_palette(memory, e.obj_palette);
  return ObjFetch{&memory, dispcnt, e.obj_vram, e.obj_ext, &palette}.texel(attr0, attr2, width, tx, ty);
}

EngineSnapshot detail::snapshot_registers(const ram::MemoryBus& memory, std::uint32_t engine) {
  engine &= 1;
  const EngineBases& e = kEngines[engine];
  EngineSnapshot s;
  s.memory = &memory;
  s.engine = engine;
  s.io_base = e.io;
  s.dispcnt = detail::io32(memory, e.io);
  s.bg_palette = read_palette(memory, e.bg_palette);
  s.obj_palette = read_palette(memory, e.obj_palette);
  s.backdrop = s.bg_palette[0];
  s.bldcnt = io16(memory, e.io + 0x50);
  s.bldalpha = io16(memory, e.io + 0x52);
  s.bldy = detail::factor(io16(memory, e.io + 0x54));
  s.bg0_priority = static_cast<std::uint8_t>(io16(memory, e.io + 0x08) & 3);
  s.bg0_is_3d = engine == 0 && (s.dispcnt & 0x108) == 0x108;
  return s;
}

EngineSnapshot snapshot_engine(const ram::MemoryBus& memory, std::uint32_t engine) {
  EngineSnapshot s = detail::snapshot_registers(memory, engine);
  s.obj.assign(kPixels, LayerPixel{});
  draw_sprites(s, s.obj);
  s.window = window_map(s);
  return s;
}

std::vector<std::uint16_t> sprite_pixels(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t dispcnt,
                                         std::uint16_t attr0, std::uint16_t attr2, std::uint32_t width,
                                         std::uint32_t height) {
  const EngineBases& e = kEngines[engine & 1];
  const auto palette = read_palette(memory, e.obj_palette);
  const ObjFetch fetch{&memory, dispcnt, e.obj_vram, e.obj_ext, &palette};
  // Sprite sides are multiples of 8: each tile row is read once and decoded whole.
  std::vector<std::uint16_t> pixels(std::size_t{width} * height, 0);
  std::array<std::uint16_t, 8> texels{};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x + 8 <= width; x += 8) {
      std::uint8_t bytes[8];
      fetch.read_row(attr0, fetch.row_address(attr0, attr2, width, x / 8, y), bytes);
      fetch.decode_row(attr0, attr2, bytes, texels);
      std::copy(texels.begin(), texels.end(), pixels.begin() + std::size_t{y} * width + x);
    }
  }
  return pixels;
}

std::vector<SpriteImage> collect_sprites(const ram::MemoryBus& memory, std::uint32_t engine) {
  std::vector<SpriteImage> sprites;
  const EngineBases& e = kEngines[engine & 1];
  const std::uint32_t dispcnt = detail::io32(memory, e.io);
  if (!(dispcnt & 0x1000)) return sprites;
  for (std::uint32_t i = 0; i < 128; ++i) {
    const auto attr0 = static_cast<std::uint16_t>(io16(memory, e.oam + 8 * i));
    const auto attr1 = static_cast<std::uint16_t>(io16(memory, e.oam + 8 * i + 2));
    const auto attr2 = static_cast<std::uint16_t>(io16(memory, e.oam + 8 * i + 4));
    // Normal and semi-transparent tile sprites only: no affine, hidden, OBJ-window or bitmap ones.
    if ((attr0 & 0x300) != 0 || (attr0 >> 14) == 3 || (attr0 & 0x800)) continue;
    const auto [w, h] = sprite_size(attr0 >> 14, attr1 >> 14);
    sprites.push_back({w, h, i, sprite_pixels(memory, engine, dispcnt, attr0, attr2, w, h)});
  }
  return sprites;
}

}  // namespace ppu
