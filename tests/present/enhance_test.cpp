// Plane and sprite enhancement against a renderer that records what it is given: the two-frame
// stability rule, the photo-like boundary, mods, slot capacity, dumps, remembered mod lookups, the plane
// log and the sprite slots.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <unordered_set>

#include "present/enhance.h"
#include "present/present.h"
#include "present/texcache/files.h"
#include "support/env_var.h"
#include "support/ppu_scene.h"
#include "support/recording_gpu.h"
#include "support/test_folder.h"
#include "util.h"

namespace {

using support::PpuScene;

using support::RecordingGpu;
using Upload = support::GpuUpload;

constexpr std::uint32_t kBg = 0x6000000;

// Engine A with BG1 a 256-colour text plane that uses exactly `colours` distinct colours (tile t is filled
// with index t + 1), and BG2 a plane of one colour; nothing else on.
struct PlaneScene : PpuScene {
  PlaneScene() {
    map_bank(0, 0x01);  // A: engine A BG
    map_bank(1, 0x02);  // B: engine A OBJ
    hide_all_sprites(0);
    hide_all_sprites(1);
    for (std::uint32_t i = 1; i < 256; ++i) bg_colour(0, i, static_cast<std::uint16_t>(i * 97 % 0x7FFF));
    for (std::uint32_t t = 0; t < 255; ++t) fill_tile8(kBg + 0x4000 + 64 * t, static_cast<std::uint8_t>(t + 1));
    fill_tile4(kBg + 0x10000, 1);  // BG2's one tile
    set_colours(48);
    bgcnt(0, 1, static_cast<std::uint16_t>(0x80 | (1 << 2) | (2 << 8)));  // tiles 0x4000, map 0x1000
    bgcnt(0, 2, static_cast<std::uint16_t>((4 << 2) | (3 << 8)));        // tiles 0x10000, map 0x1800
    dispcnt(0, 0x10000 | 0x400 | 0x200);
  }
  void set_colours(std::uint32_t colours) {
    for (std::uint32_t i = 0; i < 1024; ++i) text_entry(kBg + 0x1000, i, i % colours);
  }
  // Turns a map entry around so that the picture (and key) changes while the colour count stays.
  void touch(std::uint32_t frame) { text_entry(kBg + 0x1000, 1023, frame % 2, frame % 4 >= 2); }
};

present::Presenter presenter_at(std::uint64_t scale) {
  present::Presenter p = present::new_presenter(scale, false);
  present::DisplayOptions o;
  o.enhanced_textures = true;
  present::reconfigure(p, scale, o, false);
  return p;
}

bool present_at(const present::PlaneTables& t, std::uint32_t engine, std::uint32_t bg) {
  return t[engine][bg].present == 1 && t[engine][bg].slot == 5 + 4 * engine + bg;
}

TEST(Enhance, KeysAreFnvOfTheStatedBytes) {
  const std::vector<std::uint16_t> pixels = {0x8001, 0x0000, 0xFFFF};
  const util::Bytes plane_bytes = {0x00, 0x02, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(present::plane_key(512, pixels), util::fnv1a64(plane_bytes));
  const util::Bytes sprite_bytes = {0x08, 0x10, 0x01, 0x80, 0x00, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(present::sprite_key(0x108, 0x10, pixels), util::fnv1a64(sprite_bytes));
  EXPECT_EQ(present::pixel_bytes(pixels), util::Bytes(plane_bytes.begin() + 4, plane_bytes.end()));
}

TEST(Enhance, APlaneIsEnhancedFromItsSecondEqualDisplayedFrame) {
  PlaneScene s;
  present::Presenter p = presenter_at(2);
  RecordingGpu gpu;
  // Changing on every frame: never enhanced.
  for (std::uint32_t frame = 0; frame < 4; ++frame) {
    s.touch(frame);
    auto t = present::enhance_planes(p, s.bus(), gpu, true);
    ASSERT_TRUE(t);
    EXPECT_FALSE(present_at(*t, 0, 1)) << frame;
  }
  EXPECT_TRUE(gpu.slots.empty());
  // The same picture again: enhanced now, uploaded once into slot 6 at twice the size.
  auto t = present::enhance_planes(p, s.bus(), gpu, true);
  ASSERT_TRUE(t);
  EXPECT_TRUE(present_at(*t, 0, 1));
  EXPECT_FALSE(t->at(0)[2].present) << "one colour is not photo-like";
  ASSERT_EQ(gpu.slots.size(), 1u);
  EXPECT_EQ(gpu.slots[0].slot_or_engine, 6u);
  EXPECT_EQ(gpu.slots[0].words.size(), 512u * 512u);
  EXPECT_EQ(p.slot_widths[6], 256u);
  t = present::enhance_planes(p, s.bus(), gpu, true);
  EXPECT_TRUE(present_at(*t, 0, 1));
  EXPECT_EQ(gpu.slots.size(), 1u) << "an unchanged plane is not uploaded again";
  // A capture compares with the displayed frames and never changes what they saw.
  s.touch(0);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(present_at(*present::enhance_planes(p, s.bus(), gpu, false), 0, 1));
  s.touch(3);
  EXPECT_TRUE(present_at(*present::enhance_planes(p, s.bus(), gpu, false), 0, 1));
  EXPECT_EQ(gpu.slots.size(), 1u);
}

// A plane whose size changes while its pixels, read row by row, stay the same is another picture: its
// key takes the width, and its slot is uploaded again at the new width.
TEST(Enhance, APlaneChangingSizeWithTheSamePixelsGetsANewKeyAndWidth) {
  PlaneScene s;
  s.dispcnt(0, 0x10000 | 0x200);  // BG1 alone: its map may take the next screen block too
  // Each pixel's colour depends only on its column within 256 (255 colours: photo-like), and every screen
  // block is alike, so 512x256 and 256x512 give the same pixels in row order.
  for (std::uint32_t t = 0; t < 32; ++t) {
    std::array<std::uint8_t, 64> pixels;
    for (std::uint32_t i = 0; i < 64; ++i) pixels[i] = static_cast<std::uint8_t>((t * 8 + i % 8) % 255 + 1);
    s.tile8(kBg + 0x4000 + 64 * t, pixels);
  }
  for (std::uint32_t i = 0; i < 2048; ++i) s.text_entry(kBg + 0x1000, i, i % 32);
  auto size = [&](std::uint16_t bits) { s.bgcnt(0, 1, static_cast<std::uint16_t>(bits << 14 | 0x80 | (1 << 2) | (2 << 8))); };
  size(1);  // 512x256
  const auto wide = ppu::render_plane(s.bus(), 0, 1);
  size(2);  // 256x512
  const auto tall = ppu::render_plane(s.bus(), 0, 1);
  ASSERT_TRUE(wide && tall);
  ASSERT_EQ(wide->width, 512u);
  ASSERT_EQ(tall->width, 256u);
  ASSERT_EQ(wide->pixels, tall->pixels);

  present::Presenter p = presenter_at(1);
  RecordingGpu gpu;
  size(1);
  present::enhance_planes(p, s.bus(), gpu, true);
  EXPECT_TRUE(present_at(*present::enhance_planes(p, s.bus(), gpu, true), 0, 1));
  ASSERT_EQ(gpu.slots.size(), 1u);
  EXPECT_EQ(p.slot_widths[6], 512u);
  EXPECT_EQ(p.planes.uploaded[1], present::plane_key(512, wide->pixels));
  size(2);
  present::enhance_planes(p, s.bus(), gpu, true);
  EXPECT_TRUE(present_at(*present::enhance_planes(p, s.bus(), gpu, true), 0, 1));
  ASSERT_EQ(gpu.slots.size(), 2u);
  EXPECT_EQ(p.slot_widths[6], 256u);
  EXPECT_EQ(p.planes.uploaded[1], present::plane_key(256, tall->pixels));
}

TEST(Enhance, PhotoLikeFrom48ColoursAndAModWhateverTheCount) {
  support::TestFolder folder;
  struct Case {
    std::uint32_t colours;
    bool mod;
    bool enhanced;
  };
  for (const Case c : {Case{47, false, false}, Case{48, false, true}, Case{47, true, true}, Case{2, true, true}}) {
    PlaneScene s;
    s.set_colours(c.colours);
    present::Presenter p = presenter_at(2);
    const std::filesystem::path mods = folder / fmt::format("mods{}{}", c.colours, c.mod);
    const auto plane = ppu::render_plane(s.bus(), 0, 1);
    ASSERT_EQ(present::distinct_colours(plane->pixels, 0x8000), c.colours);
    const std::uint64_t key = present::plane_key(plane->width, plane->pixels);
    texcache::Rgba8Image red{1, 1, {255, 0, 0, 255}};
    if (c.mod) {
      std::filesystem::create_directories(mods / "planes");
      ASSERT_TRUE(util::write_file(mods / "planes" / fmt::format("{:016x}.png", key), texcache::encode_png(red)));
    }
    present::set_folders(p, mods, std::nullopt);
    RecordingGpu gpu;
    present::enhance_planes(p, s.bus(), gpu, true);
    const auto t = present::enhance_planes(p, s.bus(), gpu, true);
    ASSERT_TRUE(t);
    EXPECT_EQ(present_at(*t, 0, 1), c.enhanced) << c.colours << (c.mod ? " with a mod" : "");
    ASSERT_EQ(gpu.slots.size(), c.enhanced ? 1u : 0u);
    if (c.mod) {
      // The replacement, resampled to the plane at the scale.
      EXPECT_EQ(gpu.slots[0].words.size(), 512u * 512u);
      for (const std::uint32_t w : gpu.slots[0].words) ASSERT_EQ(w, 0x801Fu);
    }
  }
}

TEST(Enhance, PlanesLargerThanTheSlotStayOnTheirTiles) {
  struct Case {
    std::uint64_t capacity;
    std::uint16_t size;  // BGxCNT bits 14-15
    bool enhanced;
  };
  for (const Case c : {Case{0x40000, 3, true}, Case{0x10000, 0, true}, Case{0x10000, 1, false},
                       Case{0x10000, 2, false}}) {
    PlaneScene s;
    s.bgcnt(0, 1, static_cast<std::uint16_t>(c.size << 14 | 0x80 | (1 << 2) | (2 << 8)));
    present::Presenter p = presenter_at(1);  // the capacity counts native pixels
    RecordingGpu gpu;
    gpu.capacity = c.capacity;
    present::enhance_planes(p, s.bus(), gpu, true);
    EXPECT_EQ(present_at(*present::enhance_planes(p, s.bus(), gpu, true), 0, 1), c.enhanced)
        << std::hex << c.capacity << " size " << c.size;
    if (!c.enhanced) EXPECT_FALSE(p.planes.seen[1]);
  }
}

TEST(Enhance, DumpsAreWrittenOnceUnderTheIndexName) {
  support::TestFolder folder;
  PlaneScene s;
  present::Presenter p = presenter_at(2);
  present::set_folders(p, std::nullopt, folder / "dump");
  const auto keys = ppu::plane_info(s.bus(), 0, 1);
  ASSERT_TRUE(keys);
  // Two screens share the map hash: the one whose character hash matches names the plane.
  present::set_plane_index(p, {{keys->map_hash, {{keys->char_hash + 1, "bg/other"}, {keys->char_hash, "bg/title"}}}});
  RecordingGpu gpu;
  present::enhance_planes(p, s.bus(), gpu, true);
  EXPECT_FALSE(std::filesystem::exists(folder / "dump" / "planes")) << "nothing is dumped before it is stable";
  present::enhance_planes(p, s.bus(), gpu, true);
  const auto dumped = folder / "dump" / "planes" / "bg" / "title.png";
  ASSERT_TRUE(std::filesystem::exists(dumped));
  const auto bytes = util::read_file(dumped);
  ASSERT_TRUE(bytes);
  const auto image = texcache::decode_png(*bytes, 4096);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 256u);
  const auto plane = ppu::render_plane(s.bus(), 0, 1);
  for (std::size_t i = 0; i < plane->pixels.size(); i += 331) {
    const std::uint16_t c = plane->pixels[i];
    // The dump's channels are c / 31, written to 8 bits with rounding.
    ASSERT_EQ(image->pixels[4 * i], std::lround((c & 31) * 255.0 / 31)) << i;
    ASSERT_EQ(image->pixels[4 * i + 2], std::lround(((c >> 10) & 31) * 255.0 / 31)) << i;
    ASSERT_EQ(image->pixels[4 * i + 3], (c & 0x8000) ? 255 : 0) << i;
  }
  // Offered once: removed, it is not written again by this presenter.
  std::filesystem::remove(dumped);
  present::enhance_planes(p, s.bus(), gpu, true);
  EXPECT_FALSE(std::filesystem::exists(dumped));
  // Without a name match the first screen of the map hash names it; an unsafe name falls back to the key.
  s.set_colours(60);
  present::set_plane_index(p, {{ppu::plane_info(s.bus(), 0, 1)->map_hash, {{0, "../escape"}}}});
  present::enhance_planes(p, s.bus(), gpu, true);
  present::enhance_planes(p, s.bus(), gpu, true);
  const auto plane60 = ppu::render_plane(s.bus(), 0, 1);
  EXPECT_TRUE(std::filesystem::exists(folder / "dump" / "planes" /
                                      fmt::format("{:016x}.png", present::plane_key(256, plane60->pixels))));
  EXPECT_FALSE(std::filesystem::exists(folder / "escape.png"));
}

TEST(Enhance, ModLookupsAreRememberedAlsoWhenNothingWasFound) {
  support::TestFolder folder;
  PlaneScene s;
  s.set_colours(3);
  present::Presenter p = presenter_at(2);
  present::set_folders(p, folder / "mods", std::nullopt);
  RecordingGpu gpu;
  present::enhance_planes(p, s.bus(), gpu, true);
  present::enhance_planes(p, s.bus(), gpu, true);
  ASSERT_TRUE(gpu.slots.empty());
  const auto plane = ppu::render_plane(s.bus(), 0, 1);
  std::filesystem::create_directories(folder / "mods" / "planes");
  const texcache::Rgba8Image red{1, 1, {255, 0, 0, 255}};
  ASSERT_TRUE(util::write_file(folder / "mods" / "planes" / fmt::format("{:016x}.png", present::plane_key(256, plane->pixels)),
                               texcache::encode_png(red)));
  present::enhance_planes(p, s.bus(), gpu, true);
  EXPECT_TRUE(gpu.slots.empty()) << "a replacement added later is seen only for new keys";
  // A sprite looked up without success keeps no replacement either.
  s.dispcnt(0, 0x10000 | 0x1000 | 0x10);
  s.sprite(0, 5, {.size = 1, .tile = 0});
  s.fill_tile4(0x6400000, 2);
  auto flags = present::replace_sprites(p, s.bus(), gpu);
  ASSERT_TRUE(flags);
  EXPECT_EQ((*flags)[0][5], 0);
  const auto sprite = ppu::collect_sprites(s.bus(), 0).at(0);
  std::filesystem::create_directories(folder / "mods" / "sprites");
  ASSERT_TRUE(util::write_file(folder / "mods" / "sprites" /
                                   fmt::format("{:016x}.png", present::sprite_key(16, 16, sprite.pixels)),
                               texcache::encode_png(red)));
  EXPECT_EQ((*present::replace_sprites(p, s.bus(), gpu))[0][5], 0);
  EXPECT_TRUE(gpu.sprites.empty());
  // A new presenter looks again.
  present::Presenter fresh = presenter_at(2);
  present::set_folders(fresh, folder / "mods", std::nullopt);
  EXPECT_EQ((*present::replace_sprites(fresh, s.bus(), gpu))[0][5], 1);
}

TEST(Enhance, PlaneLogLines) {
  support::EnvVar log("TD_PLANE_LOG", "");
  PlaneScene s;
  s.dispcnt(0, 0x10000 | 0x100 | 0x200 | 0x400 | 0x800 | 8 | 1);  // mode 1, BG0 3D, BG3 affine
  s.affine(0, 3, 256, 0, 0, 256, 0, 0);
  present::Presenter p = presenter_at(2);
  RecordingGpu gpu;
  testing::internal::CaptureStderr();
  present::enhance_planes(p, s.bus(), gpu, true);
  present::enhance_planes(p, s.bus(), gpu, true);
  const auto plane = ppu::render_plane(s.bus(), 0, 1);
  const std::uint64_t key = present::plane_key(256, plane->pixels);
  const std::string expected_first = fmt::format(
      "engine A BG 1: text 256x256, 256 colours, 48 colours (photo-like: enhanced)\n"
      "engine A BG 2: text 256x256, 16 colours, 1 colours (not photo-like: mods only)\n"
      "engine A BG 3: affine tiles (not enhanced)\n"
      "plane engine 0 BG 1: 256x256 key {:016x} (was None)\n",
      key);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected_first);
  // A new picture: one upload line naming the previous key; the description line is printed again only
  // when its text changes.
  s.set_colours(49);
  testing::internal::CaptureStderr();
  present::enhance_planes(p, s.bus(), gpu, true);
  present::enhance_planes(p, s.bus(), gpu, true);
  present::enhance_planes(p, s.bus(), gpu, false);
  const std::uint64_t key49 = present::plane_key(256, ppu::render_plane(s.bus(), 0, 1)->pixels);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            fmt::format("engine A BG 1: text 256x256, 256 colours, 49 colours (photo-like: enhanced)\n"
                        "plane engine 0 BG 1: 256x256 key {:016x} (was Some(\"{:016x}\"))\n",
                        key49, key));
}

