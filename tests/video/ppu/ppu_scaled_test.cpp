// Pictures at render scale: the identities with the native pictures, the 3D layer per sub-pixel and
// captured pictures standing in for VRAM.
#include <gtest/gtest.h>

#include "video/ppu/ppu.h"
#include "support/ppu_scene.h"

namespace {

using support::PpuScene;
using support::rgb;

ppu::Rgba8Picture nearest_x2(const ppu::Rgba8Picture& p) {
  ppu::Rgba8Picture out{p.width * 2, p.height * 2, std::vector<std::uint8_t>(p.rgba.size() * 4)};
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x)
      for (std::uint32_t c = 0; c < 4; ++c)
        out.rgba[4 * (std::size_t{y} * out.width + x) + c] = p.rgba[4 * (std::size_t{y / 2} * p.width + x / 2) + c];
  return out;
}

struct BusyScene : PpuScene {
  explicit BusyScene(bool with_3d) {
    support::build_busy_scene(*this, 0, with_3d);
    support::build_busy_scene(*this, 1, false);
  }
};

TEST(PpuScaled, ScaleOneEqualsNative) {
  BusyScene s(true);
  const auto layer = support::synthetic_3d(1, false);
  ppu::RenderScale one;
  one.scale = 1;
  one.layer_3d = &layer.picture;  // coverage 16 inside, partial on the rim: at scale 1 only presence counts
  for (std::uint32_t e = 0; e < 2; ++e) {
    const auto native = ppu::render_picture(s.bus(), e, e == 0 ? &layer.picture : nullptr);
    EXPECT_EQ(ppu::render_picture_scaled(s.bus(), e, one), native) << "engine " << e;
  }
  // The busy scene really shows all of its layers.
  const auto native = ppu::render_picture(s.bus(), 0, &layer.picture);
  EXPECT_NE(support::rgb555_at(native, 128, 96), support::rgb555_at(native, 5, 5));
}

TEST(PpuScaled, ScaleTwoWithout3dIsNearestNeighbour) {
  BusyScene s(false);
  ppu::RenderScale two;
  two.scale = 2;
  for (std::uint32_t e = 0; e < 2; ++e)
    EXPECT_EQ(ppu::render_picture_scaled(s.bus(), e, two), nearest_x2(ppu::render_picture(s.bus(), e, nullptr)))
        << "engine " << e;
}

// Engine A with BG0 as the 3D layer over a BG1 of one colour, priority 0 for both.
struct ThreeDScene : PpuScene {
  ThreeDScene() {
    map_bank(0, 0x01);
    hide_all_sprites(0);
    bg_colour(0, 1, rgb(0, 0, 16));
    bgcnt(0, 1, 1 << 2);
    fill_tile4(0x6004000, 1);
    dispcnt(0, 0x10000 | 0x300 | 0x08);
  }
};

TEST(PpuScaled, ThreeDSubPixelsAndCoverage) {
  ThreeDScene s;
  ppu::Rgb555Picture pic{512, 384, std::vector<std::uint16_t>(512 * 384, 0)};
  std::vector<std::uint8_t> coverage(512 * 384, 16);
  // Native pixel (10, 5): its left column of sub-pixels is 3D; native pixel (20, 5): one sample at coverage 8.
  pic.pixels[10 * 512 + 20] = pic.pixels[11 * 512 + 20] = 0x8000 | rgb(16, 0, 0);
  pic.pixels[10 * 512 + 40] = 0x8000 | rgb(16, 0, 0);
  coverage[10 * 512 + 40] = 8;
  ppu::RenderScale two{{}, 2, &pic, &coverage};
  const auto out = ppu::render_picture_scaled(s.bus(), 0, two);
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return support::rgb555_at(out, x, y); };
  EXPECT_EQ(at(20, 10), rgb(16, 0, 0));
  EXPECT_EQ(at(20, 11), rgb(16, 0, 0));
  EXPECT_EQ(at(21, 10), rgb(0, 0, 16));
  EXPECT_EQ(at(40, 10), rgb(8, 0, 8));  // half 3D, half the 2D picture behind
  EXPECT_EQ(at(41, 10), rgb(0, 0, 16));
  // Outside the 3D window enable the 3D layer never shows.
  s.dispcnt(0, 0x10000 | 0x300 | 0x08 | 0x2000);
  s.window(0, 0, 0, 255, 0, 192);
  s.winin(0, 0x02);
  EXPECT_EQ(support::rgb555_at(ppu::render_picture_scaled(s.bus(), 0, two), 20, 10), rgb(0, 0, 16));
}

