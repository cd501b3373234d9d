// The GPU 3D renderer on lavapipe against the software rasteriser: every texel format and coordinate
// rule sample for sample, the shading modes, whole frames at k = 1 and 2, the depth-equal and alpha-0
// rules, and the texture atlas (its shelf packer as plain logic, and the preparation count).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <set>
#include <random>

#include "present/gpu/atlas.h"
#include "present/gpu/gpu_fixture.h"
#include "present/present.h"
#include "present/texcache/files.h"
#include "present/texcache/image.h"
#include "support/env_var.h"
#include "support/ppu_scene.h"
#include "support/raster_scene.h"
#include "support/test_folder.h"
#include "util.h"
#include "video/gx/gx.h"

namespace {

constexpr std::uint32_t kDisp3dCnt = 0x04000060;

// ---------------------------------------------------------------------------------------------------
// The shelf packer and the texture pairs, without a device.

TEST(Gpu3dAtlas, ShelvesFillRowsAndOpenNewOnes) {
  struct Step {
    std::uint32_t width, height;
    std::optional<gpu3d::AtlasEntry> at;  // none: does not fit
    std::uint32_t cursor_x, row_y, row_height;
  };
  const std::vector<Step> steps{
      {100, 50, gpu3d::AtlasEntry{0, 0, 100, 50}, 100, 0, 50},
      {200, 80, gpu3d::AtlasEntry{100, 0, 200, 80}, 300, 0, 80},       // the row grows to the tallest
      {3796, 10, gpu3d::AtlasEntry{300, 0, 3796, 10}, 4096, 0, 80},    // exactly to the right edge
      {1, 1, gpu3d::AtlasEntry{0, 80, 1, 1}, 1, 80, 1},                // full row: a new one below
      {4096, 64, gpu3d::AtlasEntry{0, 81, 4096, 64}, 4096, 81, 64},    // full width opens a new row
      {10, 4096 - 145 + 1, std::nullopt, 4096, 81, 64},                // one row too tall: unchanged
      {4097, 1, std::nullopt, 4096, 81, 64},                           // wider than the atlas
      {16, 4096 - 145, gpu3d::AtlasEntry{0, 145, 16, 4096 - 145}, 16, 145, 4096 - 145},
  };
  gpu3d::Atlas atlas;
  texcache::TextureKey key = 1;
  for (const Step& s : steps) {
    const auto n = gpu3d::place(atlas, key, s.width, s.height);
    ASSERT_EQ(n.has_value(), s.at.has_value()) << s.width << "x" << s.height;
    if (n) {
      EXPECT_EQ(atlas.entries.at(*n), *s.at);
      EXPECT_EQ(gpu3d::entry_of(atlas, key), *n);
    } else {
      EXPECT_TRUE(atlas.unplaceable.contains(key));
      EXPECT_EQ(gpu3d::entry_of(atlas, key), 0u);
    }
    EXPECT_EQ(atlas.cursor_x, s.cursor_x);
    EXPECT_EQ(atlas.row_y, s.row_y);
    EXPECT_EQ(atlas.row_height, s.row_height);
    ++key;
  }
  EXPECT_EQ(atlas.entries.front(), gpu3d::AtlasEntry{});
  EXPECT_EQ(gpu3d::entry_of(atlas, std::nullopt), 0u);
}

// Frames of 1024 x 1024 textures (16 fill the atlas) by key, each frame's new textures placed as the
// renderer does: which were new, whether the atlas started over, which kept textures moved where, and
// what ended up without a place.
TEST(Gpu3dAtlas, StartsOverOnlyWhenANewTextureDoesNotFitOnceAFrame) {
  using Keys = std::vector<texcache::TextureKey>;
  struct Frame {
    const char* what;
    Keys keys;                          // the frame's textures, in pair order
    Keys fresh;                         // those to prepare
    bool reset;
    std::vector<std::pair<texcache::TextureKey, std::uint32_t>> moved;  // key, entry it had before
    Keys unplaceable;                   // afterwards
  };
  auto range = [](texcache::TextureKey first, texcache::TextureKey last, texcache::TextureKey step = 1) {
    Keys keys;
    for (texcache::TextureKey k = first; k <= last; k += step) keys.push_back(k);
    return keys;
  };
  auto plus = [](Keys keys, std::initializer_list<texcache::TextureKey> more) {
    keys.insert(keys.end(), more);
    return keys;
  };
  const std::vector<Frame> frames{
      {"16 new fill the atlas to its last row", range(1, 16), range(1, 16), false, {}, {}},
      {"the same scene again", range(1, 16), {}, false, {}, {}},
      {"and again", range(1, 16), {}, false, {}, {}},
      {"half the scene and a new one that does not fit", plus(range(2, 16, 2), {17}), {17}, true,
       {{2, 2}, {4, 4}, {6, 6}, {8, 8}, {10, 10}, {12, 12}, {14, 14}, {16, 16}}, {}},
      {"that scene again", plus(range(2, 16, 2), {17}), {}, false, {}, {}},
      // Seven of the eight fit behind the nine; the eighth starts over, placing the eight kept first,
      // then all eight new ones again from the first.
      {"the whole first scene", range(1, 16), range(1, 15, 2), true,
       {{2, 1}, {4, 2}, {6, 3}, {8, 4}, {10, 5}, {12, 6}, {14, 7}, {16, 8}}, {}},
      {"a 17th after a start-over does not fit: it stays out", range(1, 17), {17}, true,
       {{1, 9}, {2, 1}, {3, 10}, {4, 2}, {5, 11}, {6, 3}, {7, 12}, {8, 4}, {9, 13}, {10, 5}, {11, 14}, {12, 6},
        {13, 15}, {14, 7}, {15, 16}, {16, 8}},
       {17}},
      {"it is not prepared again", range(1, 17), {}, false, {}, {17}},
      {"two new ones start over once: the second waits too", plus(range(1, 16), {18, 19}), {18, 19}, true,
       {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}, {11, 11}, {12, 12},
        {13, 13}, {14, 14}, {15, 15}, {16, 16}},
       {18, 19}},
      {"a texture no atlas holds does not start over", plus(range(1, 16), {20}), {20}, false, {}, {18, 19, 20}},
  };
  gpu3d::Atlas atlas;
  for (const Frame& f : frames) {
    std::vector<std::optional<texcache::TextureKey>> keys(f.keys.begin(), f.keys.end());
    std::vector<std::size_t> fresh_at = gpu3d::new_textures(atlas, keys);
    Keys fresh;
    std::vector<gpu3d::SizedTexture> sizes;
    for (const std::size_t i : fresh_at) {
      fresh.push_back(*keys[i]);
      const std::uint32_t side = *keys[i] == 20 ? 4097 : 1024;
      sizes.push_back({*keys[i], side, side});
    }
    EXPECT_EQ(fresh, f.fresh) << f.what;
    // What each key's entry was before, to name the moved ones.
    std::map<std::uint32_t, texcache::TextureKey> key_of;
    for (const auto& [key, n] : atlas.by_key) key_of[n] = key;
    const std::vector<gpu3d::AtlasEntry> before = atlas.entries;
    const gpu3d::FramePlacement placed = gpu3d::place_frame(atlas, keys, sizes);
    EXPECT_EQ(placed.reset, f.reset) << f.what;
    std::vector<std::pair<texcache::TextureKey, std::uint32_t>> moved;
    for (const auto& [was, n] : placed.moved) {
      const auto old = std::find(before.begin(), before.end(), was);
      ASSERT_NE(old, before.end()) << f.what;
      const auto old_index = static_cast<std::uint32_t>(old - before.begin());
      moved.emplace_back(key_of.at(old_index), old_index);
      EXPECT_EQ(gpu3d::entry_of(atlas, key_of.at(old_index)), n) << f.what;
    }
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, f.moved) << f.what;
    Keys unplaceable(atlas.unplaceable.begin(), atlas.unplaceable.end());
    std::sort(unplaceable.begin(), unplaceable.end());
    EXPECT_EQ(unplaceable, f.unplaceable) << f.what;
    // Every texture of the frame that is not left out has its place, and no two places overlap.
    for (const auto& key : keys)
      EXPECT_NE(gpu3d::entry_of(atlas, key) != 0, atlas.unplaceable.contains(*key)) << f.what << ", key " << *key;
    for (std::size_t i = 0; i < fresh.size(); ++i)
      EXPECT_EQ(placed.placed[i].value_or(0), gpu3d::entry_of(atlas, fresh[i])) << f.what;
    for (std::size_t a = 1; a < atlas.entries.size(); ++a)
      for (std::size_t b = a + 1; b < atlas.entries.size(); ++b) {
        const gpu3d::AtlasEntry &p = atlas.entries[a], &q = atlas.entries[b];
        EXPECT_TRUE(p.x + p.width <= q.x || q.x + q.width <= p.x || p.y + p.height <= q.y || q.y + q.height <= p.y)
            << f.what << ": entries " << a << " and " << b;
      }
  }
}

