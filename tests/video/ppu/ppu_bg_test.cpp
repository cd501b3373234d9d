// Background lines: text maps, affine and extended maps, bitmaps, the 3D line.
#include <gtest/gtest.h>

#include "video/ppu/ppu.h"
#include "support/ppu_scene.h"

namespace {

using ppu::SourceKind;
using support::PpuScene;
using support::rgb;

constexpr std::uint32_t kDisplay = 0x10000;
constexpr std::uint32_t kBg = 0x6000000;

struct BgScene : PpuScene {
  BgScene() {
    map_bank(0, 0x01);  // A: engine A BG 0x6000000
    map_bank(1, 0x09);  // B: engine A BG 0x6020000
    map_bank(4, 0x04);  // E: BG extended palette A
    hide_all_sprites(0);
    for (std::uint32_t i = 1; i < 256; ++i) bg_colour(0, i, rgb(i & 31, (i >> 5) & 31, 3));
  }
  ppu::Line line(int bg, std::uint32_t y) {
    const auto snap = ppu::snapshot_engine(bus(), 0);
    return ppu::bg_lines(snap, nullptr, y)[static_cast<std::size_t>(bg)];
  }
};

TEST(PpuBg, TextMapScrolledAcrossTwoScreenBlocks) {
  BgScene s;
  s.dispcnt(0, kDisplay | 0x100);
  s.bgcnt(0, 0, 0x4000 | (2 << 8) | (1 << 2));  // 64x32 tiles, map at 0x1000, tiles at 0x4000
  s.fill_tile4(kBg + 0x4000 + 32 * 1, 1);
  s.fill_tile4(kBg + 0x4000 + 32 * 2, 2);
  for (std::uint32_t i = 0; i < 32 * 32; ++i) {
    s.text_entry(kBg + 0x1000, i, 1);
    s.text_entry(kBg + 0x1800, i, 2, false, false, 1);  // the right half: tile 2, palette 1
  }
  s.scroll(0, 0, 500, 0);
  const auto l = s.line(0, 0);
  EXPECT_EQ(l[0].kind, SourceKind::PlaneSource);
  EXPECT_EQ(l[0].plane_x(), 500u);
  EXPECT_EQ(l[0].colour, 0x8000 | rgb(18, 0, 3));  // entry 16 + 2
  EXPECT_EQ(l[11].plane_x(), 511u);
  EXPECT_EQ(l[12].plane_x(), 0u);
  EXPECT_EQ(l[12].colour, 0x8000 | rgb(1, 0, 3));
  EXPECT_EQ(l[255].plane_x(), 243u);
}

struct BlockCase {
  std::uint16_t size;  // BGxCNT bits 14-15
  std::uint16_t h, v;
  std::uint32_t block;
};

class PpuTextBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(PpuTextBlocks, ScreenBlockOfTheMap) {
  const BlockCase& c = GetParam();
  BgScene s;
  s.dispcnt(0, kDisplay | 0x100);
  s.bgcnt(0, 0, static_cast<std::uint16_t>((c.size << 14) | (8 << 8) | (2 << 2)));  // map 0x4000, tiles 0x8000
  for (std::uint32_t b = 0; b < 4; ++b) {
    s.fill_tile4(kBg + 0x8000 + 32 * (b + 1), static_cast<std::uint8_t>(b + 1));
    s.text_entry(kBg + 0x4000 + 0x800 * b, 0, b + 1);
  }
  s.scroll(0, 0, c.h, c.v);
  EXPECT_EQ(s.line(0, 0)[0].colour & 31, c.block + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PpuTextBlocks,
                         testing::Values(BlockCase{2, 0, 256, 1},   // 32x64: blocks stacked
                                         BlockCase{3, 256, 0, 1}, BlockCase{3, 0, 256, 2},
                                         BlockCase{3, 256, 256, 3}, BlockCase{1, 256, 256, 1},
                                         BlockCase{0, 256, 256, 0}));

TEST(PpuBg, TextFlipsPalettesAndEngineOffsets) {
  BgScene s;
  // Engine A adds DISPCNT bits 24-26 and 27-29 (64 KiB steps) to the character and screen bases.
  s.dispcnt(0, kDisplay | 0x200 | (1u << 24) | (1u << 27));
  s.bgcnt(0, 1, 2 << 2);
  std::array<std::uint8_t, 64> px{};
  px[0] = 5;        // (0, 0)
  px[7 * 8] = 6;    // (0, 7)
  s.tile4(kBg + 0x18000 + 32 * 3, px);
  s.text_entry(kBg + 0x10000, 0, 3, true, true, 2);  // both flips: (0, 0) of the screen shows texel (7, 7)
  s.text_entry(kBg + 0x10000, 1, 3, true, false, 2);  // horizontal only: screen x 15 shows texel (0, 0)
  auto l = s.line(1, 0);
  EXPECT_TRUE(l[0].empty());
  EXPECT_EQ(l[15].colour, 0x8000 | rgb(37 & 31, 1, 3));  // entry 2 * 16 + 5
  l = s.line(1, 7);
  EXPECT_EQ(l[15].colour, 0x8000 | rgb(38 & 31, 1, 3));
  EXPECT_EQ(l[7].colour, 0x8000 | rgb(37 & 31, 1, 3));  // both flips: row 7 of the screen is texel row 0
}

TEST(PpuBg, ExtendedPaletteSlots) {
  BgScene s;
  s.dispcnt(0, kDisplay | 0x200 | 0x40000000);
  s.bgcnt(0, 1, 0x80 | 0x2000 | (1 << 2));  // BG1, 256 colours, slot 3 instead of 1
  s.fill_tile8(kBg + 0x4000 + 64, 9);
  s.text_entry(kBg, 0, 1, false, false, 4);
  s.bank_write16(4, 3 * 8192 + 2 * (4 * 256 + 9), 0x8000 | rgb(1, 30, 1));
  s.bank_write16(4, 1 * 8192 + 2 * (4 * 256 + 9), rgb(30, 1, 1));
  EXPECT_EQ(s.line(1, 0)[0].colour, 0x8000 | rgb(1, 30, 1));
  s.bgcnt(0, 1, 0x80 | (1 << 2));
  EXPECT_EQ(s.line(1, 0)[0].colour, 0x8000 | rgb(30, 1, 1));
}

TEST(PpuBg, DisabledBackgroundAndModeSix) {
  BgScene s;
  s.bgcnt(0, 2, 1 << 2);
  s.fill_tile4(kBg + 0x4000, 1);  // tile 0 everywhere
  s.dispcnt(0, kDisplay | 6);
  auto l = s.line(2, 0);
  EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](const ppu::LayerPixel& p) { return p.empty(); }));
  s.dispcnt(0, kDisplay | 6 | 0x400);  // mode 6 reads BG2 as text
  l = s.line(2, 0);
  EXPECT_EQ(l[100].kind, SourceKind::PlaneSource);
}