// Engine A: BG3 a direct-colour bitmap from bank B over BG1 (blue) from bank A; a capture record of
// bank B at scale 2.
struct CapturedScene : PpuScene {
  ppu::CaptureRecord record;
  CapturedScene() {
    map_bank(0, 0x01);  // A at 0x6000000: BG1's tiles and map
    map_bank(1, 0x09);  // B at 0x6020000: the bitmap
    hide_all_sprites(0);
    bg_colour(0, 1, rgb(0, 0, 16));
    bgcnt(0, 1, static_cast<std::uint16_t>(1 | (1 << 2)));  // map 0, tiles 0x4000
    fill_tile4(0x6004000, 1);
    bgcnt(0, 3, static_cast<std::uint16_t>(0x4000 | 0x84 | (8 << 8)));  // 256x256 direct colour at 0x20000
    affine(0, 3, 256, 0, 0, 256, 0, 0);
    dispcnt(0, 0x10000 | 5 | 0x800 | 0x200);
    // A 128x128 capture into bank B at offset 0: native pixels red, the scaled picture green.
    record.bank = 1;
    record.width = 128;
    record.pixels.assign(256 * 256, 0x8000 | rgb(0, 20, 0));
    for (std::uint32_t y = 0; y < 128; ++y)
      for (std::uint32_t x = 0; x < 128; ++x) {
        const std::uint32_t offset = 2 * (y * 128 + x);
        record.writes.emplace_back(offset, 0x8000 | rgb(20, 0, 0));
        bank_write16(1, offset, 0x8000 | rgb(20, 0, 0));
      }
  }
};

TEST(PpuScaled, CapturedPicturesStandInForVram) {
  CapturedScene s;
  s.record.pixels[1 * 256 + 1] = rgb(0, 20, 0);  // sub-pixel (1, 1) of native (0, 0): nothing captured
  ppu::RenderScale two{{&s.record}, 2, nullptr, nullptr};
  const auto out = ppu::render_picture_scaled(s.bus(), 0, two);
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return support::rgb555_at(out, x, y); };
  EXPECT_EQ(at(0, 0), rgb(0, 20, 0));
  EXPECT_EQ(at(1, 1), rgb(0, 0, 16));  // that candidate drops out: BG1 behind shows
  // Bitmap pixel (200, 0) is capture pixel (72, 1) of the 128-wide capture.
  EXPECT_EQ(at(400, 0), rgb(0, 20, 0));
  // Without the record the native VRAM colours show.
  const auto plain = ppu::render_picture_scaled(s.bus(), 0, ppu::RenderScale{{}, 2, nullptr, nullptr});
  EXPECT_EQ(support::rgb555_at(plain, 1, 1), rgb(20, 0, 0));
}

TEST(PpuScaled, VramDisplayAtScale) {
  CapturedScene s;
  s.dispcnt(0, 0x20000 | (1 << 18));  // VRAM display of bank B
  // Output (2, 3) is sub-pixel (0, 1) of native (1, 1): capture pixel 257 = (1, 2), scaled row 5, column 2.
  s.record.pixels[5 * 256 + 2] = 0x8000 | rgb(31, 31, 0);
  ppu::RenderScale two{{&s.record}, 2, nullptr, nullptr};
  const auto out = ppu::render_picture_scaled(s.bus(), 0, two);
  EXPECT_EQ(support::rgb555_at(out, 0, 0), rgb(0, 20, 0));
  EXPECT_EQ(support::rgb555_at(out, 2, 3), rgb(31, 31, 0));
  // Offset 512 y + 2 x: native (0, 1) is capture pixel 256 = (0, 2), so its sub-pixels come from rows 4-5.
  s.record.pixels[4 * 256 + 0] = 0x8000 | rgb(1, 2, 3);
  EXPECT_EQ(support::rgb555_at(ppu::render_picture_scaled(s.bus(), 0, two), 0, 2), rgb(1, 2, 3));
  // Past the capture the bank shows at native resolution.
  s.bank_write16(1, 512 * 100, 0x8000 | rgb(5, 5, 5));
  EXPECT_EQ(support::rgb555_at(ppu::render_picture_scaled(s.bus(), 0, two), 1, 201), rgb(5, 5, 5));
}

}  // namespace