TEST(Gpu3dAtlas, StopsAtTheEntryLimit) {
  gpu3d::Atlas full;
  for (texcache::TextureKey k = 0; k < gpu3d::kMaxEntries - 1; ++k) ASSERT_TRUE(gpu3d::place(full, k, 1, 1));
  EXPECT_EQ(full.entries.size(), gpu3d::kMaxEntries);
  EXPECT_FALSE(gpu3d::place(full, 99999, 1, 1));
  // A frame's new texture past the limit starts the atlas over, with the frame's own textures first.
  const std::vector<std::optional<texcache::TextureKey>> frame{5, 6, 100000};
  const std::vector<gpu3d::SizedTexture> fresh{{100000, 1, 1}};
  const gpu3d::FramePlacement placed = gpu3d::place_frame(full, frame, fresh);
  EXPECT_TRUE(placed.reset);
  EXPECT_EQ(placed.moved.size(), 2u);
  EXPECT_EQ(full.entries.size(), 4u);
  EXPECT_EQ(gpu3d::entry_of(full, 100000), 3u);
}

TEST(Gpu3dAtlas, TexturedPairsSkipUnmappedAndCapturedSlots) {
  ram::MemoryBus bus = support::texture_bus();  // A-D texture slots 0-3
  gx::GeometryFrame frame;
  frame.viewport = {0, 0, 255, 191};
  auto polygon = [&](std::uint32_t slot, std::uint32_t pltt) {
    frame.polygons.push_back(support::make_polygon(
        {support::at_pixel(0, 0, 0.5), support::at_pixel(50, 0, 0.5), support::at_pixel(0, 50, 0.5)},
        support::polygon_attr(31), support::tex_params(3, slot * 0x20000 + 0x100, 2, 2), pltt));
  };
  polygon(2, 1);
  polygon(0, 3);
  polygon(2, 1);  // the same pair again
  polygon(1, 0);
  polygon(0, 2);
  const auto clipped = raster3d::clip_polygons(frame, 1.0f);
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const std::uint32_t p0 = support::tex_params(3, 0x100, 2, 2), p1 = support::tex_params(3, 0x20100, 2, 2),
                      p2 = support::tex_params(3, 0x40100, 2, 2);
  EXPECT_EQ(gpu3d::textured_pairs(clipped, bus.vram, 0), (Pairs{{p0, 2}, {p0, 3}, {p1, 0}, {p2, 1}}));
  EXPECT_EQ(gpu3d::textured_pairs(clipped, bus.vram, 0b0101), (Pairs{{p1, 0}}));
  ram::write8(bus, vram::kControlAddress[1], 0);  // bank B off: slot 1 unmapped
  EXPECT_EQ(gpu3d::textured_pairs(clipped, bus.vram, 0), (Pairs{{p0, 2}, {p0, 3}, {p2, 1}}));
}

// ---------------------------------------------------------------------------------------------------
// Drawing, against the software rasteriser.