TEST(Enhance, SpritesWithTheSamePixelsShareAReplacementButNotASlot) {
  support::TestFolder folder;
  PlaneScene s;
  s.dispcnt(0, 0x10000 | 0x1000 | 0x10);
  s.fill_tile4(0x6400000, 2);
  for (std::uint32_t i = 0; i < 8; ++i) s.fill_tile4(0x6400000 + 32 * i, 2);
  s.obj_colour(0, 2, support::rgb(3, 4, 5));
  s.sprite(0, 7, {.x = 10, .size = 1, .tile = 0});
  s.sprite(0, 90, {.x = 100, .size = 1, .tile = 0, .hflip = true});
  const auto sprites = ppu::collect_sprites(s.bus(), 0);
  ASSERT_EQ(sprites.size(), 2u);
  const std::uint64_t key = present::sprite_key(16, 16, sprites[0].pixels);
  ASSERT_EQ(key, present::sprite_key(16, 16, sprites[1].pixels));
  std::filesystem::create_directories(folder / "mods" / "sprites");
  const texcache::Rgba8Image image{2, 1, {0, 0, 255, 255, 0, 0, 255, 0}};  // blue, then transparent
  const auto mod_file = folder / "mods" / "sprites" / fmt::format("{:016x}.png", key);
  ASSERT_TRUE(util::write_file(mod_file, texcache::encode_png(image)));
  present::Presenter p = presenter_at(3);
  present::set_folders(p, folder / "mods", folder / "dump");
  RecordingGpu gpu;
  const auto flags = present::replace_sprites(p, s.bus(), gpu);
  ASSERT_TRUE(flags);
  ASSERT_EQ((*flags)[0].size(), 128u);
  ASSERT_EQ((*flags)[1].size(), 128u);
  for (std::uint32_t i = 0; i < 128; ++i) {
    EXPECT_EQ((*flags)[0][i], i == 7 || i == 90 ? 1 : 0) << i;
    EXPECT_EQ((*flags)[1][i], 0) << i;
  }
  ASSERT_EQ(gpu.sprites.size(), 2u);
  EXPECT_EQ(gpu.sprites[0].oam_index, 7u);
  EXPECT_EQ(gpu.sprites[1].oam_index, 90u);
  for (const Upload& u : gpu.sprites) {
    EXPECT_EQ(u.slot_or_engine, 0u);
    EXPECT_EQ(u.width, 16u);
    ASSERT_EQ(u.words.size(), 48u * 48u);
    EXPECT_EQ(u.words.front(), 0x8000u | (31u << 10));
    EXPECT_EQ(u.words.back() & 0x8000, 0u);
  }
  // One dump for the one key, and the replacement read once: the same frame again uploads nothing.
  EXPECT_TRUE(std::filesystem::exists(folder / "dump" / "sprites" / fmt::format("{:016x}.png", key)));
  std::filesystem::remove(mod_file);
  ASSERT_TRUE(present::replace_sprites(p, s.bus(), gpu));
  EXPECT_EQ(gpu.sprites.size(), 2u);
  // Without either folder sprites are not looked at.
  present::Presenter bare = presenter_at(3);
  const auto none = present::replace_sprites(bare, s.bus(), gpu);
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)[0], std::vector<std::uint8_t>(128, 0));
  EXPECT_TRUE(bare.sprites.dumped.empty());
}

