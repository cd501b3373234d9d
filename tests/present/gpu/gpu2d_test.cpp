// The GPU 2D compositor against the CPU composition: the same scenes give the same bytes at every scale,
// with and without a 3D layer, with captures standing in for VRAM, and captures into a slot give the
// CPU's capture at the scale. Also the slot sizes under device limits and the sprite pool's uploads.
#include "present/gpu/gpu2d.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "present/gpu/gpu_fixture.h"
#include "support/ppu_scene.h"

namespace {

using support::PpuScene;
using support::rgb;

struct Injected3d {
  support::Layer3d layer;
  bool coverage = true;
};

// The two screens of the CPU at scale s and of the GPU, which must agree byte for byte.
void expect_same_screens(gpu3d::Gpu3d& gpu, const ram::MemoryBus& bus, std::uint64_t s, const Injected3d* layer_3d,
                         const std::vector<const ppu::CaptureRecord*>& captures, const gpu2d::SlotWidths& widths,
                         const std::string& what) {
  ppu::RenderScale scale{captures, s, nullptr, nullptr};
  if (layer_3d) {
    scale.layer_3d = &layer_3d->layer.picture;
    if (layer_3d->coverage) scale.coverage = &layer_3d->layer.coverage;
    ASSERT_TRUE(gpu.set_3d(s, 0, layer_3d->layer.picture, scale.coverage).has_value());
  }
  const ppu::Rgba8Picture cpu_a = ppu::render_picture_scaled(bus, 0, scale);
  const ppu::Rgba8Picture cpu_b = ppu::render_picture_scaled(bus, 1, scale);
  const auto la = ppu::build_layer_descriptors(bus, 0, captures, false, {}, {});
  const auto lb = ppu::build_layer_descriptors(bus, 1, captures, false, {}, {});
  const auto out = gpu.compose_engines(s, la, lb, layer_3d != nullptr, 0, widths);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_TRUE(out->first == cpu_a) << what << " engine A at scale " << s;
  EXPECT_TRUE(out->second == cpu_b) << what << " engine B at scale " << s;
}

// Engine A: BG3 a direct-colour bitmap from bank B over BG1 from bank A; a 128 x 128 capture of bank B
// whose picture at the scale differs from the native one.
struct CapturedScene : PpuScene {
  ppu::CaptureRecord record;
  explicit CapturedScene(std::uint64_t s) {
    map_bank(0, 0x01);
    map_bank(1, 0x09);
    hide_all_sprites(0);
    bg_colour(0, 1, rgb(0, 0, 16));
    bgcnt(0, 1, static_cast<std::uint16_t>(1 | (1 << 2)));
    fill_tile4(0x6004000, 1);
    bgcnt(0, 3, static_cast<std::uint16_t>(0x4000 | 0x84 | (8 << 8)));
    affine(0, 3, 256, 0, 0, 256, 0, 0);
    dispcnt(0, 0x10000 | 5 | 0x800 | 0x200);
    dispcnt(1, 0);  // engine B off: a white screen
    record.bank = 1;
    record.width = 128;
    record.slot = 1;
    const std::uint64_t w = 128 * s;
    for (std::uint64_t y = 0; y < w; ++y)
      for (std::uint64_t x = 0; x < w; ++x)
        record.pixels.push_back(static_cast<std::uint16_t>(0x8000 | rgb(x % 32, y % 32, (x + y) % 32)));
    for (std::uint32_t y = 0; y < 128; ++y)
      for (std::uint32_t x = 0; x < 128; ++x) {
        const std::uint32_t offset = 2 * (y * 128 + x);
        record.writes.emplace_back(offset, 0x8000 | rgb(20, 0, 0));
        bank_write16(1, offset, 0x8000 | rgb(20, 0, 0));
      }
  }
};

class Gpu2dCompose : public gputest::GpuTest {};

TEST_F(Gpu2dCompose, ScenesEqualTheCpuAtEveryScale) {
  struct Scene {
    std::string name;
    std::function<void(PpuScene&)> build;
    bool with_3d;
    bool coverage;
  };
  const std::vector<Scene> scenes = {
      {"busy scene without 3D",
       [](PpuScene& p) {
         support::build_busy_scene(p, 0, false);
         support::build_busy_scene(p, 1, false);
       },
       false, false},
      {"busy scene with a 3D layer and coverage",
       [](PpuScene& p) {
         support::build_busy_scene(p, 0, true);
         support::build_busy_scene(p, 1, false);
       },
       true, true},
      {"3D layer behind BG0's priority, no coverage, brightened and darkened",
       [](PpuScene& p) {
         support::build_busy_scene(p, 0, true);
         support::build_busy_scene(p, 1, false);
         p.bgcnt(0, 0, 2);
         p.master_bright(0, 0x4007);
         p.master_bright(1, 0x8010);
       },
       true, false},
      {"brightness and darkening effects, factor 0 brightness",
       [](PpuScene& p) {
         support::build_busy_scene(p, 0, true);
         support::build_busy_scene(p, 1, false);
         p.blend(0, 0x00BF, 0, 9);
         p.blend(1, 0x00FF, 0, 16);
         p.master_bright(0, 0x4000);
       },
       true, true},
      {"showcase scene: bitmaps, affine planes, sprites of every kind",
       [](PpuScene& p) { support::build_showcase_scene(p); }, true, true},
      {"forced blank and display off",
       [](PpuScene& p) {
         support::build_busy_scene(p, 0, true);
         support::build_busy_scene(p, 1, false);
         p.dispcnt(0, 0x10000 | 0x80 | 0x1F00);
         p.dispcnt(1, 0);
       },
       true, true},
  };
  for (std::uint64_t s = 1; s <= 4; ++s)
    for (const Scene& scene : scenes) {
      PpuScene p;
      scene.build(p);
      std::optional<Injected3d> layer;
      if (scene.with_3d) layer = Injected3d{support::synthetic_3d(static_cast<std::uint32_t>(s), false), scene.coverage};
      expect_same_screens(*gpu, p.bus(), s, layer ? &*layer : nullptr, {}, {}, scene.name);
    }
}

TEST_F(Gpu2dCompose, CapturesStandInForVramFromTheirSlot) {
  for (std::uint64_t s = 1; s <= 4; s += 1) {
    CapturedScene scene(s);
    gpu2d::SlotWidths widths{};
    widths[1] = 128;
    const std::vector<std::uint32_t> words(scene.record.pixels.begin(), scene.record.pixels.end());
    ASSERT_TRUE(gpu->upload_slot(s, 1, words).has_value());
    expect_same_screens(*gpu, scene.bus(), s, nullptr, {&scene.record}, widths, "captured bitmap");
    scene.dispcnt(0, 0x20000 | (1 << 18));  // VRAM display of bank B
    expect_same_screens(*gpu, scene.bus(), s, nullptr, {&scene.record}, widths, "VRAM display");
    expect_same_screens(*gpu, scene.bus(), s, nullptr, {}, widths, "VRAM display without a capture");
  }
}

TEST_F(Gpu2dCompose, CaptureIntoASlotEqualsTheCpuCapture) {
  struct Case {
    std::uint32_t dispcapcnt;
    std::uint32_t slot;
  };
  // Enable, write block, size (bits 20-21) and source A: graphics (bit 24 clear) or the 3D layer alone.
  const Case cases[] = {{0x80000000u | (3u << 20), 0},
                        {0x80000000u | (1u << 16) | (3u << 20) | (1u << 24), 1},
                        {0x80000000u | (2u << 16) | (0u << 20), 2},
                        {0x80000000u | (3u << 16) | (1u << 20) | (1u << 24), 3},
                        {0x80000000u | (2u << 20), 4}};
  for (std::uint64_t s = 1; s <= 4; ++s) {
    PpuScene p;
    support::build_busy_scene(p, 0, true);
    const support::Layer3d layer = support::synthetic_3d(static_cast<std::uint32_t>(s), false);
    ASSERT_TRUE(gpu->set_3d(s, 1, layer.picture, &layer.coverage).has_value());
    const ppu::RenderScale scale{{}, s, &layer.picture, &layer.coverage};
    const auto la = ppu::build_layer_descriptors(p.bus(), 0, {}, true, {}, {});
    for (const Case& c : cases) {
      const std::vector<std::uint16_t> cpu = ppu::compute_capture_scaled(p.bus(), c.dispcapcnt, scale);
      const auto made = gpu->capture_to_slot(s, la, c.dispcapcnt, true, 1, c.slot, {});
      ASSERT_TRUE(made.has_value()) << made.error();
      EXPECT_TRUE(*made);
      const auto words = gpu2d::read_slot(gpu->compositor(), c.slot, cpu.size());
      ASSERT_TRUE(words.has_value()) << words.error();
      EXPECT_TRUE(std::equal(cpu.begin(), cpu.end(), words->begin(), words->end()))
          << "DISPCAPCNT " << std::hex << c.dispcapcnt << " at scale " << s;
    }
    // A capture that takes source B is the CPU's: nothing is written.
    const auto before = gpu2d::read_slot(gpu->compositor(), 2, 0x10000);
    const auto made = gpu->capture_to_slot(s, la, 0x80000000u | (2u << 16) | (3u << 20) | (2u << 29), true, 1, 2, {});
    ASSERT_TRUE(made.has_value());
    EXPECT_FALSE(*made);
    EXPECT_EQ(gpu2d::read_slot(gpu->compositor(), 2, 0x10000), before);
  }
}

// Engine A: one 8 x 8 sprite (OAM index 3, flipped both ways) over the backdrop and nothing else.
struct SpriteScene : PpuScene {
  SpriteScene() {
    map_bank(1, 0x02);  // bank B: engine A's OBJ
    hide_all_sprites(0);
    bg_colour(0, 0, rgb(3, 9, 27));
    obj_colour(0, 1, rgb(31, 31, 31));
    fill_tile4(obj_vram(0), 1);
    support::SpriteFields f;
    f.x = 16;
    f.y = 24;
    f.hflip = true;
    f.vflip = true;
    sprite(0, 3, f);
    dispcnt(0, 0x10000 | 0x1000 | 0x10);
    dispcnt(1, 0);
  }
};

// The replacement picture of the sprite at scale s: texel (tx, ty) sub-pixel (fx, fy) opaque with a colour
// of its own, except a transparent diagonal.
std::vector<std::uint32_t> replacement(std::uint64_t s) {
  const std::uint64_t w = 8 * s;
  std::vector<std::uint32_t> words(w * w);
  for (std::uint64_t y = 0; y < w; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      words[y * w + x] = x == y ? 0 : 0x8000 | rgb(x % 32, y % 32, 7);
  return words;
}

// Where the replacement shows: output pixel (X, Y) of the sprite's 8 s x 8 s block, both flips undone.
std::uint16_t expected_sprite_pixel(std::uint64_t s, std::uint64_t X, std::uint64_t Y) {
  const std::uint64_t w = 8 * s;
  const std::uint64_t x = w - 1 - X, y = w - 1 - Y;  // texel 7 - tx, sub-pixel s - 1 - sx: the mirror
  const std::uint32_t word = replacement(s)[y * w + x];
  return (word & 0x8000) ? static_cast<std::uint16_t>(word & 0x7FFF) : rgb(3, 9, 27);
}

void expect_replaced_sprite(gpu2d::Gpu2d& g, std::uint64_t s) {
  SpriteScene scene;
  std::vector<std::uint8_t> flags(4, 0);
  flags[3] = 1;
  const auto la = ppu::build_layer_descriptors(scene.bus(), 0, {}, false, {}, flags);
  const auto lb = ppu::build_layer_descriptors(scene.bus(), 1, {}, false, {}, flags);
  const auto out = gpu2d::compose_engines(g, s, la, lb, false, 0, {});
  ASSERT_TRUE(out.has_value()) << out.error();
  for (std::uint64_t Y = 0; Y < 8 * s; ++Y)
    for (std::uint64_t X = 0; X < 8 * s; ++X)
      ASSERT_EQ(support::rgb555_at(out->first, static_cast<std::uint32_t>(16 * s + X),
                                   static_cast<std::uint32_t>(24 * s + Y)),
                expected_sprite_pixel(s, X, Y))
          << "scale " << s << " at " << X << ", " << Y;
  EXPECT_EQ(support::rgb555_at(out->first, 0, 0), rgb(3, 9, 27));
}

TEST_F(Gpu2dCompose, SpriteUploadsLandInThePoolOfTheirScale) {
  gpu2d::Gpu2d g;
  g.device = &gpu->device();
  // The very first operation is an upload at scale 1: it builds the compositor for it.
  ASSERT_TRUE(gpu2d::upload_sprites(g, 1, 0, 3, 8, replacement(1)).has_value());
  expect_replaced_sprite(g, 1);
  // After the compositor moved to scale 2, an upload at scale 1 goes to a scale-1 pool again.
  const auto at_two = gpu2d::compose_engines(g, 2, {}, {}, false, 0, {});
  ASSERT_TRUE(at_two.has_value());
  ASSERT_TRUE(gpu2d::upload_sprites(g, 1, 0, 3, 8, replacement(1)).has_value());
  expect_replaced_sprite(g, 1);
  for (std::uint64_t s : {2u, 3u}) {
    ASSERT_TRUE(gpu2d::upload_sprites(g, s, 0, 3, 8, replacement(s)).has_value());
    expect_replaced_sprite(g, s);
  }
  // Larger than its region: refused, nothing written past it.
  EXPECT_FALSE(gpu2d::upload_sprites(g, 1, 0, 3, 8, std::vector<std::uint32_t>(4097, 0x8000)).has_value());
  EXPECT_FALSE(gpu2d::upload_slot(g, 1, 0, std::vector<std::uint32_t>(0x10001, 0x8000)).has_value());
  EXPECT_FALSE(gpu2d::upload_slot(g, 1, 13, std::vector<std::uint32_t>(1, 0)).has_value());
}

TEST_F(Gpu2dCompose, StaleSourcesReadZerosNeverOutsideThePools) {
  // Fresh pools read as zero, and a source word far past the end of the pool reads zero as well.
  gpu2d::Gpu2d g;
  g.device = &gpu->device();
  ppu::EngineLayers layers;
  layers.show = 1;
  layers.backdrop = rgb(1, 2, 3);
  layers.descriptors.assign(ppu::kPixels, ppu::LayerDescriptor{});
  const std::uint32_t colour = 0x80000000u | rgb(31, 0, 0);  // BG0, priority 0
  for (ppu::LayerDescriptor& d : layers.descriptors) d = {colour, 0, 0x80000000u | 12u << 27 | 511u << 9 | 511u, 0};
  layers.descriptors[1][2] = 0x80000000u | 7u << 27;  // plane slot never written
  layers.descriptors[2][2] = 0x80000000u | 14u << 27;  // no such slot: the candidate's own colour
  gpu2d::SlotWidths widths{};
  widths.fill(0xFFFF);
  const auto out = gpu2d::compose_engines(g, 4, layers, layers, false, 0, widths);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(support::rgb555_at(out->first, 0, 0), 0);
  EXPECT_EQ(support::rgb555_at(out->first, 4, 0), 0);
  EXPECT_EQ(support::rgb555_at(out->first, 8, 0), rgb(31, 0, 0));
}

TEST(Gpu2dPlan, SlotSizeFollowsTheDeviceLimits) {
  vk::Limits big{1ull << 32, 1ull << 32, {65535, 65535, 65535}};
  vk::Limits lavapipe{1ull << 31, 1ull << 27, {65535, 65535, 65535}};  // 128 MiB storage bindings
  struct Case {
    std::uint64_t scale;
    const vk::Limits* limits;
    std::uint64_t slot_size;  // 0: does not fit
  };
  vk::Limits tiny{1ull << 20, 1ull << 20, {65535, 65535, 65535}};
  vk::Limits few_groups{1ull << 32, 1ull << 32, {64, 48, 1}};
  for (const Case& c : {Case{1, &big, 0x40000}, Case{4, &big, 0x40000}, Case{1, &lavapipe, 0x40000},
                        Case{3, &lavapipe, 0x40000}, Case{4, &lavapipe, 0x10000}, Case{1, &tiny, 0},
                        Case{2, &few_groups, 0x40000}, Case{3, &few_groups, 0}}) {
    const auto plan = gpu2d::plan(c.scale, *c.limits);
    if (c.slot_size == 0) {
      EXPECT_FALSE(plan.has_value()) << "scale " << c.scale;
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_EQ(plan->slot_size, c.slot_size) << "scale " << c.scale;
    EXPECT_EQ(plan->pool, c.scale * c.scale * (0x50000 + 8 * c.slot_size) * 4);
    EXPECT_EQ(plan->sprites, c.scale * c.scale * 0x100000 * 4);
  }
  // Slot offsets: captures 0x10000 s^2 apart, planes after 0x50000 s^2 at the slot size.
  EXPECT_EQ(gpu2d::slot_off(2, 0x10000, 4), 4u * 4 * 0x10000);
  EXPECT_EQ(gpu2d::slot_off(2, 0x10000, 5), 4u * 0x50000);
  EXPECT_EQ(gpu2d::slot_off(2, 0x40000, 12), 4u * (0x50000 + 7 * 0x40000));
}

TEST_F(Gpu2dCompose, LavapipeTakesTheSmallSlotAtScaleFour) {
  const vk::Limits& limits = gpu->device().limits();
  const auto four = gpu2d::plan(4, limits);
  ASSERT_TRUE(four.has_value());
  const bool small = std::min(limits.max_buffer, limits.max_storage_binding) < 16ull * 0x250000 * 4;
  EXPECT_EQ(four->slot_size, small ? 0x10000u : 0x40000u);
  // lavapipe binds at most 128 MiB of storage: the large slots fit up to scale 3 only.
  if (gpu->device().is_cpu() && limits.max_storage_binding == 128ull << 20) {
    EXPECT_EQ(four->slot_size, 0x10000u);
    EXPECT_EQ(gpu2d::plan(3, limits)->slot_size, 0x40000u);
  }
  ASSERT_TRUE(gpu2d::ensure_pipeline(gpu->compositor(), 4).has_value());
  EXPECT_EQ(gpu->compositor().compositor->sizes.slot_size, four->slot_size);
}

}  // namespace