class Gpu3dDraw : public gputest::GpuTest {
 protected:
  // Draws on the GPU and returns its 3D picture words.
  std::vector<std::uint32_t> draw(const ram::MemoryBus& bus, const gx::GeometryFrame& frame, std::uint64_t s,
                                  std::uint64_t k, present::DisplayOptions options = {}) {
    present::Draw3dRequest request{s, k, options, std::nullopt, std::nullopt, nullptr, {}};
    auto ok = gpu->draw_3d(bus, frame, request, 0);
    EXPECT_TRUE(ok.has_value()) << ok.error();
    auto words = gpu->read_3d(0);
    EXPECT_TRUE(words.has_value());
    return words ? *words : std::vector<std::uint32_t>{};
  }
  // The software rasteriser's target for the same frame (edges marked when asked).
  static raster3d::RasterTarget cpu_target(const ram::MemoryBus& bus, const gx::GeometryFrame& frame,
                                           std::uint64_t s, std::uint64_t k, present::DisplayOptions options = {}) {
    options.outline_thickness = std::max<std::uint64_t>(options.outline_thickness, 1) * k;
    auto target = raster3d::new_target(256 * s * k, 0, 192 * s * k, options);
    EXPECT_TRUE(target.has_value());
    raster3d::render(*target, bus, frame);
    return std::move(*target);
  }
  // Samples that differ from the rasteriser's colour in any bit.
  static std::uint64_t differing_samples(const std::vector<float>& gpu_samples, const raster3d::RasterTarget& t) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < t.colour.size(); ++i) {
      const raster3d::Rgba& c = t.colour[i];
      const float want[4] = {c.r, c.g, c.b, c.a};
      for (int ch = 0; ch < 4; ++ch)
        if (std::bit_cast<std::uint32_t>(gpu_samples[4 * i + ch]) != std::bit_cast<std::uint32_t>(want[ch])) {
          ++n;
          break;
        }
    }
    return n;
  }
};

// A bus with random texture image and palette memory; DISP3DCNT as given.
ram::MemoryBus random_texture_bus(std::uint32_t seed, std::uint32_t disp3dcnt) {
  ram::MemoryBus bus = support::texture_bus();
  std::mt19937 random(seed);
  for (std::uint32_t b = 0; b < 5; ++b)
    for (std::uint32_t i = 0; i < vram::kBankSize[b]; ++i)
      bus.vram.bytes[vram::kBankOffset[b] + i] = static_cast<std::uint8_t>(random());
  ram::write(bus, kDisp3dCnt, disp3dcnt, 4);
  return bus;
}

// One quad over the whole screen whose pixel (x, y) samples texel (s0 + x, t0 + y).
gx::GeometryFrame texel_grid(std::uint32_t params, std::uint32_t pltt, double s0, double t0, std::uint32_t attr) {
  gx::GeometryFrame frame;
  frame.viewport = {0, 0, 255, 191};
  frame.polygons.push_back(support::make_polygon(
      {support::at_pixel(0, 0, 0.5, s0, t0), support::at_pixel(256, 0, 0.5, s0 + 256, t0),
       support::at_pixel(256, 192, 0.5, s0 + 256, t0 + 192), support::at_pixel(0, 192, 0.5, s0, t0 + 192)},
      attr, params, pltt));
  return frame;
}

TEST_F(Gpu3dDraw, EveryTexelFormatAndCoordinateRuleAsTheSoftwareSampler) {
  const ram::MemoryBus bus = random_texture_bus(11, 0);
  struct Rule {
    const char* name;
    std::uint32_t flags;
  };
  const Rule rules[] = {{"clamp", 0},
                        {"repeat", 0x30000},
                        {"repeat and flip", 0xF0000},
                        {"s repeats, t mirrors", 0x10000 | 0x20000 | 0x80000},
                        {"colour 0 clear", 0x20000000 | 0x30000}};
  std::uint64_t checked = 0;
  for (std::uint32_t format = 1; format <= 7; ++format) {
    for (const Rule& rule : rules) {
      // A 4x4-compressed texture in slot 2 takes its index words from the second half of slot 1.
      const std::uint32_t offset = format == 5 ? 0x40000 + 0x800 : 0x1230 * 8;
      const std::uint32_t params = support::tex_params(format, offset, 2 + format % 3, 1 + format % 4, rule.flags);
      const std::uint32_t pltt = 0x35 + format;
      const gx::GeometryFrame frame = texel_grid(params, pltt, -77, -45, support::polygon_attr(31));
      draw(bus, frame, 1, 1);
      const auto samples = gpu->read_samples();
      ASSERT_TRUE(samples.has_value());
      // The quad's texel coordinates, as the rasteriser interpolates them, pick the texel at each pixel.
      const raster3d::RasterTarget cpu = cpu_target(bus, frame, 1, 1);
      std::uint64_t wrong = 0;
      for (std::uint32_t y = 0; y < 192; ++y)
        for (std::uint32_t x = 0; x < 256; ++x) {
          const std::size_t i = y * 256 + x;
          const auto texel = raster3d::sample_texture(bus, params, pltt, -77 + static_cast<std::int32_t>(x),
                                                      -45 + static_cast<std::int32_t>(y));
          const float* got = &(*samples)[4 * i];
          const bool drawn = got[3] > 0;
          if (drawn != texel.has_value() ||
              (texel && (got[0] != texel->r || got[1] != texel->g || got[2] != texel->b || got[3] != texel->a)))
            ++wrong;
          ++checked;
        }
      EXPECT_EQ(wrong, 0u) << "format " << format << ", " << rule.name;
      EXPECT_EQ(differing_samples(*samples, cpu), 0u) << "format " << format << ", " << rule.name;
    }
  }
  EXPECT_EQ(checked, 7u * 5u * 256u * 192u);
}

// The busy frame's bus with its registers: toon table, edge colours, clear colour and alpha test.
ram::MemoryBus scene_bus(std::uint32_t disp3dcnt, std::uint32_t clear) {
  ram::MemoryBus bus = support::texture_bus();
  support::put_busy_textures(bus);
  ram::write(bus, kDisp3dCnt, disp3dcnt, 4);
  for (std::uint32_t i = 0; i < 32; ++i)
    ram::write16(bus, 0x04000380 + 2 * i, static_cast<std::uint16_t>(i | (31 - i) << 5 | ((i * 7) & 31) << 10));
  for (std::uint32_t i = 0; i < 8; ++i)
    ram::write16(bus, 0x04000330 + 2 * i, static_cast<std::uint16_t>(0x1F << (5 * (i % 3))));
  ram::write8(bus, 0x04000340, 9);
  ram::write(bus, 0x04000350, clear, 4);
  return bus;
}

// A picture word compared with the software path's: the same presence and each channel within `within`.
struct Difference {
  std::uint64_t presence = 0;  // drawn on one path only
  std::uint64_t colour = 0;    // drawn on both, a channel further apart than allowed
  std::uint64_t coverage = 0;
};

