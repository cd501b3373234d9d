/*
 * Builds 2D-engine scenes by writing registers, VRAM, palettes and OAM through the memory bus of a
 * PpuScene, so nothing is placed behind the bus's back except by bank_write16. The attribute
 * helpers pack fields into the bit layouts that the sprite, map and window writers share.
 * build_busy_scene fills an engine from a fixed-seed generator, so its output is the same on every
 * run, and build_showcase_scene lays out a fixed picture. synthetic_3d makes a stand-alone 3D
 * layer with coverage, and the PNG and rgb555_at helpers compare RGBA8 output against files.
 */
#include "support/ppu_scene.h"

#include <png.h>

#include <algorithm>
#include <cmath>

#include <cstdio>
#include <memory>

#include "support/bus_fixture.h"

namespace support {

PpuScene::PpuScene() : bus_(blank_bus()) {}

void PpuScene::map_bank(int bank, std::uint8_t control) {
  // Bit 7 is always ORed in, so callers pass only the MST and offset bits: control 0x01 writes
  // 0x81.
  write8(vram::kControlAddress[static_cast<std::size_t>(bank)], static_cast<std::uint8_t>(control | 0x80));
}

void PpuScene::bank_write16(int bank, std::uint32_t offset, std::uint16_t v) {
  // Indexes the bus's backing bytes directly at the bank's start, so the write lands whatever the
  // bank is mapped to. Bytes are stored low byte first.
  std::uint8_t* b = bus_.vram.bytes.data() + vram::kBankOffset[static_cast<std::size_t>(bank)];
  b[offset] = static_cast<std::uint8_t>(v);
  b[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t PpuScene::bank_read16(int bank, std::uint32_t offset) const {
  const std::uint8_t* b = bus_.vram.bytes.data() + vram::kBankOffset[static_cast<std::size_t>(bank)];
  return static_cast<std::uint16_t>(b[offset] | (b[offset + 1] << 8));
}

void PpuScene::scroll(int e, int bg, std::uint16_t h, std::uint16_t v) {
  // Each background has a 4-byte pair of horizontal then vertical offsets: bg 2 writes 0x18 and
  // 0x1A.
  write16(io(e) + 0x10 + 4 * bg, h);
  write16(io(e) + 0x12 + 4 * bg, v);
}

void PpuScene::affine(int e, int bg, std::int16_t pa, std::int16_t pb, std::int16_t pc, std::int16_t pd,
                      std::int32_t x, std::int32_t y) {
  // Only bg 2 selects the block at 0x20; any other value selects 0x30. Within a block the four
  // matrix halves come first, then X at +8 and Y at +12.
  const std::uint32_t r = io(e) + (bg == 2 ? 0x20 : 0x30);
  write16(r, static_cast<std::uint16_t>(pa));
  write16(r + 2, static_cast<std::uint16_t>(pb));
  write16(r + 4, static_cast<std::uint16_t>(pc));
  write16(r + 6, static_cast<std::uint16_t>(pd));
  // Masking to 28 bits keeps a negative point's two's complement inside the field: -20 << 8 is
  // 0xFFFFEC00 and is written as 0x0FFFEC00.
  write32(r + 8, static_cast<std::uint32_t>(x) & 0x0FFFFFFF);
  write32(r + 12, static_cast<std::uint32_t>(y) & 0x0FFFFFFF);
}

void PpuScene::window(int e, int n, std::uint8_t left, std::uint8_t right, std::uint8_t top, std::uint8_t bottom) {
  // The left or top edge goes in the high byte. Window n's horizontal register is at 0x40 + 2n and
  // its vertical one at 0x44 + 2n.
  write16(io(e) + 0x40 + 2 * n, static_cast<std::uint16_t>(left << 8 | right));
  write16(io(e) + 0x44 + 2 * n, static_cast<std::uint16_t>(top << 8 | bottom));
}

void PpuScene::blend(int e, std::uint16_t bldcnt, std::uint16_t bldalpha, std::uint16_t bldy) {
  write16(io(e) + 0x50, bldcnt);
  write16(io(e) + 0x52, bldalpha);
  write16(io(e) + 0x54, bldy);
}

void PpuScene::tile4(std::uint32_t address, const std::array<std::uint8_t, 64>& pixels) {
  // Even pixels take the low nibble and odd pixels the high one, so pixels 3 and 5 give 0x53. The
  // odd pixel is not masked, and the cast keeps only its low 4 bits.
  for (std::uint32_t i = 0; i < 64; i += 2)
    write8(address + i / 2, static_cast<std::uint8_t>((pixels[i] & 15) | (pixels[i + 1] << 4)));
}

void PpuScene::tile8(std::uint32_t address, const std::array<std::uint8_t, 64>& pixels) {
  for (std::uint32_t i = 0; i < 64; ++i) write8(address + i, pixels[i]);
}

void PpuScene::fill_tile4(std::uint32_t address, std::uint8_t index) {
  std::array<std::uint8_t, 64> p;
  p.fill(index);
  tile4(address, p);
}

void PpuScene::fill_tile8(std::uint32_t address, std::uint8_t index) {
  std::array<std::uint8_t, 64> p;
  p.fill(index);
  tile8(address, p);
}

void PpuScene::text_entry(std::uint32_t map, std::uint32_t i, std::uint32_t tile, bool hflip, bool vflip,
                          std::uint32_t palette) {
  // Tile 1 with palette 2 and no flips gives 0x2001. Every field is masked, so larger values wrap
  // instead of spilling into the next field.
  write16(map + 2 * i, static_cast<std::uint16_t>((tile & 0x3FF) | (hflip ? 0x400 : 0) | (vflip ? 0x800 : 0) |
                                                  ((palette & 15) << 12)));
}

void PpuScene::sprite(int e, std::uint32_t index, const SpriteFields& f) {
  std::uint32_t a0 = (f.y & 0xFF) | ((f.mode & 3) << 10) | (f.colour256 ? 0x2000 : 0) | ((f.shape & 3) << 14);
  // Bit 9 means double size for an affine sprite and hidden for any other sprite, so hidden has no
  // effect when affine is set.
  if (f.affine) a0 |= 0x100 | (f.double_size ? 0x200 : 0);
  else if (f.hidden) a0 |= 0x200;
  // X keeps 9 bits, so -8 becomes 0x1F8.
  std::uint32_t a1 = (static_cast<std::uint32_t>(f.x) & 0x1FF) | ((f.size & 3) << 14);
  // Bits 9-13 hold either the parameter group or the two flips, so flips are dropped for affine
  // sprites.
  if (f.affine) a1 |= (f.group & 31) << 9;
  else a1 |= (f.hflip ? 0x1000 : 0) | (f.vflip ? 0x2000 : 0);
  const std::uint32_t a2 = (f.tile & 0x3FF) | ((f.priority & 3) << 10) | ((f.palette & 15) << 12);
  // Entries are 8 bytes apart. Only the first three halfwords are written, which leaves the fourth
  // to sprite_matrix.
  const std::uint32_t at = oam(e) + 8 * index;
  write16(at, static_cast<std::uint16_t>(a0));
  write16(at + 2, static_cast<std::uint16_t>(a1));
  write16(at + 4, static_cast<std::uint16_t>(a2));
}

void PpuScene::sprite_matrix(int e, std::uint32_t group, std::int16_t pa, std::int16_t pb, std::int16_t pc,
                             std::int16_t pd) {
  // Group g's four values sit in the spare fourth halfword of entries 4g to 4g+3, at offsets 6,
  // 14, 22 and 30 of its 32 bytes. Because of this, sprite and sprite_matrix do not overwrite each
  // other and may be called in either order.
  const std::uint32_t at = oam(e) + 32 * group;
  write16(at + 6, static_cast<std::uint16_t>(pa));
  write16(at + 14, static_cast<std::uint16_t>(pb));
  write16(at + 22, static_cast<std::uint16_t>(pc));
  write16(at + 30, static_cast<std::uint16_t>(pd));
}

void PpuScene::hide_all_sprites(int e) {
  // Only attr0 is written, which leaves x, tile and palette of each entry as they were.
  for (std::uint32_t i = 0; i < 128; ++i) write16(oam(e) + 8 * i, 0x200);
}

std::uint16_t rgb555_at(const ppu::Rgba8Picture& p, std::uint32_t x, std::uint32_t y) {
  // Rows are stored one after another with 4 bytes per pixel. The coordinates are not checked,
  // alpha is ignored, and the result never has bit 15 set.
  const std::uint8_t* px = p.rgba.data() + 4 * (std::size_t{y} * p.width + x);
  auto narrow = [](std::uint32_t v) { return (v * 31 + 254) / 255; };  // inverse of c * 255 / 31
  return rgb(narrow(px[0]), narrow(px[1]), narrow(px[2]));
}

bool write_png_rgba(const std::filesystem::path& path, const ppu::Rgba8Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGBA;
  // Returns only success or failure: unlike write_png, libpng's message is dropped.
  return png_image_write_to_file(&image, path.c_str(), 0, picture.rgba.data(), 0, nullptr) != 0;
}

std::optional<ppu::Rgba8Picture> read_png_rgba(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  // Set after the header is read so libpng converts any file to RGBA8. A failed read yields
  // nullopt rather than an error text.
  image.format = PNG_FORMAT_RGBA;
  ppu::Rgba8Picture out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace support

namespace support {

namespace {

// A small deterministic generator, so that scenes are the same on every run.
struct Lcg {
  // The seed. Each call to next advances it.
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    // Drops the low 8 bits, whose period is short in a power-of-two LCG. below reduces the
    // remaining 24 bits modulo n.
    return state >> 8;
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

}  // namespace

void build_busy_scene(PpuScene& s, int e, bool with_3d) {
  // Each engine has its own seed, so A and B get different scenes, and each is identical from run
  // to run.
  Lcg rng{e == 0 ? 12345u : 777u};
  const std::uint32_t bg = PpuScene::bg_vram(e), obj = PpuScene::obj_vram(e);
  if (e == 0) {
    s.map_bank(0, 0x01);  // A: engine A BG
    s.map_bank(1, 0x02);  // B: engine A OBJ
  } else {
    s.map_bank(2, 0x04);  // C: engine B BG
    s.map_bank(3, 0x04);  // D: engine B OBJ
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Masking clears bit 15 of every random colour.
    s.bg_colour(e, i, static_cast<std::uint16_t>(rng.next() & 0x7FFF));
    s.obj_colour(e, i, static_cast<std::uint16_t>(rng.next() & 0x7FFF));
  }
  // Entry 0 is overwritten after the random fill, so the backdrop is always the same dark blue.
  s.bg_colour(e, 0, rgb(4, 6, 12));
  // 16-colour tiles at 0x0000: stripes, checks and rings; 256-colour tiles at 0x4000.
  for (std::uint32_t t = 0; t < 64; ++t) {
    std::array<std::uint8_t, 64> p{};
    std::array<std::uint8_t, 64> q{};
    for (std::uint32_t i = 0; i < 64; ++i) {
      const std::uint32_t x = i % 8, y = i / 8;
      const std::uint32_t pattern = t % 4;
      // t % 4 chooses the pattern: 0 gives diagonal stripes shifted by t, 1 gives 2x2 checks, 2
      // gives a disc of squared radius 10 around the tile centre (3.5, 3.5), and 3 gives both
      // diagonals. Pixels that are off stay 0.
      const bool on = pattern == 0 ? ((x + y + t) % 4 < 2) : pattern == 1 ? ((x / 2 + y / 2) % 2 == 0)
                      : pattern == 2 ? ((x - 3.5) * (x - 3.5) + (y - 3.5) * (y - 3.5) < 10) : (x == y || x + y == 7);
      // Set pixels are never index 0: p lies in 1-15 and q in 1-255. For example, t 5 and x 2 give
      // p = 1 + 7 = 8.
      p[i] = on ? static_cast<std::uint8_t>(1 + (t + x) % 15) : 0;
      q[i] = on ? static_cast<std::uint8_t>(1 + (t * 7 + x + y) % 255) : 0;
    }
    // Tile t goes at 32 t as a 4-bit tile and at 0x4000 + 64 t as an 8-bit tile. The same 4-bit
    // tiles are copied into OBJ VRAM for the sprites.
    s.tile4(bg + 32 * t, p);
    s.tile8(bg + 0x4000 + 64 * t, q);
    s.tile4(obj + 32 * t, p);
  }
  // Text maps at 0x2000, 0x2800, 0x3000; the affine map (32x32 tiles of 8 bits) at 0x3800.
  for (std::uint32_t m = 0; m < 3; ++m)
    for (std::uint32_t i = 0; i < 1024; ++i)
      s.text_entry(bg + 0x2000 + 0x800 * m, i, rng.below(64), rng.below(2) != 0, rng.below(2) != 0, rng.below(16));
  // The affine map uses one byte per entry, 32 x 32 = 1024 entries holding tile numbers 0-63.
  for (std::uint32_t i = 0; i < 1024; ++i) s.write8(bg + 0x3800 + i, static_cast<std::uint8_t>(rng.below(64)));
  // Map bases 4, 5 and 6 times 0x800 give 0x2000, 0x2800 and 0x3000, the text maps written above.
  // The low bits set the priorities 3, 1 and 2.
  s.bgcnt(e, 0, static_cast<std::uint16_t>(3 | (4 << 8)));
  s.bgcnt(e, 1, static_cast<std::uint16_t>(1 | (5 << 8)));
  s.bgcnt(e, 2, static_cast<std::uint16_t>(2 | (6 << 8)));
  // Base 7 times 0x800 is 0x3800, the affine map. Char base 1 at bit 2 points at the 8-bit tiles
  // at 0x4000.
  s.bgcnt(e, 3, static_cast<std::uint16_t>(0 | (1 << 2) | (7 << 8) | 0x4000 | 0x2000));  // 256x256, wraps
  s.scroll(e, 0, 13, 7);
  s.scroll(e, 1, 300, 40);
  s.scroll(e, 2, 77, 130);
  // 222/256 ≈ 0.87 and 128/256 = 0.5 are cos and sin of about 30 degrees. The reference point is
  // in pixels shifted left by 8.
  s.affine(e, 3, 222, -128, 128, 222, 40 << 8, -20 << 8);  // rotated and scaled
  // 128 sprites: 16x16 and 32x32, some semi-transparent, some affine, all priorities.
  s.sprite_matrix(e, 0, 181, -181, 181, 181);
  for (std::uint32_t i = 0; i < 128; ++i) {
    SpriteFields f;
    // X falls in -32 to 267, so some sprites cross the left or right edge.
    f.x = static_cast<std::int32_t>(rng.below(300)) - 32;
    f.y = rng.below(200);
    f.size = 1 + rng.below(2);
    f.tile = rng.below(48);
    f.priority = rng.below(4);
    f.palette = rng.below(16);
    f.mode = rng.below(4) == 0 ? 1 : 0;
    f.affine = rng.below(6) == 0;
    // Double size is drawn only for affine sprites, since a non-affine sprite would read bit 9 as
    // hidden.
    f.double_size = f.affine && rng.below(2) == 0;
    f.hflip = rng.below(2) != 0;
    f.vflip = rng.below(2) != 0;
    s.sprite(e, i, f);
  }
  s.window(e, 0, 40, 180, 30, 120);
  s.window(e, 1, 150, 20, 90, 170);  // wraps horizontally
  s.winin(e, 0x1F3F);
  s.winout(e, 0x3B);
  s.blend(e, 0x3C42, 0x0A06, 4);  // BG1 and OBJ over BG2, BG3, OBJ and the backdrop
  // Mode 1 sits in the low bits and 0x1F00 enables BG0-BG3 and OBJ. Bit 3 is added only on engine
  // A when with_3d is set.
  std::uint32_t d = 0x10000 | 1 | 0x1F00 | 0x6000 | 0x10;
  if (with_3d && e == 0) d |= 0x08;
  s.dispcnt(e, d);
}

Layer3d synthetic_3d(std::uint32_t s, bool full_screen) {
  Layer3d out;
  // Scale 2 gives a 512 x 384 picture, and the disc scales with it.
  const std::uint32_t w = 256 * s, h = 192 * s;
  out.picture = {w, h, std::vector<std::uint16_t>(std::size_t{w} * h, 0)};
  out.coverage.assign(std::size_t{w} * h, 0);
  const double cx = 128.0 * s, cy = 96.0 * s, r = 70.0 * s;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // The distance is measured from the pixel centre, hence the + 0.5 terms.
      const double d = std::sqrt((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy));
      // Coverage goes from 16 at d = r - 2 down to 0 at d = r + 2. For example, d = r + 1 gives 4.
      const double k = std::clamp((r - d) * 4.0 + 8.0, 0.0, 16.0);  // a rim about 4 samples wide
      const auto cov = static_cast<std::uint8_t>(k);
      const std::size_t i = std::size_t{y} * w + x;
      // Without full_screen, pixels off the disc stay 0 with coverage 0. With full_screen, every
      // pixel is painted and coverage 0 becomes 16.
      if (full_screen || cov > 0) {
        out.picture.pixels[i] = static_cast<std::uint16_t>(
            0x8000 | rgb((x * 31) / w, (y * 31) / h, ((x / s + y / s) / 8) % 2 ? 28 : 6));
        out.coverage[i] = full_screen && cov == 0 ? 16 : cov;
      }
    }
  return out;
}

}  // namespace support

namespace support {

namespace {

using Tile = std::array<std::uint8_t, 64>;

// Any kind other than 1-3 leaves every pixel on, so the tile is filled with a.
Tile pattern(int kind, std::uint8_t a, std::uint8_t b) {
  Tile t{};
  for (std::uint32_t i = 0; i < 64; ++i) {
    const int x = static_cast<int>(i % 8), y = static_cast<int>(i / 8);
    bool on = true;
    if (kind == 1) on = (x + y) % 4 < 2;                                           // diagonal stripes
    // The terms are twice the offsets from the centre 3.5, so < 52 keeps pixels within about 3.6
    // pixels of the centre.
    if (kind == 2) on = (2 * x - 7) * (2 * x - 7) + (2 * y - 7) * (2 * y - 7) < 52;  // disc
    if (kind == 3) on = x == 0 || y == 0;                                           // grid corner
    t[i] = on ? a : b;
  }
  return t;
}

}  // namespace

// Every sprite is hidden before any is set, so only the entries written below appear on either
// engine.
void build_showcase_scene(PpuScene& s) {
  s.map_bank(0, 0x01);  // A: engine A BG
  s.map_bank(1, 0x02);  // B: engine A OBJ
  s.map_bank(2, 0x04);  // C: engine B BG
  s.map_bank(3, 0x04);  // D: engine B OBJ
  s.hide_all_sprites(0);
  s.hide_all_sprites(1);
  // Engine A palettes.
  s.bg_colour(0, 0, rgb(2, 4, 10));
  s.bg_colour(0, 1, rgb(24, 24, 24));
  s.bg_colour(0, 2, rgb(8, 8, 12));
  s.bg_colour(0, 3, rgb(31, 20, 0));
  for (std::uint32_t i = 0; i < 8; ++i) {
    s.obj_colour(0, 16 * i + 1, rgb(31 - 3 * i, 4 * i, 10 + 2 * i));
    s.obj_colour(0, 16 * i + 2, rgb(31, 31, 31));
  }
  // BG3: 256x256 affine map of 8-bit tiles at char base 0x4000: a checkerboard of tiles 1 and 2.
  s.fill_tile8(0x6004000 + 64 * 1, 1);
  s.fill_tile8(0x6004000 + 64 * 2, 2);
  for (std::uint32_t i = 0; i < 32 * 32; ++i)
    s.write8(0x6003800 + i, static_cast<std::uint8_t>(((i % 32) / 2 + (i / 32) / 2) % 2 ? 1 : 2));
  s.bgcnt(0, 3, static_cast<std::uint16_t>(3 | (1 << 2) | (7 << 8) | 0x4000 | 0x2000));
  s.affine(0, 3, 222, -128, 128, 222, 64 << 8, -32 << 8);  // about 30 degrees
  // BG1: 16-colour stripes (char base 0) on map rows 14-19 only, priority 2.
  s.tile4(0x6000000 + 32 * 1, pattern(1, 3, 0));
  for (std::uint32_t r = 14; r < 20; ++r)
    for (std::uint32_t c = 0; c < 32; ++c) s.text_entry(0x6002800, r * 32 + c, 1);
  s.bgcnt(0, 1, static_cast<std::uint16_t>(2 | (5 << 8)));
  s.blend(0, 0x0002 | 0x0040 | 0x2800, 0x0808, 0);  // BG1 half over BG3 and the backdrop
  // Sprites: a row of discs, a rotated double-size one, a semi-transparent one over the 3D disc, one
  // half off the left edge and a double-size box that runs past line 255.
  for (std::uint32_t t = 0; t < 4; ++t) s.tile4(0x6400000 + 32 * (1 + t), pattern(2, 1, 0));
  s.tile4(0x6400000 + 32 * 5, pattern(3, 2, 1));
  for (std::uint32_t t = 6; t < 6 + 16; ++t) s.tile4(0x6400000 + 32 * t, pattern(3, 2, 1));
  for (std::uint32_t i = 0; i < 8; ++i)
    s.sprite(0, i, {.x = static_cast<std::int32_t>(24 + 26 * i), .y = 12, .size = 1, .tile = 1, .palette = i});
  s.sprite_matrix(0, 1, 181, -181, 181, 181);
  s.sprite(0, 8, {.x = 8, .y = 60, .size = 2, .affine = true, .double_size = true, .tile = 6, .palette = 2, .group = 1});
  s.sprite(0, 9, {.x = 120, .y = 80, .size = 2, .mode = 1, .tile = 6, .palette = 5});
  s.sprite(0, 10, {.x = -8, .y = 150, .size = 1, .tile = 1, .palette = 3});
  s.sprite_matrix(0, 2, 128, 0, 0, 128);
  // A size-3 sprite of 4-bit tiles reads 64 tiles, here tiles 22-85.
  for (std::uint32_t t = 22; t < 22 + 64; ++t) s.tile4(0x6400000 + 32 * t, pattern(2, 1, 0));
  s.sprite(0, 11, {.x = 200, .y = 170, .size = 3, .affine = true, .double_size = true, .tile = 22, .palette = 6,
                   .group = 2});
  // This second call rewrites all three blend registers, so the values in the earlier call are
  // never rendered.
  s.blend(0, 0x0002 | 0x0040 | 0x2900, 0x0808, 0);  // second targets also BG0 for the sprite over 3D
  // WIN0 on the right: only BG3 and OBJ, no effects.
  s.window(0, 0, 176, 240, 100, 170);
  s.winin(0, 0x18);
  s.winout(0, 0x3F);
  s.bgcnt(0, 0, 1);
  s.dispcnt(0, 0x10000 | 1 | 0x100 | 0x08 | 0x200 | 0x800 | 0x1000 | 0x2000 | 0x10);

  // Engine B: BG0 text grid scrolled over BG3, a 256x256 direct-colour gradient.
  s.bg_colour(1, 0, rgb(0, 0, 0));
  s.bg_colour(1, 1, rgb(31, 31, 31));
  s.bg_colour(1, 2, rgb(4, 4, 4));
  s.tile4(0x6200000 + 32 * 1, pattern(3, 1, 0));
  for (std::uint32_t i = 0; i < 1024; ++i) s.text_entry(0x6201000, i, 1);
  s.bgcnt(1, 0, static_cast<std::uint16_t>(0 | (2 << 8)));
  s.scroll(1, 0, 3, 5);
  for (std::uint32_t y = 0; y < 192; ++y)
    for (std::uint32_t x = 0; x < 256; ++x)
      s.write16(0x6208000 + 2 * (256 * y + x), static_cast<std::uint16_t>(0x8000 | rgb(x / 8, y / 6, 31 - x / 8)));
  s.bgcnt(1, 3, static_cast<std::uint16_t>(1 | 0x4000 | 0x84 | (2 << 8)));  // bitmap at 0x8000
  s.affine(1, 3, 256, 0, 0, 256, 0, 0);
  s.blend(1, 0x0001 | 0x0040 | 0x0800, 0x040C, 0);
  s.dispcnt(1, 0x10000 | 5 | 0x100 | 0x800);
}

}  // namespace support
