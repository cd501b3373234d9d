// Whole planes and sprites for enhancement: the plane image against the engine's own background lines,
// the plane log's descriptions, the plane-index keys against the index built from the same bytes, and the
// sprites picked for replacement.
#include <gtest/gtest.h>

#include <set>

#include "present/assets/plane_index.h"
#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/nitro_files.h"
#include "support/ppu_scene.h"
#include "support/test_folder.h"
#include "video/ppu/ppu.h"

namespace {

using support::PpuScene;

constexpr std::uint32_t kPlaneDisplay = 0x10000;

// A scene whose engine `e` has BG VRAM full of pattern bytes (maps and tiles alike), random palettes
// and, for engine A, an extended palette in bank E.
struct PlaneScene : PpuScene {
  explicit PlaneScene(int e, std::uint32_t seed = 1) : engine(e) {
    if (e == 0) {
      map_bank(0, 0x01);  // A: engine A BG 0x6000000
      map_bank(1, 0x09);  // B: engine A BG 0x6020000
      map_bank(4, 0x04);  // E: engine A's BG extended palettes
    } else {
      map_bank(2, 0x04);  // C: engine B BG 0x6200000
      map_bank(7, 0x02);  // H: engine B's BG extended palettes
    }
    const util::Bytes bytes = support::pattern(0x20000, seed);
    for (std::uint32_t i = 0; i < bytes.size(); ++i) write8(bg_vram(e) + i, bytes[i]);
    const util::Bytes colours = support::pattern(512 + 0x8000, seed + 1);
    for (std::uint32_t i = 0; i < 256; ++i)
      bg_colour(e, i, static_cast<std::uint16_t>(colours[2 * i] | colours[2 * i + 1] << 8));
    for (std::uint32_t i = 0; i < 0x4000; ++i)
      bank_write16(e == 0 ? 4 : 7, 2 * i, static_cast<std::uint16_t>(colours[512 + 2 * i] | colours[513 + 2 * i] << 8));
    hide_all_sprites(e);
  }
  int engine;
};

struct PlaneCase {
  const char* name;
  int engine;
  int bg;
  std::uint32_t dispcnt;  // mode and extras; the BG's enable bit is added
  std::uint16_t bgcnt;
  std::uint64_t width, height;
};

class PlaneAgainstLines : public testing::TestWithParam<PlaneCase> {};

// Every map position shows through some scroll: the plane's pixel there must be what the engine draws.
TEST_P(PlaneAgainstLines, EveryPixelIsTheEnginesOwn) {
  const PlaneCase& c = GetParam();
  PlaneScene s(c.engine);
  s.dispcnt(c.engine, kPlaneDisplay | c.dispcnt | (0x100u << c.bg));
  s.bgcnt(c.engine, c.bg, c.bgcnt);
  const auto plane = ppu::render_plane(s.bus(), static_cast<std::uint32_t>(c.engine), static_cast<std::uint32_t>(c.bg));
  ASSERT_TRUE(plane);
  ASSERT_EQ(plane->width, c.width);
  ASSERT_EQ(plane->height, c.height);
  ASSERT_EQ(plane->pixels.size(), c.width * c.height);
  std::uint64_t opaque = 0;
  for (std::uint16_t v = 0; v < c.height; v += 64) {
    for (std::uint16_t h = 0; h < c.width; h += 256) {
      s.scroll(c.engine, c.bg, h, v);
      const auto snap = ppu::snapshot_engine(s.bus(), static_cast<std::uint32_t>(c.engine));
      for (std::uint32_t y = 0; y < 64; ++y) {
        const ppu::Line line = ppu::bg_lines(snap, nullptr, y)[static_cast<std::size_t>(c.bg)];
        for (std::uint32_t x = 0; x < 256; ++x) {
          const std::uint16_t got = plane->pixels[(v + y) * c.width + h + x];
          const std::uint16_t want = line[x].empty() ? 0 : line[x].colour;
          ASSERT_EQ(got, want) << "map (" << h + x << ", " << v + y << ")";
          opaque += got != 0;
        }
      }
    }
  }
  EXPECT_GT(opaque, c.width * c.height / 2);  // a real picture, not a blank one
  // Scrolled, the plane and its keys stay the same.
  EXPECT_EQ(ppu::render_plane(s.bus(), static_cast<std::uint32_t>(c.engine), static_cast<std::uint32_t>(c.bg)), plane);
}

INSTANTIATE_TEST_SUITE_P(
    Planes, PlaneAgainstLines,
    testing::Values(PlaneCase{"A_16_256x256", 0, 0, 0, 0x0004 | (8 << 8), 256, 256},
                    PlaneCase{"A_256_512x256", 0, 1, 0, 0x4000 | 0x80 | (0 << 2) | (12 << 8), 512, 256},
                    PlaneCase{"A_ext_slot3_256x512", 0, 1, 0x40000000, 0x8000 | 0x2000 | 0x80 | (1 << 2) | (16 << 8), 256,
                              512},
                    PlaneCase{"A_ext_slot2_mode6_512x512", 0, 2, 0x40000006, 0xC000 | 0x80 | (24 << 8), 512, 512},
                    PlaneCase{"A_dispcnt_bases_16_512x512", 0, 3, 0x09000000, 0xC000 | (4 << 8), 512, 512},
                    PlaneCase{"B_16_512x512", 1, 3, 0, 0xC000 | (1 << 2) | (4 << 8), 512, 512},
                    PlaneCase{"B_ext_256x256", 1, 0, 0x40000000, 0x80 | (2 << 2) | (20 << 8), 256, 256}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PpuPlanes, QuadrantsOfA512PlaneComeFromScreenBlocks0To3) {
  PlaneScene s(0);
  s.dispcnt(0, kPlaneDisplay | 0x100);
  s.bgcnt(0, 0, static_cast<std::uint16_t>(0xC000 | (1 << 2) | (0 << 8)));  // map blocks 0-3 at 0, tiles at 0x4000
  for (std::uint32_t block = 0; block < 4; ++block) {
    s.fill_tile4(0x6000000 + 0x4000 + 32 * (block + 1), static_cast<std::uint8_t>(block + 1));
    for (std::uint32_t i = 0; i < 1024; ++i) s.text_entry(0x6000000 + 0x800 * block, i, block + 1);
  }
  for (std::uint32_t i = 1; i < 5; ++i) s.bg_colour(0, i, static_cast<std::uint16_t>(i * 0x421));
  const auto plane = ppu::render_plane(s.bus(), 0, 0);
  ASSERT_TRUE(plane);
  ASSERT_EQ(plane->pixels.size(), 262144u);
  const std::uint32_t corners[4][2] = {{0, 0}, {511, 0}, {0, 511}, {511, 511}};
  for (std::uint32_t block = 0; block < 4; ++block) {
    const auto [x, y] = corners[block];
    EXPECT_EQ(plane->pixels[y * 512 + x], 0x8000 | ((block + 1) * 0x421)) << "block " << block;
  }
}

TEST(PpuPlanes, OnlyTextPlanesThatAreOnHaveAnImage) {
  PlaneScene s(0);
  s.bgcnt(0, 2, 0x0004);
  s.dispcnt(0, kPlaneDisplay | 1 | 0x800);  // mode 1: BG3 affine, BG2 off
  for (std::uint32_t bg = 0; bg < 4; ++bg) EXPECT_FALSE(ppu::render_plane(s.bus(), 0, bg)) << bg;
  s.dispcnt(0, kPlaneDisplay | 2 | 0x400);  // mode 2: BG2 affine
  EXPECT_FALSE(ppu::render_plane(s.bus(), 0, 2));
  EXPECT_FALSE(ppu::plane_info(s.bus(), 0, 2));
  s.dispcnt(0, kPlaneDisplay | 1 | 0x400);  // mode 1: BG2 text
  EXPECT_TRUE(ppu::render_plane(s.bus(), 0, 2));
  // Engine A's BG0 as the 3D layer: no image, but the mode table still calls it text for the keys.
  s.dispcnt(0, kPlaneDisplay | 0x108);
  EXPECT_FALSE(ppu::render_plane(s.bus(), 0, 0));
  EXPECT_EQ(ppu::describe_plane(s.bus(), 0, 0), "3D");
  EXPECT_TRUE(ppu::plane_info(s.bus(), 0, 0));
  // Engine B has no 3D layer.
  PlaneScene b(1);
  b.dispcnt(1, kPlaneDisplay | 0x108);
  EXPECT_TRUE(ppu::render_plane(b.bus(), 1, 0));
}

struct DescribeCase {
  std::uint32_t dispcnt;
  int bg;
  std::uint16_t bgcnt;
  bool identity;
  const char* text;
};

TEST(PpuPlanes, Descriptions) {
  const DescribeCase cases[] = {
      {0x0000, 0, 0x0000, true, "off"},
      {0x0108, 0, 0x0000, true, "3D"},
      {0x0100, 0, 0x0000, true, "text 256x256, 16 colours"},
      {0x0200, 1, 0x4080, true, "text 512x256, 256 colours"},
      {0x0400, 2, 0x8000, true, "text 256x512, 16 colours"},
      {0x0806, 3, 0xC080, true, "text 512x512, 256 colours"},
      {0x0801, 3, 0x0000, true, "affine tiles"},
      {0x0801, 3, 0x0000, false, "affine tiles, scaled"},
      {0x0403, 2, 0x0000, true, "text 256x256, 16 colours"},
      {0x0805, 3, 0x4000, true, "extended tiles"},
      {0x0405, 2, 0x4000, false, "extended tiles, scaled"},
      {0x0803, 3, 0x0080, true, "256-colour bitmap 128x128"},
      {0x0803, 3, 0x4084, true, "direct-colour bitmap 256x256"},
      {0x0405, 2, 0x8084, false, "direct-colour bitmap 512x256, scaled"},
      {0x0805, 3, 0xC080, false, "256-colour bitmap 512x512, scaled"},
  };
  for (const DescribeCase& c : cases) {
    PpuScene s;
    s.dispcnt(0, kPlaneDisplay | c.dispcnt);
    s.bgcnt(0, c.bg, c.bgcnt);
    for (int bg : {2, 3}) {
      if (c.identity)
        s.affine(0, bg, 256, 0, 0, 256, 0, 0);
      else
        s.affine(0, bg, 256, 0, 0, 512, 0, 0);
    }
    EXPECT_EQ(ppu::describe_plane(s.bus(), 0, static_cast<std::uint32_t>(c.bg)), c.text)
        << std::hex << c.dispcnt << " " << c.bgcnt;
  }
  // Only PA = 256, PB = PC = 0, PD = 256 counts as unscaled: each other field on its own scales it.
  for (int field = 0; field < 4; ++field) {
    PpuScene s;
    s.dispcnt(0, kPlaneDisplay | 0x0801);
    std::int16_t m[4] = {256, 0, 0, 256};
    m[field] = static_cast<std::int16_t>(m[field] + 1);
    s.affine(0, 3, m[0], m[1], m[2], m[3], 0, 0);
    EXPECT_EQ(ppu::describe_plane(s.bus(), 0, 3), "affine tiles, scaled") << field;
  }
}

// The plane index is built from screen and character files; BG VRAM holding the same bytes must give
// the keys the index lists.
TEST(PpuPlanes, KeysMatchThePlaneIndexBuiltFromTheSameBytes) {
  support::TestFolder folder;
  PlaneScene s(0, 9);
  const util::Bytes map = support::pattern(2048, 21), tiles = support::pattern(512, 22);
  const util::Bytes other_map = support::pattern(2048, 23);
  support::write_test_file(folder / "assets" / "bg" / "a.ncgr", support::ncgr_file({.tiles = tiles}));
  support::write_test_file(folder / "assets" / "bg" / "b.nscr", support::nscr_file({.map = map}));
  support::write_test_file(folder / "assets" / "bg" / "c.nscr", support::nscr_file({.map = other_map}));
  const assetindex::PlaneIndex index = assetindex::scan_planes(folder.path());
  // Screen block 5 plus DISPCNT's 0x10000, tiles at character block 2 plus 0x10000.
  s.dispcnt(0, kPlaneDisplay | 0x200 | (1u << 24) | (1u << 27));
  s.bgcnt(0, 1, static_cast<std::uint16_t>((2 << 2) | (5 << 8)));
  const std::uint32_t map_at = 0x6000000 + 0x10000 + 5 * 0x800, tiles_at = 0x6000000 + 0x10000 + 2 * 0x4000;
  for (std::uint32_t i = 0; i < 512; ++i) s.write8(map_at + i, map[i]);
  for (std::uint32_t i = 0; i < 256; ++i) s.write8(tiles_at + i, tiles[i]);
  const auto keys = ppu::plane_info(s.bus(), 0, 1);
  ASSERT_TRUE(keys);
  ASSERT_TRUE(index.contains(keys->map_hash));
  ASSERT_EQ(index.at(keys->map_hash).size(), 1u);
  EXPECT_EQ(index.at(keys->map_hash)[0].char_hash, keys->char_hash);
  EXPECT_EQ(index.at(keys->map_hash)[0].name, "bg/b");
  // Tile bytes past the first 256 change nothing; one inside does, and so does a map byte.
  s.write8(tiles_at + 256, static_cast<std::uint8_t>(tiles[256] ^ 0xFF));
  EXPECT_EQ(ppu::plane_info(s.bus(), 0, 1), keys);
  s.write8(tiles_at + 255, static_cast<std::uint8_t>(tiles[255] ^ 0xFF));
  EXPECT_EQ(ppu::plane_info(s.bus(), 0, 1)->map_hash, keys->map_hash);
  EXPECT_NE(ppu::plane_info(s.bus(), 0, 1)->char_hash, keys->char_hash);
  s.write8(map_at + 511, static_cast<std::uint8_t>(map[511] ^ 0xFF));
  EXPECT_NE(ppu::plane_info(s.bus(), 0, 1)->map_hash, keys->map_hash);
  EXPECT_FALSE(ppu::plane_info(s.bus(), 0, 2));  // off
}

TEST(PpuPlanes, PalettesAndBytesAsTheBusReadsThem) {
  PlaneScene s(1, 4);
  const auto palette = ppu::read_bg_palette(s.bus(), 1);
  for (std::uint32_t i = 0; i < 256; ++i)
    ASSERT_EQ(palette[i], ram::read(s.bus(), 0x5000400 + 2 * i, 2) & 0x7FFF) << i;
  const auto ext = ppu::read_bg_ext_palette(s.bus(), 1, 3);
  ASSERT_EQ(ext.size(), 4096u);
  for (std::uint32_t i = 0; i < 4096; i += 97) EXPECT_EQ(ext[i], s.bank_read16(7, 3 * 8192 + 2 * i) & 0x7FFF) << i;
  const auto bytes = ppu::read_bg_bytes(s.bus(), 1, 0x1FFF0, 32);  // runs past the 128 KiB of bank C
  ASSERT_EQ(bytes.size(), 32u);
  for (std::uint32_t i = 0; i < 32; ++i) EXPECT_EQ(bytes[i], ram::read8(s.bus(), 0x6200000 + 0x1FFF0 + i)) << i;
}

struct SpriteCase {
  const char* what;
  support::SpriteFields fields;
  bool taken;
};

TEST(PpuPlanes, SpritesTakenForReplacement) {
  const SpriteCase cases[] = {
      {"normal", {.shape = 0, .size = 1, .tile = 4}, true},
      {"semi-transparent", {.shape = 1, .size = 2, .mode = 1, .tile = 8}, true},
      {"256 colours, flipped", {.shape = 2, .size = 0, .colour256 = true, .tile = 2, .hflip = true, .vflip = true}, true},
      {"affine", {.size = 1, .affine = true}, false},
      {"affine double", {.size = 1, .affine = true, .double_size = true}, false},
      {"hidden", {.size = 1, .hidden = true}, false},
      {"OBJ window", {.size = 1, .mode = 2}, false},
      {"bitmap", {.size = 1, .mode = 3}, false},
      {"shape 3", {.shape = 3, .size = 1}, false},
  };
  PpuScene s;
  s.map_bank(1, 0x02);  // B: engine A OBJ
  const util::Bytes tiles = support::pattern(0x4000, 3);
  for (std::uint32_t i = 0; i < tiles.size(); ++i) s.write8(0x6400000 + i, tiles[i]);
  for (std::uint32_t i = 0; i < 256; ++i) s.obj_colour(0, i, static_cast<std::uint16_t>(i * 0x81));
  s.hide_all_sprites(0);
  std::vector<std::uint32_t> taken;
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    s.sprite(0, 10 * i + 3, cases[i].fields);
    if (cases[i].taken) taken.push_back(10 * i + 3);
  }
  s.dispcnt(0, kPlaneDisplay | 0x10);  // 1D tiles, OBJ off
  EXPECT_TRUE(ppu::collect_sprites(s.bus(), 0).empty());
  s.dispcnt(0, kPlaneDisplay | 0x10 | 0x1000);
  const auto sprites = ppu::collect_sprites(s.bus(), 0);
  std::vector<std::uint32_t> got;
  for (const auto& sprite : sprites) got.push_back(sprite.oam_index);
  EXPECT_EQ(got, taken);
  // Each texel is the engine's own texel fetch, unflipped.
  const std::uint32_t dispcnt = static_cast<std::uint32_t>(ram::read(s.bus(), 0x4000000, 4));
  for (const auto& sprite : sprites) {
    const auto attr0 = static_cast<std::uint16_t>(ram::read(s.bus(), 0x7000000 + 8 * sprite.oam_index, 2));
    const auto attr1 = static_cast<std::uint16_t>(ram::read(s.bus(), 0x7000002 + 8 * sprite.oam_index, 2));
    const auto attr2 = static_cast<std::uint16_t>(ram::read(s.bus(), 0x7000004 + 8 * sprite.oam_index, 2));
    const auto [w, h] = ppu::sprite_size(attr0 >> 14, attr1 >> 14);
    ASSERT_EQ(sprite.width, w);
    ASSERT_EQ(sprite.height, h);
    ASSERT_EQ(sprite.pixels.size(), std::size_t{w} * h);
    std::set<std::uint16_t> colours;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const ppu::ObjTexel t = ppu::fetch_obj_pixel(s.bus(), 0, dispcnt, attr0, attr2, w, x, y);
        ASSERT_EQ(sprite.pixels[y * w + x], t.opaque ? 0x8000 | t.colour : 0) << sprite.oam_index << " " << x << "," << y;
        colours.insert(sprite.pixels[y * w + x]);
      }
    }
    EXPECT_GT(colours.size(), 4u);
  }
  // A flip changes where the sprite is drawn, not its image.
  support::SpriteFields flipped = cases[0].fields;
  flipped.hflip = true;
  s.sprite(0, 3, flipped);
  EXPECT_EQ(ppu::collect_sprites(s.bus(), 0), sprites);
}

}  // namespace