Difference compare(const std::vector<std::uint32_t>& gpu_words, const present::Scaled3d& cpu, std::uint32_t within) {
  Difference d;
  for (std::size_t i = 0; i < gpu_words.size(); ++i) {
    const std::uint32_t g = gpu_words[i], c = cpu.picture.pixels[i];
    if (((g >> 15) & 1) != ((c >> 15) & 1)) {
      ++d.presence;
      continue;
    }
    if (!(c & 0x8000)) continue;
    for (int ch = 0; ch < 3; ++ch) {
      const int a = static_cast<int>((g >> (5 * ch)) & 31), b = static_cast<int>((c >> (5 * ch)) & 31);
      if (std::abs(a - b) > static_cast<int>(within)) {
        ++d.colour;
        break;
      }
    }
    const std::uint32_t cov = cpu.coverage ? (*cpu.coverage)[i] : 16;
    if (((g >> 16) & 31) != cov) ++d.coverage;
  }
  return d;
}

// Whole frames: the rasteriser's scenes at k = 1 and 2. The GPU works the rasteriser's arithmetic in
// the same order, so on lavapipe (IEEE f32 throughout) the pictures must be equal. A hardware device whose
// division is not correctly rounded may differ: the tolerance there is 1 step per channel, and 1 pixel
// in 2000 with another presence or coverage (a sample on an edge's very line).
TEST_F(Gpu3dDraw, WholeFramesAsTheSoftwarePath) {
  struct Scene {
    const char* name;
    std::uint32_t disp3dcnt;
    std::uint32_t clear;
    present::DisplayOptions options;
    std::uint32_t count;
    std::uint64_t seed;
    bool w_buffer = false;
  };
  present::DisplayOptions filtered;
  filtered.texture_filtering = true;
  filtered.smooth_toon = true;
  present::DisplayOptions thick;
  thick.outline_thickness = 2;
  const Scene scenes[] = {
      {"plain", 0, 0, {}, 120, 3},
      {"blending, edges, alpha test", 0x2C | 0x2, 0x1F0042A5, {}, 160, 5},
      {"filtered, smooth toon, clear alpha 31", 0x8 | 0x20, 0x3F1F7C00, filtered, 160, 9},
      {"thick edges, w-buffering", 0x28, 0x00100000, thick, 90, 12, true},
  };
  for (const Scene& scene : scenes) {
    const ram::MemoryBus bus = scene_bus(scene.disp3dcnt, scene.clear);
    gx::GeometryFrame frame = support::busy_frame(scene.count, 2.0, scene.seed);
    if (scene.w_buffer) frame.swap_param |= 2;
    // Every polygon mode: modulation, decal, toon or highlight, and a shadow polygon that draws nothing.
    for (std::size_t i = 0; i < frame.polygons.size(); ++i)
      frame.polygons[i].attribute = (frame.polygons[i].attribute & ~0x30u) | (static_cast<std::uint32_t>(i % 4) << 4);
    for (const std::uint64_t k : {1u, 2u}) {
      const std::vector<std::uint32_t> words = draw(bus, frame, 1, k, scene.options);
      present::Presenter p = present::new_presenter(1, false);
      present::reconfigure(p, 1, scene.options, k == 2);
      const present::Scaled3d cpu = present::render_3d_scaled(p, bus, frame);
      const bool exact = gpu->device().is_cpu();
      const Difference d = compare(words, cpu, exact ? 0 : 1);
      const std::uint64_t pixels = words.size(), allowed = exact ? 0 : pixels / 2000;
      EXPECT_LE(d.presence, allowed) << scene.name << ", k " << k;
      EXPECT_EQ(d.colour, 0u) << scene.name << ", k " << k;
      EXPECT_LE(d.coverage, allowed) << scene.name << ", k " << k;
      // Before edge marking, the samples themselves.
      if ((scene.disp3dcnt & 0x20) == 0) {
        auto samples = gpu->read_samples();
        ASSERT_TRUE(samples.has_value());
        EXPECT_LE(differing_samples(*samples, cpu_target(bus, frame, 1, k, scene.options)), allowed * k * k)
            << scene.name << ", k " << k;
      }
    }
  }
}

TEST_F(Gpu3dDraw, ScaleTwoWithAntiAliasing) {
  const ram::MemoryBus bus = scene_bus(0x28, 0x1F000000);
  const gx::GeometryFrame frame = support::busy_frame(80, 1.5, 21);
  const std::vector<std::uint32_t> words = draw(bus, frame, 2, 2);
  present::Presenter p = present::new_presenter(2, false);
  present::reconfigure(p, 2, {}, true);
  const Difference d = compare(words, present::render_3d_scaled(p, bus, frame), 1);
  EXPECT_EQ(d.presence + d.colour + d.coverage, 0u);
}

