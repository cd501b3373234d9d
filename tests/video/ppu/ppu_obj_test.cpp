// The sprite layer and the window map of an engine snapshot.
#include <gtest/gtest.h>

#include <algorithm>

#include "video/ppu/ppu.h"
#include "support/ppu_scene.h"

namespace {

using ppu::SourceKind;
using support::PpuScene;
using support::rgb;
using support::SpriteFields;

constexpr std::uint32_t kObjOn = 0x1000, kObj1D = 0x10, kDisplay = 0x10000;

// Engine A with bank B as OBJ VRAM and bank F as OBJ extended palette, all sprites hidden.
struct ObjScene : PpuScene {
  ObjScene() {
    map_bank(1, 0x02);  // B: engine A OBJ
    map_bank(5, 0x05);  // F: OBJ extended palette A
    hide_all_sprites(0);
    dispcnt(0, kDisplay | kObjOn | kObj1D);
    for (std::uint32_t i = 1; i < 16; ++i) obj_colour(0, i, rgb(i, 0, 31 - i));
  }
  ppu::LayerPixel at(const ppu::EngineSnapshot& s, std::uint32_t x, std::uint32_t y) { return s.obj[y * 256 + x]; }
};

TEST(PpuObj, HiddenAndDoubleSizeSprites) {
  ObjScene s;
  s.fill_tile4(0x6400000 + 32, 3);  // tile 1 of a 8x8 sprite: all index 3
  s.sprite(0, 0, {.x = 10, .y = 10, .hidden = true, .tile = 1});
  s.sprite_matrix(0, 0, 256, 0, 0, 256);
  s.sprite(0, 1, {.x = 100, .y = 100, .affine = true, .double_size = true, .tile = 1});
  const auto snap = ppu::snapshot_engine(s.bus(), 0);
  EXPECT_TRUE(s.at(snap, 10, 10).empty());
  // The 8x8 texels sit in the middle of the 16x16 box: columns 104-111, rows 104-111.
  EXPECT_TRUE(s.at(snap, 103, 104).empty());
  EXPECT_EQ(s.at(snap, 104, 104).kind, SourceKind::Plain);
  EXPECT_EQ(s.at(snap, 111, 111).colour, 0x8000 | rgb(3, 0, 28));
  EXPECT_TRUE(s.at(snap, 112, 111).empty());
}

// Every shape and size field draws the box of the hardware's size table (width x height), measured on
// the screen; shape 3 is prohibited and draws nothing.
TEST(PpuObj, ShapeAndSizeGiveTheTableBoxes) {
  struct Case {
    std::uint32_t shape, size, width, height;
  };
  const Case cases[] = {
      {0, 0, 8, 8},   {0, 1, 16, 16}, {0, 2, 32, 32}, {0, 3, 64, 64},   // square
      {1, 0, 16, 8},  {1, 1, 32, 8},  {1, 2, 32, 16}, {1, 3, 64, 32},   // wide
      {2, 0, 8, 16},  {2, 1, 8, 32},  {2, 2, 16, 32}, {2, 3, 32, 64},   // tall
      {3, 0, 0, 0},   {3, 1, 0, 0},   {3, 2, 0, 0},   {3, 3, 0, 0},     // prohibited
  };
  for (const Case& c : cases) {
    ObjScene s;
    for (std::uint32_t t = 1; t <= 64; ++t) s.fill_tile4(0x6400000 + 32 * t, 2);
    s.sprite(0, 0, {.x = 20, .y = 30, .shape = c.shape, .size = c.size, .tile = 1});
    const auto snap = ppu::snapshot_engine(s.bus(), 0);
    std::uint32_t drawn = 0, left = 256, right = 0, top = 192, bottom = 0;
    for (std::uint32_t y = 0; y < 192; ++y)
      for (std::uint32_t x = 0; x < 256; ++x)
        if (!s.at(snap, x, y).empty()) {
          ++drawn;
          left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
    EXPECT_EQ(drawn, c.width * c.height) << c.shape << "/" << c.size;
    if (drawn == 0) continue;
    EXPECT_EQ(left, 20u) << c.shape << "/" << c.size;
    EXPECT_EQ(top, 30u) << c.shape << "/" << c.size;
    EXPECT_EQ(right - left + 1, c.width) << c.shape << "/" << c.size;
    EXPECT_EQ(bottom - top + 1, c.height) << c.shape << "/" << c.size;
  }
}

TEST(PpuObj, PlacementWrapsAtTheScreenEdges) {
  ObjScene s;
  // A 16x16 sprite: four tiles of 1D mapping.
  for (std::uint32_t t = 1; t <= 4; ++t) s.fill_tile4(0x6400000 + 32 * t, 1);
  s.sprite(0, 0, {.x = 500 - 512, .y = 0, .size = 1, .tile = 1});
  // 32x64 tall sprite at y = 200: 200 + 64 > 256, so it starts at line -56.
  s.fill_tile4(0x6400000 + 32 * 40, 5);
  for (std::uint32_t t = 1; t < 32; ++t) s.fill_tile4(0x6400000 + 32 * (40 + t), 5);
  s.sprite(0, 1, {.x = 100, .y = 200, .shape = 2, .size = 3, .tile = 40});
  const auto snap = ppu::snapshot_engine(s.bus(), 0);
  EXPECT_EQ(s.at(snap, 0, 0).texel_x(), 12u);
  EXPECT_EQ(s.at(snap, 3, 0).texel_x(), 15u);
  EXPECT_TRUE(s.at(snap, 4, 0).empty());
  EXPECT_EQ(s.at(snap, 100, 0).texel_y(), 56u);
  EXPECT_EQ(s.at(snap, 100, 7).texel_y(), 63u);
  EXPECT_TRUE(s.at(snap, 100, 8).empty());
  EXPECT_TRUE(s.at(snap, 100, 191).empty());
}

TEST(PpuObj, DoubleSizeBoxPastLine255KeepsBothParts) {
  ObjScene s;
  // 64x64 sprite, 16 colours, 1D: texel row ty has index ty / 8 + 1.
  for (std::uint32_t t = 0; t < 64; ++t) s.fill_tile4(0x6400000 + 32 * (8 + t), static_cast<std::uint8_t>(t / 8 + 1));
  s.sprite_matrix(0, 2, 128, 0, 0, 128);  // magnified twice: the 128-line box is full
  s.sprite(0, 0, {.x = 60, .y = 150, .size = 3, .affine = true, .double_size = true, .tile = 8, .group = 2});
  const auto snap = ppu::snapshot_engine(s.bus(), 0);
  const auto index_at = [&](std::uint32_t y) { return s.at(snap, 124, y).colour & 31; };
  EXPECT_EQ(index_at(150), 1u);   // box row 0: texel row 0
  EXPECT_EQ(index_at(191), 3u);   // box row 41: texel row 20
  EXPECT_EQ(index_at(0), 7u);     // box row 106: texel row 53
  EXPECT_EQ(index_at(21), 8u);    // box row 127: texel row 63
  EXPECT_TRUE(s.at(snap, 124, 22).empty());
  EXPECT_TRUE(s.at(snap, 124, 149).empty());
}

TEST(PpuObj, PriorityAndOamOrder) {
  ObjScene s;
  s.fill_tile4(0x6400000 + 32 * 1, 1);
  s.fill_tile4(0x6400000 + 32 * 2, 2);
  s.fill_tile4(0x6400000 + 32 * 3, 3);
  s.sprite(0, 5, {.x = 0, .y = 0, .tile = 1, .priority = 1});
  s.sprite(0, 9, {.x = 4, .y = 0, .tile = 2, .priority = 1});
  s.sprite(0, 20, {.x = 9, .y = 0, .tile = 3, .priority = 0});
  const auto snap = ppu::snapshot_engine(s.bus(), 0);
  EXPECT_EQ(s.at(snap, 5, 0).oam_index, 5);   // equal priority: the lower index in front
  EXPECT_EQ(s.at(snap, 8, 0).oam_index, 9);
  EXPECT_EQ(s.at(snap, 10, 0).oam_index, 20);  // lower priority value in front of both
  EXPECT_EQ(s.at(snap, 10, 0).priority, 0);
}

TEST(PpuObj, BitmapSprites) {
  ObjScene s;
  s.dispcnt(0, kDisplay | kObjOn | 0x40);  // bitmap 1D, 128-byte steps
  const std::uint32_t base = 0x6400000 + 3 * 128;
  for (std::uint32_t i = 0; i < 64; ++i) s.write16(base + 2 * i, 0x8000 | rgb(i % 32, 1, 2));
  s.write16(base + 2 * 9, rgb(9, 1, 2));  // texel (1, 1) without bit 15
  s.sprite(0, 0, {.x = 0, .y = 0, .mode = 3, .tile = 3, .palette = 7, .hflip = true});
  s.sprite(0, 1, {.x = 20, .y = 0, .mode = 3, .tile = 3, .palette = 0});
  const auto snap = ppu::snapshot_engine(s.bus(), 0);
  const auto p = s.at(snap, 0, 0);
  EXPECT_EQ(p.kind, SourceKind::VramSource);
  EXPECT_EQ(p.address(), base + 2 * 7);  // mirrored: texel 7 of row 0
  EXPECT_TRUE(p.hflip());
  EXPECT_EQ(p.alpha, 9);
  EXPECT_TRUE(s.at(snap, 6, 1).empty());  // texel (1, 1) mirrored
  EXPECT_TRUE(s.at(snap, 20, 0).empty());  // alpha field 0
}

TEST(PpuObj, TileSpriteFetchTable) {
  ObjScene s;
  // 2D mapping, 256 colours: tile number 5 reads what 4 does.
  s.dispcnt(0, kDisplay | kObjOn);
  std::array<std::uint8_t, 64> px{};
  px[0] = 17;
  px[9] = 18;
  s.tile8(0x6400000 + 4 * 32, px);
  s.obj_colour(0, 17, rgb(1, 2, 3));
  s.obj_colour(0, 18, rgb(4, 5, 6));
  const std::uint32_t d2 = kDisplay | kObjOn;
  const auto a0_256 = static_cast<std::uint16_t>(0x2000);
  EXPECT_EQ(ppu::fetch_obj_pixel(s.bus(), 0, d2, a0_256, 5, 8, 0, 0).colour, rgb(1, 2, 3));
  EXPECT_EQ(ppu::fetch_obj_pixel(s.bus(), 0, d2, a0_256, 4, 8, 1, 1).colour, rgb(4, 5, 6));
  EXPECT_FALSE(ppu::fetch_obj_pixel(s.bus(), 0, d2, a0_256, 4, 8, 1, 0).opaque);
  // Extended palette: slot p of the OBJ extended space (bank F).
  s.bank_write16(5, 3 * 512 + 2 * 17, 0x8000 | rgb(30, 1, 1));
  const auto ext = ppu::fetch_obj_pixel(s.bus(), 0, d2 | 0x80000000u, a0_256, 0x3004, 8, 0, 0);
  EXPECT_EQ(ext.colour, rgb(30, 1, 1));
  // 1D mapping with a 64-byte boundary (DISPCNT bits 20-21 = 1): tile start n << 6; 16 colours.
  const std::uint32_t d1 = kDisplay | kObjOn | kObj1D | (1u << 20);
  s.write8(0x6400000 + (3u << 6) + 32 * 1 + 4 * 2 + 1, 0xA0);  // tile 1 of the sprite, row 2, x 3
  s.obj_colour(0, 2 * 16 + 10, rgb(7, 7, 7));
  const auto t = ppu::fetch_obj_pixel(s.bus(), 0, d1, 0, static_cast<std::uint16_t>(0x2000 | 3), 16, 11, 2);
  EXPECT_TRUE(t.opaque);
  EXPECT_EQ(t.colour, rgb(7, 7, 7));
  // 2D, 16 colours: (n + tx / 8) * 32 + (ty / 8) * 1024.
  s.write8(0x6400000 + (6 + 1) * 32 + 1024 + 4 * 3, 0x04);
  s.obj_colour(0, 4, rgb(0, 9, 0));
  EXPECT_EQ(ppu::fetch_obj_pixel(s.bus(), 0, d2, 0, 6, 16, 8, 11).colour, rgb(0, 9, 0));
}

TEST(PpuObj, WindowSpritesAndObjOff) {
  ObjScene s;
  s.fill_tile4(0x6400000 + 32, 1);
  s.sprite(0, 0, {.x = 0, .y = 0, .mode = 2, .tile = 1});
  s.sprite(0, 1, {.x = 50, .y = 0, .mode = 1, .tile = 1});
  auto snap = ppu::snapshot_engine(s.bus(), 0);
  EXPECT_TRUE(s.at(snap, 0, 0).empty());
  EXPECT_EQ(s.at(snap, 50, 0).alpha, 1);
  s.dispcnt(0, kDisplay | kObj1D);
  snap = ppu::snapshot_engine(s.bus(), 0);
  EXPECT_TRUE(std::all_of(snap.obj.begin(), snap.obj.end(), [](const ppu::LayerPixel& p) { return p.empty(); }));
}

struct WindowCase {
  const char* name;
  std::uint32_t dispcnt_bits;
  std::uint8_t l0, r0, t0, b0, l1, r1, t1, b1;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>> expect;  // x, y, byte
};

class PpuWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(PpuWindow, Map) {
  const WindowCase& c = GetParam();
  PpuScene s;
  s.dispcnt(0, kDisplay | c.dispcnt_bits);
  s.window(0, 0, c.l0, c.r0, c.t0, c.b0);
  s.window(0, 1, c.l1, c.r1, c.t1, c.b1);
  s.winin(0, 0x2A15);    // WIN0 0x15, WIN1 0x2A
  s.winout(0, 0x3F0C);   // outside 0x0C; OBJ window byte 0x3F never used
  const auto snap = ppu::snapshot_engine(s.bus(), 0);
  if (c.dispcnt_bits == 0) {
    EXPECT_FALSE(snap.window.has_value());
    return;
  }
  ASSERT_TRUE(snap.window.has_value());
  for (const auto& [x, y, byte] : c.expect) EXPECT_EQ((*snap.window)[y * 256 + x], byte) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PpuWindow,
    testing::Values(
        WindowCase{"none", 0, 0, 0, 0, 0, 0, 0, 0, 0, {}},
        WindowCase{"win0_wraps", 0x2000, 200, 40, 0, 192, 0, 0, 0, 0,
                   {{199, 5, 0x0C}, {200, 5, 0x15}, {255, 5, 0x15}, {0, 5, 0x15}, {39, 5, 0x15}, {40, 5, 0x0C}}},
        WindowCase{"left_equals_right", 0x2000, 50, 50, 0, 192, 0, 0, 0, 0, {{49, 0, 0x0C}, {50, 0, 0x0C}}},
        WindowCase{"rows", 0x2000, 0, 255, 10, 20, 0, 0, 0, 0, {{0, 9, 0x0C}, {0, 10, 0x15}, {0, 19, 0x15}, {0, 20, 0x0C}}},
        WindowCase{"win0_over_win1", 0x6000, 10, 20, 0, 192, 15, 30, 0, 192,
                   {{12, 0, 0x15}, {17, 0, 0x15}, {25, 0, 0x2A}, {30, 0, 0x0C}}},
        WindowCase{"only_obj_window", 0x8000, 0, 255, 0, 192, 0, 0, 0, 0, {{0, 0, 0x0C}, {128, 100, 0x0C}}}),
    [](const testing::TestParamInfo<WindowCase>& i) { return i.param.name; });

}  // namespace