// An affine map of 128x128 (8-bit entries): every tile i shows index i + 1.
struct AffineScene : BgScene {
  explicit AffineScene(std::uint16_t extra) {
    dispcnt(0, kDisplay | 2 | 0x400);  // mode 2: BG2 affine
    bgcnt(0, 2, static_cast<std::uint16_t>(extra | (2 << 8) | (1 << 2)));
    for (std::uint32_t t = 0; t < 256; ++t) {
      write8(kBg + 0x1000 + t, static_cast<std::uint8_t>(t));
      fill_tile8(kBg + 0x4000 + 64 * t, static_cast<std::uint8_t>(t + 1 > 255 ? 255 : t + 1));
    }
  }
};

TEST(PpuBg, AffineOutsideTheMap) {
  AffineScene clip(0);
  clip.affine(0, 2, 256, 0, 0, 256, -8 << 8, 0);
  auto l = clip.line(2, 0);
  EXPECT_TRUE(l[7].empty());
  EXPECT_EQ(l[8].colour & 31, 1u);  // tile 0
  EXPECT_TRUE(l[136].empty());     // x 128
  AffineScene wrap(0x2000);
  wrap.affine(0, 2, 256, 0, 0, 256, -8 << 8, -1 << 8);
  l = wrap.line(2, 0);
  // (-8, -1) wraps to (120, 127): tile 15 * 16 + 15.
  EXPECT_EQ(l[0].kind, SourceKind::Plain);
  EXPECT_EQ(l[0].colour, 0x8000 | rgb(255 & 31, 255 >> 5, 3));
  // (128, -1) wraps to (0, 127): tile 15 * 16.
  EXPECT_EQ(l[136].colour, 0x8000 | rgb(241 & 31, 241 >> 5, 3));
}