// Colours that lie exactly, or within a float's rounding, on a half step between two 5-bit values: the
// conversion must round as the software path does, however the device rounds its own arithmetic.
TEST_F(Gpu3dDraw, HalfStepColoursAsTheSoftwarePath) {
  ram::MemoryBus bus = scene_bus(0, 0);
  // An 8 x 8 4x4-compressed texture: the top blocks in mode 1 ((c0 + c1) / 2 for code 2), the bottom
  // ones in mode 3 ((5 c0 + 3 c1) / 8 and (3 c0 + 5 c1) / 8); rows of codes 2, 3, then 0 to 3, then 2.
  for (std::uint32_t block = 0; block < 4; ++block) {
    support::put_image(bus, 4 * block, {0xAA, 0xFF, 0xE4, 0xAA});
    const std::uint16_t index = block < 2 ? 0x4000 : 0xC000 | 1;
    support::put_image(bus, 0x20000 + 2 * block,
                       {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8)});
  }
  support::put_palette(bus, 0, {support::rgb(1, 2, 7), support::rgb(2, 3, 8),     // mode 1: 1.5, 2.5, 7.5
                                support::rgb(1, 3, 9), support::rgb(5, 7, 1)});   // mode 3: 2.5 / 3.5, 4.5 / 5.5
  const std::uint32_t compressed = support::tex_params(5, 0, 0, 0, 0x30000);
  struct Case {
    const char* what;
    double r, g, b;  // vertex colour in 31sts
    std::uint32_t params;
  };
  for (const Case& c : {Case{"vertex colour 1.5", 1.5, 1.5, 1.5, 0}, Case{"vertex colour 2.5", 2.5, 2.5, 2.5, 0},
                        Case{"vertex colour 7.5", 7.5, 7.5, 7.5, 0},
                        Case{"vertex colours 1.5, 2.5, 7.5", 1.5, 2.5, 7.5, 0},
                        Case{"4x4 compressed, modes 1 and 3", 31, 31, 31, compressed}}) {
    gx::GeometryFrame frame = texel_grid(c.params, 0, -3, -5, support::polygon_attr(31));
    for (gx::GxVertex& v : frame.polygons[0].vertices) v.r = c.r, v.g = c.g, v.b = c.b;
    for (const std::uint64_t k : {1u, 2u}) {
      const std::vector<std::uint32_t> words = draw(bus, frame, 1, k);
      present::Presenter p = present::new_presenter(1, false);
      present::reconfigure(p, 1, {}, k == 2);
      const present::Scaled3d cpu = present::render_3d_scaled(p, bus, frame);
      ASSERT_EQ(words.size(), cpu.picture.pixels.size());
      ASSERT_TRUE(cpu.picture.pixels[100 * 256 + 100] & 0x8000) << c.what;
      const Difference d = compare(words, cpu, 0);
      EXPECT_EQ(d.presence + d.colour + d.coverage, 0u) << c.what << ", k " << k;
    }
  }
}

// A replacement keeps its own size, which need not be a power of two: a 12 x 12 nearest-neighbour
// resampling of a repeating 8 x 8 direct-colour texture, sampled at the DS texels' centres (1.5 apart in
// the replacement), draws the very picture the software path draws from the DS texture, for repeat and
// mirror alike and on both sides of 0.
// An 8 x 8 texture replaced by a 12 x 12 picture: replacement texel x stands for DS texel shown(x) of its axis.
std::uint32_t shown(std::uint32_t x) { return (2 * x + 1) / 3; }

// The replacement texel (on one axis) at DS texel coordinate c: c scaled by 12 / 8 in f32, saturated to
// i32 as the rasteriser saturates, and folded by the exact modulo of 12 (of 24 when mirrored).
std::uint32_t replacement_texel(double c, bool flip) {
  const std::int64_t v = gx::trunc_saturate<std::int32_t>(std::floor(static_cast<float>(c) * 1.5f));
  const std::int64_t n = flip ? 24 : 12;
  const std::int64_t m = (v % n + n) % n;
  return static_cast<std::uint32_t>(m < 12 ? m : n - 1 - m);
}

// An 8 x 8 grid of 32 x 24 quads, quad (i, j) with the constant texel coordinates (s[i], t[j]).
gx::GeometryFrame constant_texel_grid(std::uint32_t params, const std::array<double, 8>& s,
                                      const std::array<double, 8>& t) {
  gx::GeometryFrame frame;
  frame.viewport = {0, 0, 255, 191};
  for (std::size_t j = 0; j < 8; ++j)
    for (std::size_t i = 0; i < 8; ++i) {
      const double x = 32.0 * static_cast<double>(i), y = 24.0 * static_cast<double>(j);
      frame.polygons.push_back(support::make_polygon(
          {support::at_pixel(x, y, 0.5, s[i], t[j]), support::at_pixel(x + 32, y, 0.5, s[i], t[j]),
           support::at_pixel(x + 32, y + 24, 0.5, s[i], t[j]), support::at_pixel(x, y + 24, 0.5, s[i], t[j])},
          support::polygon_attr(31), params, 0));
    }
  return frame;
}

