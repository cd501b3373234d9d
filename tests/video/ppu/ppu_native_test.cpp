// Native pictures are made from colour lines and a compact sprite layer; every pixel must be what the
// candidate records give: snapshot_engine, bg_lines, gather_candidates and compose.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "video/ppu/ppu.h"
#include "core/vram.h"
#include "support/ppu_scene.h"

namespace {

using support::PpuScene;

// Both engines get a busy scene. Each variant then changes it before the engines are rendered.
struct Scene : PpuScene {
  Scene() {
    support::build_busy_scene(*this, 0, true);
    support::build_busy_scene(*this, 1, false);
  }
  // This reads the 32-bit DISPCNT word so that set_bits and clear_bits can rewrite it while
  // keeping all other bits.
  std::uint32_t dispcnt_of(int e) { return ram::read(bus(), io(e), 4); }
  void set_bits(int e, std::uint32_t bits) { dispcnt(e, dispcnt_of(e) | bits); }
  void clear_bits(int e, std::uint32_t bits) { dispcnt(e, dispcnt_of(e) & ~bits); }
  // Random bytes over a whole bank (extended palettes, bitmaps).
  void noise(int bank, std::uint32_t seed) {
    // The bytes are written straight into the VRAM array at the bank's fixed offset, whatever the
    // bank is mapped to.
    const std::uint32_t at = vram::kBankOffset[static_cast<std::size_t>(bank)];
    for (std::uint32_t i = 0; i < vram::kBankSize[static_cast<std::size_t>(bank)]; ++i) {
      // This linear congruential step makes the noise the same for a given seed, so each run
      // renders the same bytes. Each byte is taken from bits 16-23 of the new seed.
      seed = seed * 1103515245u + 12345u;
      bus().vram.bytes[at + i] = static_cast<std::uint8_t>(seed >> 16);
    }
  }
};

// The change function edits a freshly built Scene. The name becomes the test's name.
struct Variant {
  const char* name;
  std::function<void(Scene&)> change;
};

// The reference: each pixel composed from its gathered candidate records.
std::vector<std::uint16_t> composed_from_records(const ram::MemoryBus& bus, std::uint32_t engine,
                                                 const ppu::Rgb555Picture* layer_3d) {
  const ppu::EngineSnapshot snap = ppu::snapshot_engine(bus, engine);
  std::vector<std::uint16_t> out(ppu::kPixels);
  for (std::uint32_t y = 0; y < ppu::kHeight; ++y) {
    // Background lines are built once per row and shared by all 256 pixels of that row.
    const ppu::BgLines lines = ppu::bg_lines(snap, layer_3d, y);
    for (std::uint32_t x = 0; x < ppu::kWidth; ++x) {
      ppu::Candidates c;
      // gather_candidates fills c and returns the window byte, which compose uses to decide which
      // effects apply.
      const std::uint8_t w = ppu::gather_candidates(snap, lines, x, y, c);
      out[y * ppu::kWidth + x] = ppu::compose(c, w, snap);
    }
  }
  return out;
}

class PpuNative : public testing::TestWithParam<Variant> {};

TEST_P(PpuNative, EqualsCompositionOfTheCandidates) {
  Scene s;
  GetParam().change(s);
  const auto layer = support::synthetic_3d(1, false);
  for (std::uint32_t e = 0; e < 2; ++e) {
    // Only engine A receives the synthetic 3D layer. Engine B renders with none.
    const ppu::Rgb555Picture* layer_3d = e == 0 ? &layer.picture : nullptr;
    const auto expect = composed_from_records(s.bus(), e, layer_3d);
    const auto picture = ppu::render_screen(s.bus(), e, layer_3d, nullptr);
    ASSERT_EQ(picture.pixels.size(), expect.size());
    // ASSERT stops at the first differing pixel, and the message turns index i back into x = i %
    // 256 and y = i / 256.
    for (std::uint32_t i = 0; i < ppu::kPixels; ++i)
      ASSERT_EQ(picture.pixels[i], expect[i]) << "engine " << e << " x " << i % 256 << " y " << i / 256;
  }
}

// With the default shape, size 2 gives a 32 x 32 box. Because x is signed, a box can start left of
// the screen.
support::SpriteFields sprite_at(std::int32_t x, std::uint32_t y) {
  support::SpriteFields f;
  f.x = x;
  f.y = y;
  f.size = 2;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, PpuNative,
    testing::Values(
        Variant{"busy", [](Scene&) {}},
        Variant{"brighten", [](Scene& s) { for (int e : {0, 1}) s.blend(e, 0x3FBF, 0x0A06, 9); }},
        Variant{"darken", [](Scene& s) { for (int e : {0, 1}) s.blend(e, 0x00FF, 0, 12); }},
        Variant{"no_windows_all_one_priority",
                [](Scene& s) {
                  for (int e : {0, 1}) {
                    // Clearing 0xE000 turns off WIN0, WIN1 and the OBJ window.
                    s.clear_bits(e, 0xE000);
                    // The read at io + 8 + 2 * bg fetches each BGCNT. Clearing its low two bits
                    // sets every background to priority 0.
                    for (int bg = 0; bg < 4; ++bg)
                      s.bgcnt(e, bg, static_cast<std::uint16_t>(ram::read(s.bus(), PpuScene::io(e) + 8 + 2 * bg, 2) & ~3u));
                  }
                }},
        Variant{"obj_window_only", [](Scene& s) { for (int e : {0, 1}) { s.clear_bits(e, 0x6000); s.set_bits(e, 0x8000); } }},
        Variant{"extended_palettes_256_colour_text_and_sprites",
                [](Scene& s) {
                  s.map_bank(4, 0x04);  // E: BG extended palettes of engine A
                  s.map_bank(5, 0x05);  // F: OBJ extended palettes of engine A
                  s.noise(4, 5);
                  s.noise(5, 6);
                  // This sets the top two DISPCNT bits. Bit 31 is the switch that the sprite fetch
                  // test uses for OBJ extended palettes.
                  s.set_bits(0, 0xC0000000u);
                  s.bgcnt(0, 1, static_cast<std::uint16_t>(1 | 0x80 | (1 << 2) | (5 << 8) | 0x2000));
                  s.bgcnt(0, 2, static_cast<std::uint16_t>(2 | 0x80 | (1 << 2) | (6 << 8)));
                  for (std::uint32_t i = 0; i < 128; i += 3) {
                    // Every third OAM entry gets a sprite. x = 2i - 20 starts the first ones off
                    // the left edge, and y = 5i mod 200 stays inside 0-199.
                    auto f = sprite_at(static_cast<std::int32_t>(i * 2) - 20, (i * 5) % 200);
                    f.colour256 = true;
                    f.tile = 2 * (i % 20);
                    f.hflip = i % 2 != 0;
                    f.vflip = i % 3 != 0;
                    f.priority = i % 4;
                    f.mode = i % 5 == 0 ? 1 : 0;
                    s.sprite(0, i, f);
                  }
                }},
        Variant{"sprites_2d_mapping_and_bitmaps",
                [](Scene& s) {
                  for (int e : {0, 1}) {
                    // Clearing bit 4 selects 2D mapping on both engines. Later, only engine B gets
                    // 0x40, the bitmap 1D mapping with 128-byte steps.
                    s.clear_bits(e, 0x10);
                    for (std::uint32_t i = 0; i < 128; i += 4) {
                      auto f = sprite_at(static_cast<std::int32_t>(i) * 2 - 10, (i * 7) % 256);
                      f.mode = 3;
                      f.palette = i % 16;  // alpha field
                      f.tile = i;
                      f.affine = i % 8 == 0;
                      f.priority = i % 4;
                      s.sprite(e, i, f);
                    }
                  }
                  s.noise(1, 8);  // engine A OBJ bank
                  s.set_bits(1, 0x40);
                }},
        Variant{"bitmap_backgrounds",
                [](Scene& s) {
                  s.noise(0, 9);  // engine A BG bank: tiles, maps and bitmaps alike
                  // The low three DISPCNT bits become 5 on engine A; the other bits are kept.
                  s.dispcnt(0, (s.dispcnt_of(0) & ~7u) | 5);
                  s.bgcnt(0, 2, static_cast<std::uint16_t>(1 | 0x80 | 0x04 | (2 << 8) | 0x4000));  // direct colour
                  s.bgcnt(0, 3, static_cast<std::uint16_t>(2 | 0x80 | (1 << 8) | 0x4000 | 0x2000));  // 256 colours
                  // 256 acts as 1.0 in these matrices, so BG2 is unscaled and shifted by (5, 3).
                  s.affine(0, 2, 256, 0, 0, 256, 5 << 8, 3 << 8);
                }},
        Variant{"extended_affine_map", [](Scene& s) { s.dispcnt(1, (s.dispcnt_of(1) & ~7u) | 3); s.noise(2, 10); }},
        Variant{"banks_sharing_pages",
                [](Scene& s) {
                  s.map_bank(2, 0x01);  // C over A in engine A's BG space: the pages show both ORed
                  s.map_bank(3, 0x02);  // D over B in engine A's OBJ space
                }},
        Variant{"bg0_3d_behind_everything",
                [](Scene& s) { s.bgcnt(0, 0, static_cast<std::uint16_t>(3 | (4 << 8))); s.set_bits(0, 0x100); }}),
    [](const testing::TestParamInfo<Variant>& p) { return std::string(p.param.name); });

}  // namespace