TEST(PpuBg, AffineRotationAndReferencePoint) {
  AffineScene s(0);
  // Half-size steps: x advances half a texel; the line's start follows PB and PD.
  s.affine(0, 2, 128, 256 * 8, 0, 0, 16 << 8, 0);
  const auto l = s.line(2, 1);  // start x = 16 + 8 = 24, y = 0
  EXPECT_EQ(l[0].colour & 31, 4u);   // tile 3
  EXPECT_EQ(l[16].colour & 31, 5u);  // x 32: tile 4
}

TEST(PpuBg, ExtendedBackgrounds) {
  BgScene s;
  // Mode 5: BG3 a direct-colour bitmap 256x256 at 0x20000.
  s.dispcnt(0, kDisplay | 5 | 0x800);
  s.bgcnt(0, 3, static_cast<std::uint16_t>(0x4000 | 0x80 | 0x04 | (8 << 8)));
  const std::uint32_t bitmap = kBg + 0x20000;
  s.write16(bitmap + 2 * (256 * 3 + 5), 0x8000 | rgb(9, 9, 9));
  s.write16(bitmap + 2 * (256 * 3 + 6), rgb(9, 9, 9));  // no bit 15: transparent
  s.affine(0, 3, 256, 0, 0, 256, 0, 0);
  auto l = s.line(3, 3);
  EXPECT_EQ(l[5].kind, SourceKind::VramSource);
  EXPECT_EQ(l[5].address(), bitmap + 2 * (256 * 3 + 5));
  EXPECT_TRUE(l[6].empty());
  s.affine(0, 3, 256, 0, 0, 256, 0, 1 << 8);  // moved, still the identity matrix
  EXPECT_EQ(s.line(3, 2)[5].kind, SourceKind::VramSource);
  s.affine(0, 3, 255, 0, 0, 256, 0, 0);  // scaled: plain
  EXPECT_EQ(s.line(3, 3)[6].kind, SourceKind::Plain);  // x 6 reads texel 5
  // 256-colour bitmap 512x256.
  s.bgcnt(0, 3, static_cast<std::uint16_t>(0x8000 | 0x80 | (8 << 8)));
  s.affine(0, 3, 256, 0, 0, 256, 0, 0);
  s.write8(bitmap + 512 * 2 + 300 - 256, 77);
  EXPECT_EQ(s.line(3, 2)[300 - 256].colour, 0x8000 | rgb(77 & 31, 77 >> 5, 3));
  // Extended affine map with 16-bit entries and the extended palette of slot 3.
  s.dispcnt(0, kDisplay | 5 | 0x800 | 0x40000000);
  s.bgcnt(0, 3, static_cast<std::uint16_t>((4 << 8) | (1 << 2)));  // 128x128, map 0x2000, tiles 0x4000
  std::array<std::uint8_t, 64> px{};
  px[7] = 12;  // texel (7, 0), seen at (0, 0) under horizontal flip
  s.tile8(kBg + 0x4000 + 64 * 2, px);
  s.write16(kBg + 0x2000, static_cast<std::uint16_t>(2 | 0x400 | (6 << 12)));
  s.bank_write16(4, 3 * 8192 + 2 * (6 * 256 + 12), rgb(3, 4, 5));
  l = s.line(3, 0);
  EXPECT_EQ(l[0].colour, 0x8000 | rgb(3, 4, 5));
  EXPECT_TRUE(l[1].empty());
}