TEST_F(Gpu3dDraw, ReplacementsOfAnySizeWrapAsTheDsTexture) {
  ram::MemoryBus bus = scene_bus(0, 0);
  std::vector<std::uint8_t> direct(8 * 8 * 2);
  for (std::uint32_t i = 0; i < 64; ++i) {
    const std::uint16_t colour = 0x8000 | support::rgb(i % 8 * 4, i / 8 * 4, 31 - i % 8 - i / 8);
    direct[2 * i] = static_cast<std::uint8_t>(colour);
    direct[2 * i + 1] = static_cast<std::uint8_t>(colour >> 8);
  }
  support::put_image(bus, 0x3000, direct);
  // Replacement texel (x, y) shows DS texel (shown(x), shown(y)), which is (floor((x + 0.5) / 1.5),
  // floor((y + 0.5) / 1.5)), each 5-bit channel widened to the nearest 8-bit value.
  texcache::Rgba8Image replacement{12, 12, std::vector<std::uint8_t>(12 * 12 * 4)};
  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 0; x < 12; ++x) {
      const std::uint32_t at = 2 * (shown(y) * 8 + shown(x));
      const std::uint32_t colour = direct[at] | direct[at + 1] << 8;
      std::uint8_t* px = &replacement.pixels[4 * (y * 12 + x)];
      for (std::uint32_t ch = 0; ch < 3; ++ch)
        px[ch] = static_cast<std::uint8_t>((((colour >> (5 * ch)) & 31) * 255 * 2 / 31 + 1) / 2);
      px[3] = 255;
    }
  const auto png = texcache::encode_png(replacement);
  ASSERT_FALSE(png.empty());
  support::TestFolder folder;
  const auto mods = folder.path() / "mods";
  std::filesystem::create_directories(mods / "textures");
  present::DisplayOptions enhanced;
  enhanced.enhanced_textures = true;
  const present::Draw3dRequest request{1, 1, enhanced, mods, std::nullopt, nullptr, {}};
  // A renderer of its own, so that its atlas holds only these replacements.
  auto opened = gpu3d::open(vk::DeviceOptions{.cpu_only = true, .validation = true});
  ASSERT_TRUE(opened) << opened.error();
  gpu3d::Gpu3d& renderer = **opened;
  const texcache::TextureSpaces spaces = texcache::texture_spaces(bus.vram);
  struct Rule {
    const char* name;
    std::uint32_t flags;
  };
  // Texel coordinates far out: scaled by 12 / 8 they reach 1,500,000,128, +-2,000,000,000, INT_MAX - 255,
  // INT_MIN + 256 and, past the i32 range, INT_MAX and INT_MIN themselves.
  const std::array<double, 8> far{-77.5,        1000000064,  1333333376,   -1333333376,
                                  1431655552,   -1431655552, 2147483648.0, -2147483648.0};
  for (const Rule& rule : {Rule{"repeat", 0x30000}, Rule{"repeat and flip", 0xF0000},
                           Rule{"s repeats, t mirrors", 0x10000 | 0x20000 | 0x80000}}) {
    const std::uint32_t params = support::tex_params(7, 0x3000, 0, 0, rule.flags);
    const auto key = texcache::texture_key_from_vram(spaces.image, spaces.palette, params, 0);
    ASSERT_TRUE(key);
    ASSERT_TRUE(util::write_file(mods / "textures" / fmt::format("{:016x}.png", *key), png).has_value());
    const gx::GeometryFrame frame = texel_grid(params, 0, -77, -45, support::polygon_attr(31));
    ASSERT_TRUE(renderer.draw_3d(bus, frame, request, 0).has_value());
    ASSERT_NE(gpu3d::entry_of(renderer.atlas(), key), 0u) << rule.name << ": the replacement is in the atlas";
    const auto replaced = renderer.read_3d(0);
    ASSERT_TRUE(replaced.has_value());
    present::Presenter p = present::new_presenter(1, false);
    const present::Scaled3d cpu = present::render_3d_scaled(p, bus, frame);
    const Difference d = compare(*replaced, cpu, 0);
    EXPECT_EQ(d.presence + d.colour, 0u) << rule.name;
    // Far out, each quad shows the replacement texel at the exact modulo of its coordinate: the software
    // path draws the DS texel that replacement texel stands for.
    const bool flip_s = (rule.flags & 0x40000) != 0, flip_t = (rule.flags & 0x80000) != 0;
    std::array<double, 8> s_in_range{}, t_in_range{};
    for (std::size_t i = 0; i < 8; ++i) {
      s_in_range[i] = shown(replacement_texel(far[i], flip_s)) + 0.5;
      t_in_range[i] = shown(replacement_texel(far[i], flip_t)) + 0.5;
    }
    ASSERT_TRUE(renderer.draw_3d(bus, constant_texel_grid(params, far, far), request, 0).has_value());
    const auto far_out = renderer.read_3d(0);
    ASSERT_TRUE(far_out.has_value());
    const present::Scaled3d in_range =
        present::render_3d_scaled(p, bus, constant_texel_grid(params, s_in_range, t_in_range));
    const Difference far_d = compare(*far_out, in_range, 0);
    EXPECT_EQ(far_d.presence + far_d.colour, 0u) << rule.name << ", coordinates far out";
  }
  EXPECT_EQ(renderer.device().validation_messages(), 0u);
}

// Alpha 0 draws nothing (no hole through what lies behind); the depth-equal test passes within 0.001
// of the stored depth on both sides.
TEST_F(Gpu3dDraw, AlphaZeroAndTwoSidedDepthEqual) {
  const ram::MemoryBus bus = scene_bus(0, 0);
  auto quad = [](double depth, std::uint32_t attr, double r) {
    return support::make_polygon({support::at_pixel(40, 40, depth, 0, 0, r, 0, 0),
                                  support::at_pixel(200, 40, depth, 0, 0, r, 0, 0),
                                  support::at_pixel(200, 150, depth, 0, 0, r, 0, 0),
                                  support::at_pixel(40, 150, depth, 0, 0, r, 0, 0)},
                                 attr);
  };
  struct Case {
    const char* what;
    double depth;
    std::uint32_t attr;
    std::uint32_t expected_red;  // at the middle
  };
  const std::uint32_t equal = support::polygon_attr(31, 2) | (1u << 14);
  for (const Case& c : {Case{"alpha 0 in front", 0.2, support::polygon_attr(0, 2), 10},
                        Case{"depth-equal slightly in front", 0.5 - 0.0004, equal, 25},
                        Case{"depth-equal slightly behind", 0.5 + 0.0004, equal, 25},
                        Case{"depth-equal too far in front", 0.5 - 0.003, equal, 10},
                        Case{"depth-equal too far behind", 0.5 + 0.003, equal, 10}}) {
    gx::GeometryFrame frame;
    frame.viewport = {0, 0, 255, 191};
    frame.polygons.push_back(quad(0.5, support::polygon_attr(31, 1), 10));
    frame.polygons.push_back(quad(c.depth, c.attr, 25));
    const std::vector<std::uint32_t> words = draw(bus, frame, 1, 1);
    ASSERT_EQ(words.size(), 256u * 192u);
    EXPECT_EQ(words[96 * 256 + 120] & 0x801F, 0x8000u | c.expected_red) << c.what;
    present::Presenter p = present::new_presenter(1, false);
    const present::Scaled3d cpu = present::render_3d_scaled(p, bus, frame);
    EXPECT_EQ(compare(words, cpu, 0).presence + compare(words, cpu, 0).colour, 0u) << c.what;
  }
}

TEST_F(Gpu3dDraw, EmptyFrameIsTheClearPlane) {
  for (const std::uint32_t clear : {0x00000000u, 0x1F1F7FFFu, 0x00050123u}) {
    const ram::MemoryBus bus = scene_bus(0, clear);
    const std::vector<std::uint32_t> words = draw(bus, gx::GeometryFrame{}, 1, 2);
    const std::uint32_t want = ((clear >> 16) & 31) ? 0x8000u | (clear & 0x7FFF) | 16u << 16 : 0u;
    EXPECT_EQ(std::count(words.begin(), words.end(), want), static_cast<std::ptrdiff_t>(words.size())) << clear;
  }
}

TEST_F(Gpu3dDraw, ScalesPastTheDeviceAreRefused) {
  const ram::MemoryBus bus = scene_bus(0, 0);
  present::Draw3dRequest request{17, 1, {}, std::nullopt, std::nullopt, nullptr, {}};
  EXPECT_EQ(gpu->draw_3d(bus, {}, request, 0).error(), "GPU 3D: no such scale");
  request.scale = 1;
  EXPECT_EQ(gpu->draw_3d(bus, {}, request, 2).error(), "GPU 3D: no such picture");
}

