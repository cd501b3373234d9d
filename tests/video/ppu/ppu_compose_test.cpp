// Composition, colour effects, master brightness and the final pictures.
#include <gtest/gtest.h>

#include "video/ppu/ppu.h"
#include "support/ppu_scene.h"

namespace {

using ppu::LayerPixel;
using ppu::SourceKind;
using support::PpuScene;
using support::rgb;

// The colour channels are chosen so that the blend and brightness cases below come out as whole
// numbers: half of kRed and half of kBlue is rgb(10, 0, 10), and half of kGrey is rgb(5, 5, 5).
constexpr std::uint16_t kRed = rgb(20, 0, 0), kBlue = rgb(0, 0, 20), kGrey = rgb(10, 10, 10);
constexpr std::uint16_t kBackdrop = rgb(0, 12, 0);

// The table passes alpha 1 for a semi-transparent sprite. The case names pair 17 with bitmap alpha
// 15 and 9 with bitmap alpha 7.
LayerPixel cand(std::uint8_t layer, std::uint8_t priority, std::uint16_t colour, std::uint8_t alpha = 0) {
  LayerPixel p;
  p.kind = SourceKind::Plain;
  p.layer = layer;
  p.priority = priority;
  // Bit 15 is set on every candidate, but the expected results in the table lack it, so compose
  // returns only the low 15 colour bits.
  p.colour = static_cast<std::uint16_t>(colour | 0x8000);
  p.alpha = alpha;
  return p;
}

struct EffectCase {
  const char* name;
  // In bldcnt, bits 0-5 choose the first targets (0x01 is BG0, 0x20 the backdrop), 0x40/0x80/0xC0
  // select alpha, brighten or darken, and bits 8-13 choose the second targets (0x0200 is BG1,
  // 0x0400 BG2, 0x2000 the backdrop).
  std::uint32_t bldcnt, bldalpha, bldy;
  // This is the window byte that compose receives for the pixel. The cases pass 0x3F to allow
  // everything, and 0x1F to drop bit 5, which turns colour effects off.
  std::uint8_t window;
  std::vector<LayerPixel> candidates;
  std::uint16_t expect;
};

class PpuEffects : public testing::TestWithParam<EffectCase> {};

TEST_P(PpuEffects, Compose) {
  const EffectCase& c = GetParam();
  ppu::EngineSnapshot snap;
  snap.bldcnt = c.bldcnt;
  snap.bldalpha = c.bldalpha;
  snap.bldy = c.bldy;
  snap.backdrop = kBackdrop;
  ppu::Candidates list;
  // List order does not decide the result: bg2_before_bg3 lists BG3 first and still expects BG2,
  // so compose ranks by priority and then by layer.
  for (const LayerPixel& p : c.candidates) list.items[list.count++] = p;
  EXPECT_EQ(ppu::compose(list, c.window, snap), c.expect);
}

// In backdrop_brightened, each channel gains (31 - c) * 8 / 16, so green 12 becomes 12 + 9 = 21.
// In alpha_weights_saturate, the 0x14 weights count as 16, giving red 20 + 20, which clips to 31,
// and green 0 + 20. In alpha_over_backdrop, half of red plus half of the green backdrop gives
// rgb(10, 6, 0).
INSTANTIATE_TEST_SUITE_P(
    Table, PpuEffects,
    testing::Values(
        EffectCase{"backdrop", 0, 0, 0, 0x3F, {}, kBackdrop},
        EffectCase{"backdrop_brightened", 0x20 | 0x80, 0, 8, 0x3F, {}, rgb(15, 21, 15)},
        EffectCase{"backdrop_not_brightened_outside_effect_window", 0x20 | 0x80, 0, 8, 0x1F, {}, kBackdrop},
        EffectCase{"obj_front_at_equal_priority", 0, 0, 0, 0x3F, {cand(0, 1, kRed), cand(4, 1, kBlue)}, kBlue},
        EffectCase{"bg2_before_bg3", 0, 0, 0, 0x3F, {cand(3, 2, kRed), cand(2, 2, kBlue)}, kBlue},
        EffectCase{"priority_first", 0, 0, 0, 0x3F, {cand(4, 3, kRed), cand(3, 0, kBlue)}, kBlue},
        EffectCase{"semi_transparent_obj_not_over_second_target", 0x0400, 0x0808, 0, 0x3F,
                   {cand(4, 0, kRed, 1), cand(1, 0, kBlue)}, kRed},
        EffectCase{"semi_transparent_obj_blends_outside_effect_window", 0x0200, 0x0808, 0, 0x00,
                   {cand(4, 0, kRed, 1), cand(1, 0, kBlue)}, rgb(10, 0, 10)},
        EffectCase{"bitmap_obj_alpha_15_alone", 0x0200, 0, 0, 0x3F, {cand(4, 0, kRed, 17), cand(1, 0, kBlue)}, kRed},
        EffectCase{"bitmap_obj_alpha_7", 0x0200, 0, 0, 0x3F, {cand(4, 0, kRed, 9), cand(1, 0, kBlue)},
                   rgb(10, 0, 10)},
        EffectCase{"alpha_weights_saturate", 0x0201 | 0x40, 0x1414, 0, 0x3F, {cand(0, 0, kRed), cand(1, 1, rgb(20, 20, 0))},
                   rgb(31, 20, 0)},
        EffectCase{"alpha_needs_second_target", 0x0401 | 0x40, 0x0808, 0, 0x3F, {cand(0, 0, kRed), cand(1, 1, kBlue)},
                   kRed},
        EffectCase{"alpha_over_backdrop", 0x2001 | 0x40, 0x0808, 0, 0x3F, {cand(0, 0, kRed)}, rgb(10, 6, 0)},
        EffectCase{"brighten_31_is_16", 0x01 | 0x80, 0, 16, 0x3F, {cand(0, 0, kGrey)}, rgb(31, 31, 31)},
        EffectCase{"darken_half", 0x01 | 0xC0, 0, 8, 0x3F, {cand(0, 0, kGrey)}, rgb(5, 5, 5)},
        EffectCase{"not_first_target", 0x02 | 0xC0, 0, 8, 0x3F, {cand(0, 0, kGrey)}, kGrey},
        EffectCase{"effects_off_in_window", 0x01 | 0xC0, 0, 8, 0x1F, {cand(0, 0, kGrey)}, kGrey},
        EffectCase{"mode_none", 0x01, 0, 8, 0x3F, {cand(0, 0, kGrey)}, kGrey}),
    [](const testing::TestParamInfo<EffectCase>& i) { return i.param.name; });

// Engine A: BG0 a 16-colour text background filled with one colour, backdrop green.
struct PictureScene : PpuScene {
  PictureScene() {
    map_bank(0, 0x01);
    hide_all_sprites(0);
    bg_colour(0, 0, kBackdrop);
    bg_colour(0, 1, kGrey);
    // Bits 2-3 of BGCNT select character base block 1, which is where fill_tile4 writes at
    // 0x6004000.
    bgcnt(0, 0, 1 << 2);
    fill_tile4(0x6004000, 1);
  }
};

struct DisplayCase {
  const char* name;
  std::uint32_t dispcnt;
  std::uint16_t master_bright;
  std::uint32_t expect_byte;  // red byte of pixel (0, 0)
};

class PpuDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(PpuDisplay, ScreenPicture) {
  const DisplayCase& c = GetParam();
  PictureScene s;
  s.map_bank(2, 0x00);  // C: LCDC, shown by VRAM display with DISPCNT bits 18-19 = 2
  s.bank_write16(2, 0, rgb(31, 0, 0));
  s.dispcnt(0, c.dispcnt);
  s.master_bright(0, c.master_bright);
  // The picture is 256 x 192 RGBA, four bytes per pixel. Byte 0 holds red and byte 3 holds alpha.
  const auto pic = ppu::render_picture(s.bus(), 0, nullptr);
  ASSERT_EQ(pic.rgba.size(), 256u * 192 * 4);
  EXPECT_EQ(pic.rgba[0], c.expect_byte);
  EXPECT_EQ(pic.rgba[3], 255);
}

// kGrey's red value of 10 scales to 10 * 255 / 31 = 82. The off and forced-blank cases expect 255
// even with darkening set. Master-bright mode 1 (0x4xxx) brightens, mode 2 (0x8xxx) darkens, and
// 0x1F darkens fully to 0, as does 0x10. Mode 3 and factor 0 leave 82.
INSTANTIATE_TEST_SUITE_P(
    Table, PpuDisplay,
    testing::Values(DisplayCase{"off", 0x100, 0x801F, 255}, DisplayCase{"forced_blank", 0x10180, 0x801F, 255},
                    DisplayCase{"graphics", 0x10100, 0, 10 * 255 / 31},
                    DisplayCase{"graphics_mode3", 0x30100, 0, 10 * 255 / 31},
                    DisplayCase{"vram_display", 0x20000 | (2 << 18), 0, 255},
                    DisplayCase{"darken_to_black", 0x10100, 0x801F, 0},
                    DisplayCase{"brighten_to_white", 0x10100, 0x4010, 255},
                    DisplayCase{"brighten_half", 0x10100, 0x4008, 82 + (255 - 82) * 8 / 16},
                    DisplayCase{"factor_zero", 0x10100, 0x4000, 82},
                    DisplayCase{"mode3_unchanged", 0x10100, 0xC010, 82}),
    [](const testing::TestParamInfo<DisplayCase>& i) { return i.param.name; });

TEST(PpuPicture, EngineBVramDisplayModeShowsGraphics) {
  PictureScene s;
  s.map_bank(2, 0x04);  // C: engine B BG
  s.bg_colour(1, 1, kRed);
  s.bgcnt(1, 0, 1 << 2);
  s.fill_tile4(0x6204000, 1);
  s.dispcnt(1, 0x20100);
  EXPECT_EQ(support::rgb555_at(ppu::render_picture(s.bus(), 1, nullptr), 7, 7), kRed);
}

// BLDY 31 is stored as 16, so kGrey brightens fully to white.
TEST(PpuPicture, BldyAbove16CountsAs16) {
  PictureScene s;
  s.dispcnt(0, 0x10100);
  s.blend(0, 0x01 | 0x80, 0, 31);
  EXPECT_EQ(ppu::snapshot_engine(s.bus(), 0).bldy, 16u);
  EXPECT_EQ(support::rgb555_at(ppu::render_picture(s.bus(), 0, nullptr), 3, 3), rgb(31, 31, 31));
}

TEST(PpuPicture, GatherFollowsTheWindow) {
  PictureScene s;
  s.dispcnt(0, 0x10100 | 0x2000);  // BG0 and WIN0
  // The window covers columns 0-127: column 128 is already outside and shows BG0.
  s.window(0, 0, 0, 128, 0, 192);
  s.winin(0, 0x00);   // inside: nothing
  s.winout(0, 0x01);  // outside: BG0
  const auto pic = ppu::render_picture(s.bus(), 0, nullptr);
  EXPECT_EQ(support::rgb555_at(pic, 0, 0), kBackdrop);
  EXPECT_EQ(support::rgb555_at(pic, 128, 0), kGrey);
}

}  // namespace