TEST(PpuBg, ThreeDLine) {
  BgScene s;
  s.dispcnt(0, kDisplay | 0x100 | 0x08);
  s.bgcnt(0, 0, 2);
  ppu::Rgb555Picture pic{256, 192, std::vector<std::uint16_t>(256 * 192, 0)};
  pic.pixels[256 * 4 + 10] = 0x8000 | rgb(5, 6, 7);
  pic.pixels[256 * 4 + 11] = rgb(5, 6, 7);
  const auto snap = ppu::snapshot_engine(s.bus(), 0);
  EXPECT_TRUE(snap.bg0_is_3d);
  auto l = ppu::bg_lines(snap, &pic, 4)[0];
  EXPECT_EQ(l[10].kind, SourceKind::Plain);
  EXPECT_EQ(l[10].priority, 2);
  EXPECT_EQ(l[10].colour, 0x8000 | rgb(5, 6, 7));
  EXPECT_TRUE(l[11].empty());
  l = ppu::bg_lines(snap, nullptr, 4)[0];
  EXPECT_TRUE(l[10].empty());
  // Engine B never has a 3D layer.
  s.dispcnt(1, kDisplay | 0x100 | 0x08);
  EXPECT_FALSE(ppu::snapshot_engine(s.bus(), 1).bg0_is_3d);
}

}  // namespace

#include "video/ppu/ppu_internal.h"

namespace {

// The line loops read VRAM through a shortcut of the memory map; it must give what ram::read8 gives under
// any mapping, shared pages (several banks ORed) included.
TEST(PpuBg, VramShortcutMatchesTheMemoryMap) {
  support::PpuScene s;
  std::uint32_t seed = 99;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (std::size_t i = 0; i < s.bus().vram.bytes.size(); i += 7) s.bus().vram.bytes[i] = static_cast<std::uint8_t>(next());
  for (int round = 0; round < 40; ++round) {
    for (int bank = 0; bank < 9; ++bank) s.map_bank(bank, static_cast<std::uint8_t>(next() & 0x1F));
    ppu::detail::VramCursor cursor(s.bus());
    for (int k = 0; k < 2000; ++k) {
      const std::uint32_t a = 0x6000000 + next() % 0x900000;
      ASSERT_EQ(ppu::detail::vram8(s.bus(), a), ram::read8(s.bus(), a)) << std::hex << a;
      // A cursor walking on from page to page, and jumping.
      for (const std::uint32_t at : {a, a + 1, a + 0x3FFF, a + 0x4000, a - 0x4000})
        ASSERT_EQ(cursor.read8(at), ram::read8(s.bus(), at)) << std::hex << at;
      // Runs of 2, 4 and 8 bytes, aligned (one page lookup) or not (byte by byte), near page ends too.
      std::uint8_t run[8];
      const std::uint32_t near_end = (a | 0x3FFF) - 7 + (k % 8);
      for (const std::uint32_t at : {a, a & ~7u, near_end}) {
        ppu::detail::vram_run<2>(s.bus(), at, run);
        for (std::uint32_t i = 0; i < 2; ++i) ASSERT_EQ(run[i], ram::read8(s.bus(), at + i)) << std::hex << at;
        ppu::detail::vram_run<4>(s.bus(), at, run);
        for (std::uint32_t i = 0; i < 4; ++i) ASSERT_EQ(run[i], ram::read8(s.bus(), at + i)) << std::hex << at;
        ppu::detail::vram_run<8>(s.bus(), at, run);
        for (std::uint32_t i = 0; i < 8; ++i) ASSERT_EQ(run[i], ram::read8(s.bus(), at + i)) << std::hex << at;
      }
    }
  }
}

}  // namespace