// A texture that does not fit the atlas is prepared once, not on every frame, and drawn from the DS
// texture memory; one that fits is drawn from its replacement.
TEST_F(Gpu3dDraw, AtlasPreparesEachTextureOnceAndRemembersWhatDidNotFit) {
  ram::MemoryBus bus = scene_bus(0, 0);
  const std::uint32_t wide = support::tex_params(3, 0x0000, 2, 2), tall = support::tex_params(7, 0x2000, 1, 1);
  const texcache::TextureSpaces spaces = texcache::texture_spaces(bus.vram);
  const auto wide_key = texcache::texture_key_from_vram(spaces.image, spaces.palette, wide, 0);
  const auto tall_key = texcache::texture_key_from_vram(spaces.image, spaces.palette, tall, 0);
  ASSERT_TRUE(wide_key && tall_key);
  // Replacements: 4096 x 8 of one colour, which fills the first row, then 8 x 4096, which cannot fit
  // below it.
  support::TestFolder folder;
  const auto mods = folder.path() / "mods";
  std::filesystem::create_directories(mods / "textures");
  auto write = [&](texcache::TextureKey key, std::uint32_t w, std::uint32_t h) {
    texcache::Rgba8Image image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i] = 255, image.pixels[i + 3] = 255;
    const auto png = texcache::encode_png(image);
    ASSERT_FALSE(png.empty());
    ASSERT_TRUE(util::write_file(mods / "textures" / fmt::format("{:016x}.png", key), png).has_value());
  };
  write(*wide_key, 4096, 8);
  write(*tall_key, 8, 4096);
  gx::GeometryFrame frame;
  frame.viewport = {0, 0, 255, 191};
  frame.polygons.push_back(support::make_polygon({support::at_pixel(0, 0, 0.5, 0, 0), support::at_pixel(100, 0, 0.5, 32, 0),
                                                  support::at_pixel(100, 90, 0.5, 32, 32), support::at_pixel(0, 90, 0.5, 0, 32)},
                                                 support::polygon_attr(31, 1), wide, 0));
  frame.polygons.push_back(support::make_polygon({support::at_pixel(120, 100, 0.5, 0, 0), support::at_pixel(220, 100, 0.5, 16, 0),
                                                  support::at_pixel(220, 190, 0.5, 16, 16), support::at_pixel(120, 190, 0.5, 0, 16)},
                                                 support::polygon_attr(31, 2), tall, 0));
  present::DisplayOptions enhanced;
  enhanced.enhanced_textures = true;
  present::Draw3dRequest request{1, 1, enhanced, mods, std::nullopt, nullptr, {}};
  const std::uint64_t before = gpu->textures_prepared();
  for (int pass = 0; pass < 3; ++pass) {
    std::optional<support::EnvVar> log;
    if (pass == 0) log.emplace("TD_TEX_LOG", "1");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(gpu->draw_3d(bus, frame, request, 0).has_value());
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gpu->textures_prepared() - before, 2u) << "pass " << pass;
    if (pass != 0) {
      EXPECT_EQ(printed, "") << "pass " << pass;
      continue;
    }
    const std::string wide_line = fmt::format("texture {:016x} (unnamed): -> 4096x8 in ", *wide_key);
    const std::string where = fmt::format(
        " ms; at 0x0 (slot 0), banks [TexImage(0x0), TexImage(0x1), TexImage(0x2), TexImage(0x3)], captured {:#x}\n",
        gpu->captured_banks());
    EXPECT_EQ(printed.find(wide_line), 0u) << printed;
    EXPECT_NE(printed.find(where), std::string::npos) << printed;
    EXPECT_NE(printed.find(fmt::format("texture {:016x} (unnamed): -> 8x4096 in ", *tall_key)), std::string::npos);
  }
  EXPECT_EQ(gpu3d::entry_of(gpu->atlas(), wide_key), 1u);
  EXPECT_TRUE(gpu->atlas().unplaceable.contains(*tall_key));
  const auto words = gpu->read_3d(0);
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ((*words)[45 * 256 + 50] & 0xFFFF, 0x8000u | 31u) << "the replacement is drawn";
  // The texture that did not fit shows the DS texture, as the software path draws it.
  present::Presenter p = present::new_presenter(1, false);
  const present::Scaled3d cpu = present::render_3d_scaled(p, bus, frame);
  EXPECT_EQ((*words)[150 * 256 + 170] & 0xFFFF, cpu.picture.pixels[150 * 256 + 170]);
  // Other filter strengths empty the atlas: both are prepared again.
  request.enhance.texture_sharpness = 0.5f;
  ASSERT_TRUE(gpu->draw_3d(bus, frame, request, 0).has_value());
  EXPECT_EQ(gpu->textures_prepared() - before, 4u);
  // Another texture in a bank a capture wrote is never enhanced.
  gpu->note_captured_bank(0);
  frame.polygons[0].texture_params = support::tex_params(3, 0x0800, 2, 2);
  ASSERT_TRUE(gpu->draw_3d(bus, frame, request, 0).has_value());
  EXPECT_EQ(gpu->textures_prepared() - before, 4u);
}

