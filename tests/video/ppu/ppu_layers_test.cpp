// Layer descriptors: the words of single pixels in small scenes whose answer is known by construction.
#include <gtest/gtest.h>

#include "support/ppu_scene.h"
#include "video/ppu/ppu.h"

namespace {

using support::PpuScene;
using support::rgb;

constexpr std::uint32_t kPresent = 0x80000000u;
constexpr std::uint32_t kEffects = 1u << 25;
constexpr std::uint32_t k3d = 1u << 26;

ppu::LayerDescriptor at(const ppu::EngineLayers& l, std::uint32_t x, std::uint32_t y) {
  return l.descriptors.at(y * 256 + x);
}

// Engine A: BG1 a text plane of one colour (priority 1), scrolled by (5, 3); BG0 the 3D layer.
struct TextScene : PpuScene {
  TextScene() {
    map_bank(0, 0x01);
    map_bank(1, 0x02);
    hide_all_sprites(0);
    bg_colour(0, 0, rgb(1, 2, 3));
    bg_colour(0, 1, rgb(0, 0, 16));
    bgcnt(0, 1, static_cast<std::uint16_t>(1 | (1 << 2)));
    fill_tile4(0x6004000, 1);
    scroll(0, 1, 5, 3);
    dispcnt(0, 0x10000 | 0x08 | 0x100 | 0x200);
    bgcnt(1, 0, 0);
    dispcnt(1, 0x10000);  // engine B on, nothing enabled
  }
};

TEST(PpuLayers, EmptyPixelsAndTheirWindowBits) {
  TextScene s;
  s.dispcnt(0, 0x10000 | 0x08 | 0x100);  // only the 3D layer
  const auto a = ppu::build_layer_descriptors(s.bus(), 0, {}, false, {}, {});
  const auto b = ppu::build_layer_descriptors(s.bus(), 1, {}, false, {}, {});
  ASSERT_EQ(a.show, 1u);
  EXPECT_EQ(at(a, 7, 9), (ppu::LayerDescriptor{kEffects | k3d, 0, 0, 0}));
  EXPECT_EQ(at(b, 7, 9), (ppu::LayerDescriptor{kEffects, 0, 0, 0}));
  EXPECT_EQ(a.backdrop, rgb(1, 2, 3));
  // A window that leaves out effects and the 3D layer clears both bits.
  s.window(0, 0, 0, 255, 0, 191);
  s.winin(0, 0x0002);
  s.dispcnt(0, 0x10000 | 0x08 | 0x100 | 0x2000);
  EXPECT_EQ(at(ppu::build_layer_descriptors(s.bus(), 0, {}, false, {}, {}), 7, 9), (ppu::LayerDescriptor{}));
}

TEST(PpuLayers, PlaneSourcesOnlyForEnhancedPlanes) {
  TextScene s;
  const std::uint32_t word = kPresent | rgb(0, 0, 16) | 1u << 15 | 1u << 18;  // BG1, priority 1
  const auto plain = ppu::build_layer_descriptors(s.bus(), 0, {}, false, {}, {});
  EXPECT_EQ(at(plain, 10, 20), (ppu::LayerDescriptor{word | kEffects | k3d, 0, 0, 0}));
  ppu::PlaneTable planes{};
  planes[1] = {1, 6};
  planes[0] = {1, 5};  // the 3D layer has no plane source
  const auto enhanced = ppu::build_layer_descriptors(s.bus(), 0, {}, false, planes, {});
  // The source is the pixel's place in the whole plane: screen (10, 20) scrolled by (5, 3).
  EXPECT_EQ(at(enhanced, 10, 20)[2], kPresent | 6u << 27 | 23u << 9 | 15u);
  EXPECT_EQ(at(enhanced, 255, 191)[2], kPresent | 6u << 27 | 194u << 9 | 4u);
}

// A semi-transparent 8 x 8 sprite (OAM index 5) at (16, 24) over the text plane.
struct SpriteScene : TextScene {
  SpriteScene() {
    obj_colour(0, 1, rgb(31, 0, 0));
    fill_tile4(obj_vram(0), 1);
    support::SpriteFields f;
    f.x = 16;
    f.y = 24;
    f.mode = 1;
    f.hflip = true;
    sprite(0, 5, f);
    dispcnt(0, 0x10000 | 0x200 | 0x1000);
  }
};

TEST(PpuLayers, SpriteCandidatesAndReplacedSprites) {
  SpriteScene s;
  const std::uint32_t obj = kPresent | rgb(31, 0, 0) | 4u << 15 | 0u << 18 | 1u << 20;  // OBJ, alpha 1
  const std::uint32_t bg1 = kPresent | rgb(0, 0, 16) | 1u << 15 | 1u << 18;
  struct Case {
    std::vector<std::uint8_t> flags;
    std::uint32_t source;
  };
  // Texel x of screen column 17 with the horizontal flip: 6.
  const std::uint32_t replaced = 0xF8000000u | 1u << 26 | 5u << 18 | 2u << 9 | 6u;
  for (const Case& c : {Case{{}, 0}, Case{{0, 0, 0, 0, 0}, 0}, Case{{1, 1, 1, 1, 1}, 0},
                        Case{{0, 0, 0, 0, 0, 1}, replaced}, Case{std::vector<std::uint8_t>(128, 1), replaced}}) {
    const auto l = ppu::build_layer_descriptors(s.bus(), 0, {}, false, {}, c.flags);
    EXPECT_EQ(at(l, 17, 26), (ppu::LayerDescriptor{obj | kEffects, bg1, c.source, 0})) << c.flags.size();
  }
}

TEST(PpuLayers, VramDisplayAndItsCapture) {
  PpuScene s;
  s.map_bank(1, 0x00);  // bank B for the CPU: it is the picture shown
  for (std::uint32_t p = 0; p < 256; ++p) s.bank_write16(1, 2 * p, static_cast<std::uint16_t>(0x8000 | p));
  s.dispcnt(0, 0x20000 | (1 << 18));
  s.master_bright(0, 0x8004);
  const auto none = ppu::build_layer_descriptors(s.bus(), 0, {}, false, {}, {});
  EXPECT_EQ(none.show, 1u);
  EXPECT_EQ(none.bright, 0x8004u);
  EXPECT_EQ(at(none, 200, 0), (ppu::LayerDescriptor{kPresent | 200, 0, 0, 0}));
  // A 128-wide capture of bank B whose writes begin at byte 0x100: pixel 200 is its pixel 72 = (72, 0).
  ppu::CaptureRecord record;
  record.bank = 1;
  record.width = 128;
  record.slot = 3;
  for (std::uint32_t i = 0; i < 128 * 128; ++i) record.writes.emplace_back(0x100 + 2 * i, 0);
  const auto held = ppu::build_layer_descriptors(s.bus(), 0, {&record}, false, {}, {});
  EXPECT_EQ(at(held, 200, 0)[2], kPresent | 3u << 27 | 72u);
  EXPECT_EQ(at(held, 127, 0)[2], 0u);  // before the capture's first write
  EXPECT_EQ(at(held, 0, 1)[2], kPresent | 3u << 27 | 1u << 9 | 0u);  // pixel 256 is capture pixel 128
}

TEST(PpuLayers, DisplayOffForcedBlankAndCaptureMode) {
  SpriteScene s;
  s.master_bright(0, 0x4010);
  for (const std::uint32_t dispcnt : {0x0u | 0x200u, 0x10000u | 0x80u | 0x200u}) {
    s.dispcnt(0, dispcnt);
    const auto l = ppu::build_layer_descriptors(s.bus(), 0, {}, false, {}, {});
    EXPECT_TRUE(l.descriptors.empty());
    EXPECT_EQ(l.show, 0u);
    EXPECT_EQ(l.bright, 0x4010u);
    EXPECT_EQ(l.backdrop, rgb(1, 2, 3));
    // A capture takes engine A's graphics whatever its display mode.
    const auto captured = ppu::build_layer_descriptors(s.bus(), 0, {}, true, {}, {});
    EXPECT_EQ(captured.show, 1u);
    ASSERT_EQ(captured.descriptors.size(), ppu::kPixels);
    EXPECT_EQ(at(captured, 10, 20)[0] & 0x80007FFFu, kPresent | rgb(0, 0, 16));
  }
}

}  // namespace