TEST(Enhance, NewStrengthsUploadThePlanesAgain) {
  PlaneScene s;
  present::Presenter p = presenter_at(2);
  RecordingGpu gpu;
  present::enhance_planes(p, s.bus(), gpu, true);
  present::enhance_planes(p, s.bus(), gpu, true);
  ASSERT_EQ(gpu.slots.size(), 1u);
  present::set_enhancement(p, p.enhance);
  present::enhance_planes(p, s.bus(), gpu, true);
  EXPECT_EQ(gpu.slots.size(), 1u);
  present::EnhanceParams sharper = p.enhance;
  sharper.background_sharpness = 0.25f;
  present::set_enhancement(p, sharper);
  present::enhance_planes(p, s.bus(), gpu, true);
  ASSERT_EQ(gpu.slots.size(), 2u);
  EXPECT_NE(gpu.slots[0].words, gpu.slots[1].words);
}

// The dumped keys and the remembered mod lookups of planes and of sprites hold at most 65,536 keys: the
// key that would pass the bound empties the set first. Forgetting only costs a repeated file check.
TEST(Enhance, KeySetsForgetEverythingAtTheirBound) {
  support::TestFolder folder;
  PlaneScene s;
  s.sprite(0, 3, {.size = 1, .tile = 0});
  s.fill_tile4(0x6400000, 2);
  s.obj_colour(0, 2, support::rgb(3, 4, 5));
  s.obj_colour(0, 3, support::rgb(6, 7, 8));
  s.dispcnt(0, 0x10000 | 0x1000 | 0x10 | 0x200);
  present::Presenter p = presenter_at(1);
  present::set_folders(p, folder / "mods", folder / "dump");
  for (std::uint64_t k = 0; k + 1 < present::kKeyMemoryLimit; ++k) {
    p.planes.dumped.insert(k);
    p.planes.mods.emplace(k, false);
    p.sprites.dumped.insert(k);
    p.sprites.mods.emplace(k, nullptr);
  }
  RecordingGpu gpu;
  const std::uint64_t plane1 = present::plane_key(256, ppu::render_plane(s.bus(), 0, 1)->pixels);
  const std::uint64_t sprite1 = present::sprite_key(16, 16, ppu::collect_sprites(s.bus(), 0).at(0).pixels);
  present::enhance_planes(p, s.bus(), gpu, true);
  present::enhance_planes(p, s.bus(), gpu, true);
  ASSERT_TRUE(present::replace_sprites(p, s.bus(), gpu));
  // The last key that fits.
  for (const auto* set : {&p.planes.dumped, &p.sprites.dumped}) EXPECT_EQ(set->size(), present::kKeyMemoryLimit);
  EXPECT_EQ(p.planes.mods.size(), present::kKeyMemoryLimit);
  EXPECT_EQ(p.sprites.mods.size(), present::kKeyMemoryLimit);
  EXPECT_TRUE(p.planes.dumped.contains(plane1) && p.sprites.dumped.contains(sprite1));
  // A new key: everything else is forgotten.
  s.set_colours(60);
  s.fill_tile4(0x6400000, 3);
  const std::uint64_t plane2 = present::plane_key(256, ppu::render_plane(s.bus(), 0, 1)->pixels);
  const std::uint64_t sprite2 = present::sprite_key(16, 16, ppu::collect_sprites(s.bus(), 0).at(0).pixels);
  present::enhance_planes(p, s.bus(), gpu, true);
  present::enhance_planes(p, s.bus(), gpu, true);
  ASSERT_TRUE(present::replace_sprites(p, s.bus(), gpu));
  EXPECT_EQ(p.planes.dumped, std::unordered_set<std::uint64_t>{plane2});
  EXPECT_EQ(p.sprites.dumped, std::unordered_set<std::uint64_t>{sprite2});
  EXPECT_EQ(p.planes.mods.size(), 1u);
  EXPECT_TRUE(p.planes.mods.contains(plane2));
  EXPECT_EQ(p.sprites.mods.size(), 1u);
  EXPECT_TRUE(p.sprites.mods.contains(sprite2));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "dump" / "planes"), std::filesystem::directory_iterator{}), 2);
}

TEST(Enhance, CachesStayBounded) {
  PlaneScene s;
  present::Presenter p = presenter_at(1);  // upscaled at factor 1: the cheapest uploads
  RecordingGpu gpu;
  for (std::uint32_t frame = 0; frame < 40; ++frame) {
    s.text_entry(kBg + 0x1000, 1023, frame % 48);
    s.text_entry(kBg + 0x1000, 1022, frame / 48);
    present::enhance_planes(p, s.bus(), gpu, true);
    present::enhance_planes(p, s.bus(), gpu, true);
    EXPECT_LE(p.planes.images.size(), present::kPlaneImageCacheLimit + 1);
  }
  EXPECT_EQ(gpu.slots.size(), 40u);
}

}  // namespace