// A scene whose replacements fill the atlas keeps them: nothing is prepared after its first frame. A new
// texture that does not fit starts the atlas over once, and the frame's own textures are kept, moved to
// their new places; what does not fit even then waits for the next start-over.
TEST_F(Gpu3dDraw, FullAtlasPreparesEachTextureOnceAndKeepsTheFramesTextures) {
  // A renderer of its own: the shared one may carry captured banks and atlas entries of other tests.
  auto own = gpu3d::open(vk::DeviceOptions{.cpu_only = true, .validation = true});
  ASSERT_TRUE(own.has_value()) << own.error();
  gpu3d::Gpu3d* const gpu = own->get();
  ram::MemoryBus bus = support::texture_bus();
  const std::vector<std::uint32_t> params = support::put_distinct_textures(bus, 18, 0);
  const texcache::TextureSpaces spaces = texcache::texture_spaces(bus.vram);
  std::vector<texcache::TextureKey> keys;
  // 1024 x 1024 replacements, each of its own two colours, one for the upper half and one for the
  // lower: sixteen fill the atlas.
  support::TestFolder folder;
  const auto mods = folder.path() / "mods";
  std::filesystem::create_directories(mods / "textures");
  for (std::uint32_t i = 0; i < params.size(); ++i) {
    const auto key = texcache::texture_key_from_vram(spaces.image, spaces.palette, params[i], 0);
    ASSERT_TRUE(key.has_value());
    keys.push_back(*key);
    texcache::Rgba8Image image{1024, 1024, std::vector<std::uint8_t>(std::size_t{1024} * 1024 * 4)};
    const std::uint8_t colour[4] = {static_cast<std::uint8_t>((i & 3) * 80 + 15),
                                    static_cast<std::uint8_t>((i >> 2 & 3) * 80 + 15),
                                    static_cast<std::uint8_t>(i < 16 ? 40 : 230), 255};
    for (std::size_t p = 0; p < image.pixels.size(); ++p) image.pixels[p] = colour[p % 4];
    for (std::size_t p = image.pixels.size() / 2 + 2; p < image.pixels.size(); p += 4) image.pixels[p] = 130;
    const auto png = texcache::encode_png(image);
    ASSERT_TRUE(util::write_file(mods / "textures" / fmt::format("{:016x}.png", *key), png).has_value());
  }
  present::DisplayOptions enhanced;
  enhanced.enhanced_textures = true;
  const present::Draw3dRequest request{1, 1, enhanced, mods, std::nullopt, nullptr, {}};
  // Draws the textures `which` in a grid; gives each one's colours in the upper and the lower half of
  // its quad (upper | lower << 16), checked to differ where it is in the atlas.
  auto draw_grid = [&](const std::vector<std::uint32_t>& which) {
    std::vector<std::uint32_t> grid_params;
    for (const std::uint32_t i : which) grid_params.push_back(params[i]);
    const auto count = static_cast<std::uint32_t>(which.size());
    const std::uint32_t columns = count > 9 ? 4 : 3, rows = (count + columns - 1) / columns;
    EXPECT_TRUE(gpu->draw_3d(bus, support::texture_grid(grid_params, columns), request, 0).has_value());
    const auto words = gpu->read_3d(0);
    std::map<std::uint32_t, std::uint32_t> colours;
    if (!words) return colours;
    for (std::uint32_t n = 0; n < which.size(); ++n) {
      const std::uint32_t x = (n % columns) * 256 / columns, y = (n / columns) * 192 / rows;
      const std::uint32_t w = 256 / columns, h = 192 / rows;
      const std::uint32_t upper = (*words)[(y + h / 4) * 256 + x + w / 2] & 0xFFFF;
      const std::uint32_t lower = (*words)[(y + 3 * h / 4) * 256 + x + w / 2] & 0xFFFF;
      if (gpu3d::entry_of(gpu->atlas(), keys[which[n]]) != 0) EXPECT_NE(upper, lower) << "texture " << which[n];
      colours[which[n]] = upper | lower << 16;
    }
    return colours;
  };
  std::vector<std::uint32_t> scene(16), half;
  for (std::uint32_t i = 0; i < 16; ++i) scene[i] = i;
  for (std::uint32_t i = 0; i < 16; i += 2) half.push_back(i);
  half.push_back(16);
  const std::uint64_t before = gpu->textures_prepared();

  const std::map<std::uint32_t, std::uint32_t> first = draw_grid(scene);
  EXPECT_EQ(gpu->textures_prepared() - before, 16u);
  EXPECT_EQ(gpu->atlas().entries.size(), 17u);
  std::set<std::uint32_t> distinct;
  for (const auto& [i, colour] : first) distinct.insert(colour);
  EXPECT_EQ(distinct.size(), 16u) << "each texture shows its own replacement";
  for (int frame = 0; frame < 2; ++frame) {
    EXPECT_EQ(draw_grid(scene), first);
    EXPECT_EQ(gpu->textures_prepared() - before, 16u) << "the steady scene prepares nothing";
  }

  // Half the scene and a 17th: the atlas starts over with the eight kept, which now lie elsewhere.
  const std::map<std::uint32_t, std::uint32_t> second = draw_grid(half);
  EXPECT_EQ(gpu->textures_prepared() - before, 17u);
  EXPECT_EQ(gpu->atlas().entries.size(), 10u);
  for (std::uint32_t i = 0; i < 16; i += 2) {
    EXPECT_EQ(second.at(i), first.at(i)) << "texture " << i << " moved with its texels";
    EXPECT_NE(gpu3d::entry_of(gpu->atlas(), keys[i]), 0u);
  }
  EXPECT_EQ(draw_grid(half), second);
  EXPECT_EQ(gpu->textures_prepared() - before, 17u);
  // One more fits beside the 17th: the 17th's rows go up again with it and keep their texels.
  std::vector<std::uint32_t> more = half;
  more.push_back(1);
  const std::map<std::uint32_t, std::uint32_t> beside = draw_grid(more);
  EXPECT_EQ(gpu->textures_prepared() - before, 18u);
  EXPECT_EQ(gpu->atlas().entries.size(), 11u);
  EXPECT_EQ(beside.at(16), second.at(16));
  EXPECT_EQ(beside.at(1), first.at(1));

  // The whole scene, the 17th and an 18th: eight new ones, six fit behind the ten kept, the seventh
  // starts over once; the ten kept come first, so two of the new wait.
  std::vector<std::uint32_t> all = scene;
  all.insert(all.end(), {16, 17});
  const std::map<std::uint32_t, std::uint32_t> third = draw_grid(all);
  EXPECT_EQ(gpu->textures_prepared() - before, 26u);
  std::uint32_t waiting = 0;
  for (std::uint32_t i = 0; i < 18; ++i) {
    const bool placed = gpu3d::entry_of(gpu->atlas(), keys[i]) != 0;
    EXPECT_NE(placed, gpu->atlas().unplaceable.contains(keys[i])) << "texture " << i;
    if (!placed) ++waiting;
    if (placed && i < 16) EXPECT_EQ(third.at(i), first.at(i)) << "texture " << i;
    if (i % 2 == 0 || i == 1) EXPECT_TRUE(placed) << "kept texture " << i;
  }
  EXPECT_EQ(waiting, 2u);
  EXPECT_EQ(third.at(16), second.at(16));
  // Those that wait are not prepared again while the scene stays.
  EXPECT_EQ(draw_grid(all), third);
  EXPECT_EQ(gpu->textures_prepared() - before, 26u);
  EXPECT_EQ(gpu->device().validation_messages(), 0u);
}

}  // namespace
