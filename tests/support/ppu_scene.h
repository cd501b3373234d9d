// Scenes for the 2D engines, written into a real memory bus the way the game would: VRAMCNT mappings,
// display and background registers, tiles, maps, palettes, OAM entries from their fields, bitmaps,
// windows, blending and brightness.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "video/ppu/picture.h"
#include "core/ram.h"

namespace support {

// One OAM entry by its fields.
struct SpriteFields {
  std::int32_t x = 0;  // -256..255
  std::uint32_t y = 0;  // 0-255
  std::uint32_t shape = 0, size = 0;  // see the engines' size table
  bool affine = false, double_size = false, hidden = false;
  std::uint32_t mode = 0;  // 0 normal, 1 semi-transparent, 2 OBJ window, 3 bitmap
  bool colour256 = false;
  std::uint32_t tile = 0;  // attr2 bits 0-9
  std::uint32_t priority = 0;
  std::uint32_t palette = 0;  // attr2 bits 12-15 (alpha field for bitmaps)
  bool hflip = false, vflip = false;
  std::uint32_t group = 0;  // affine parameter group
};

class PpuScene {
 public:
  PpuScene();

  ram::MemoryBus& bus() { return bus_; }

  // VRAMCNT of bank 0-8 (A-I): enable bit and the given MST / offset byte.
  void map_bank(int bank, std::uint8_t control);
  void write8(std::uint32_t address, std::uint8_t v) { ram::write8(bus_, address, v); }
  void write16(std::uint32_t address, std::uint16_t v) { ram::write16(bus_, address, v); }
  void write32(std::uint32_t address, std::uint32_t v) { ram::write(bus_, address, v, 4); }
  // Bytes straight into a bank, whatever its mapping (extended palettes, capture sources).
  void bank_write16(int bank, std::uint32_t offset, std::uint16_t v);
  std::uint16_t bank_read16(int bank, std::uint32_t offset) const;

  // Registers of engine e (0 A, 1 B).
  void dispcnt(int e, std::uint32_t v) { write32(io(e), v); }
  void bgcnt(int e, int bg, std::uint16_t v) { write16(io(e) + 0x08 + 2 * bg, v); }
  void scroll(int e, int bg, std::uint16_t h, std::uint16_t v);
  // BG2 or BG3 matrix and reference point (X, Y in 20.8 fixed point).
  void affine(int e, int bg, std::int16_t pa, std::int16_t pb, std::int16_t pc, std::int16_t pd, std::int32_t x,
              std::int32_t y);
  void window(int e, int n, std::uint8_t left, std::uint8_t right, std::uint8_t top, std::uint8_t bottom);
  void winin(int e, std::uint16_t v) { write16(io(e) + 0x48, v); }
  void winout(int e, std::uint16_t v) { write16(io(e) + 0x4A, v); }
  void blend(int e, std::uint16_t bldcnt, std::uint16_t bldalpha, std::uint16_t bldy);
  void master_bright(int e, std::uint16_t v) { write16(io(e) + 0x6C, v); }
  void dispcapcnt(std::uint32_t v) { write32(0x4000064, v); }

  // Palettes (bit 15 of the colours is the caller's).
  void bg_colour(int e, std::uint32_t index, std::uint16_t colour) { write16(bg_palette(e) + 2 * index, colour); }
  void obj_colour(int e, std::uint32_t index, std::uint16_t colour) { write16(obj_palette(e) + 2 * index, colour); }

  // Tiles: 64 pixel indices, row by row, as 4-bit (16 colours) or 8-bit tiles at a VRAM address.
  void tile4(std::uint32_t address, const std::array<std::uint8_t, 64>& pixels);
  void tile8(std::uint32_t address, const std::array<std::uint8_t, 64>& pixels);
  void fill_tile4(std::uint32_t address, std::uint8_t index);
  void fill_tile8(std::uint32_t address, std::uint8_t index);
  // A text map entry (tile, flips, palette) at entry index i of a map at address.
  void text_entry(std::uint32_t map, std::uint32_t i, std::uint32_t tile, bool hflip = false, bool vflip = false,
                  std::uint32_t palette = 0);

  void sprite(int e, std::uint32_t index, const SpriteFields& f);
  void sprite_matrix(int e, std::uint32_t group, std::int16_t pa, std::int16_t pb, std::int16_t pc, std::int16_t pd);
  // Hides all 128 sprites of engine e (attr0 bit 9 without bit 8).
  void hide_all_sprites(int e);

  static std::uint32_t io(int e) { return e == 0 ? 0x4000000 : 0x4001000; }
  static std::uint32_t bg_palette(int e) { return e == 0 ? 0x5000000 : 0x5000400; }
  static std::uint32_t obj_palette(int e) { return e == 0 ? 0x5000200 : 0x5000600; }
  static std::uint32_t oam(int e) { return e == 0 ? 0x7000000 : 0x7000400; }
  static std::uint32_t bg_vram(int e) { return e == 0 ? 0x6000000 : 0x6200000; }
  static std::uint32_t obj_vram(int e) { return e == 0 ? 0x6400000 : 0x6600000; }

 private:
  ram::MemoryBus bus_;
};

constexpr std::uint16_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint16_t>((r & 31) | ((g & 31) << 5) | ((b & 31) << 10));
}

// The u16 colour of a native RGBA8 picture's pixel back in RGB555 (exact for pictures made by widening).
std::uint16_t rgb555_at(const ppu::Rgba8Picture& p, std::uint32_t x, std::uint32_t y);

// PNG files of RGBA8 pictures, for golden scenes.
bool write_png_rgba(const std::filesystem::path& path, const ppu::Rgba8Picture& picture);
std::optional<ppu::Rgba8Picture> read_png_rgba(const std::filesystem::path& path);

}  // namespace support

namespace support {

// A busy scene on engine e: BG0-BG2 text and BG3 affine (mode 1), 128 sprites of several sizes, kinds and
// priorities, both windows and alpha blending. Engine A's BG0 is the 3D layer when with_3d is set.
void build_busy_scene(PpuScene& scene, int engine, bool with_3d);

// A 3D layer at scale s: a disc with a soft edge (coverage 1-15 on its rim when with_coverage is set)
// and a band of stripes, bit 15 where present.
struct Layer3d {
  ppu::Rgb555Picture picture;
  std::vector<std::uint8_t> coverage;
};
Layer3d synthetic_3d(std::uint32_t s, bool full_screen);

}  // namespace support

namespace support {

// A scene meant to be read by eye (golden pictures): engine A shows a rotated checkerboard (BG3), a
// half-transparent striped band (BG1), the 3D layer (BG0), sprites of every kind and a window; engine B a
// scrolled text map over a direct-colour gradient bitmap.
void build_showcase_scene(PpuScene& scene);

}  // namespace support
