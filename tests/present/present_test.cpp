/*
 * Checks the presenter's CPU side: colour conversion to 15-bit and pool words, what configuration
 * calls set and which caches they empty, when the native path is chosen, and frame rendering with
 * its kept 3D layer. It also covers anti-aliased coverage, VRAM patches, display capture records
 * and the midpoint frames behind smooth motion. The PresentFrame fixture puts the showcase scene
 * and a busy 3D frame with swap count 1 on the bus. Several tests call ppu and raster3d functions
 * directly and use their output as the reference for what the presenter must produce. State
 * carried between calls lives in the Presenter's fields (cache_3d, capture_cache, smooth_frames,
 * smooth_capture, vram_patch, slot_widths), which the tests inspect after each call.
 */
#include "present/present.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "support/ppu_scene.h"
#include "support/raster_scene.h"
#include "support/test_folder.h"
#include "video/raster3d/raster3d.h"

namespace {

// Used both as a colour channel and as alpha, to see what the conversions make of a value that
// compares false with everything.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(PresentColour, Rgb555AndPoolWords) {
  struct Case {
    raster3d::Rgba in;
    std::uint16_t rgb555;
    std::uint32_t pool;
  };
  // Worked values: 0.5 * 31 = 15.5 gives 16, 0.2 * 31 = 6.2 gives 6, 2.0 clamps to 31, and -3.0
  // and NaN give 0. to_rgb555 yields 0 whenever alpha is 0, negative or NaN, and sets bit 15
  // otherwise, even for 1e-9. to_pool_words keeps the colour with bit 15 set in every case shown.
  for (const Case& c : {Case{{1.0f, 0.5f, 0.0f, 1.0f}, 0x821F, 0x821F}, Case{{1.0f, 1.0f, 1.0f, 0.0f}, 0, 0xFFFF},
                        Case{{0.2f, 0.2f, 0.2f, -1.0f}, 0, 0x8000 | 6 | 6 << 5 | 6 << 10},
                        Case{{2.0f, -3.0f, kNaN, 0.25f}, 0x801F, 0x801F}, Case{{0.5f, 0.5f, 0.5f, kNaN}, 0, 0xC210},
                        Case{{0.0f, 1.0f / 31, 30.0f / 31, 1e-9f}, 0x8000 | 1 << 5 | 30 << 10, 0x8000 | 1 << 5 | 30 << 10}}) {
    const std::vector<raster3d::Rgba> pixel{c.in};
    EXPECT_EQ(present::to_rgb555(pixel), std::vector<std::uint16_t>{c.rgb555});
    EXPECT_EQ(present::to_pool_words(pixel), std::vector<std::uint32_t>{c.pool});
  }
}

TEST(PresentConfig, NewReconfigureAndTheMissingGpu) {
  // A scale of 0 is raised to 1.
  EXPECT_EQ(present::new_presenter(0, false).scale, 1u);
  present::Presenter p = present::new_presenter(3, true);
  support::TestFolder folder;
  // The dump folder is created together with its missing parent.
  present::set_folders(p, folder.path() / "mods", folder.path() / "dumps" / "deep");
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "dumps" / "deep"));
  present::set_enhancement(p, {2.0f, 0.25f, 1.5f, 0.0f});
  p.cache_3d = {7, present::Scaled3d{}};
  p.capture_cache[1] = {};
  p.smooth_frames[5] = {};
  p.slot_widths[2] = 256;

  present::DisplayOptions options;
  options.texture_filtering = true;
  // Scale 0 again becomes 1. Smooth motion comes from new_presenter and is kept, and the folders
  // and enhancement survive. The options and the anti-aliasing flag are taken from the arguments,
  // and all four caches are emptied.
  present::reconfigure(p, 0, options, true);
  EXPECT_EQ(p.scale, 1u);
  EXPECT_TRUE(p.smooth_motion);
  EXPECT_EQ(p.options, options);
  EXPECT_TRUE(p.anti_aliasing);
  EXPECT_EQ(p.mods_folder, folder.path() / "mods");
  EXPECT_EQ(p.enhance.texture_sharpness, 2.0f);
  EXPECT_EQ(p.enhance.background_denoise, 0.0f);
  EXPECT_FALSE(p.cache_3d.layer);
  EXPECT_TRUE(p.capture_cache.empty());
  EXPECT_TRUE(p.smooth_frames.empty());
  EXPECT_EQ(p.slot_widths[2], 0u);

  p.cache_3d = {7, present::Scaled3d{}};
  p.capture_cache[1] = {};
  p.smooth_capture = ppu::CaptureRecord{};
  p.smooth_frames[5] = {};
  // No factory is installed in this test, so enabling finds no GPU. It still empties the path
  // caches and smooth_capture while leaving smooth_frames.
  EXPECT_EQ(present::enable_gpu(p, true), std::nullopt);
  EXPECT_FALSE(p.cache_3d.layer);
  EXPECT_TRUE(p.capture_cache.empty());
  EXPECT_FALSE(p.smooth_capture);
  EXPECT_EQ(p.smooth_frames.size(), 1u);  // kept: it belongs to no path
}

TEST(PresentConfig, IndexesAreReplacedWholeAndSurviveReconfiguring) {
  present::Presenter p = present::new_presenter(2, false);
  EXPECT_TRUE(p.texture_index->empty());
  EXPECT_TRUE(p.plane_index->empty());
  present::set_texture_index(p, {{0xab, "chr/face/d"}});
  present::set_plane_index(p, {{0x1f, {{2, "bg/2"}}}});
  // A frame step that began with the old index keeps it unchanged.
  const auto held = p.texture_index;
  present::reconfigure(p, 3, {}, false);
  EXPECT_EQ(p.texture_index, held);
  EXPECT_EQ(*p.plane_index, (assetindex::PlaneIndex{{0x1f, {{2, "bg/2"}}}}));
  present::set_texture_index(p, {{0xcd, "other"}});
  EXPECT_EQ(*held, (assetindex::TextureIndex{{0xab, "chr/face/d"}}));
  EXPECT_EQ(*p.texture_index, (assetindex::TextureIndex{{0xcd, "other"}}));
}

// Any scale above 1, anti-aliasing or display option leaves the native path. Smooth motion alone
// does not.
TEST(PresentConfig, NativePathOnlyForWhatTheEnginesDraw) {
  struct Case {
    const char* what;
    std::function<void(present::Presenter&)> change;
    bool native;
  };
  const std::vector<Case> cases{
      {"defaults", [](auto&) {}, true},
      {"scale 2", [](auto& p) { p.scale = 2; }, false},
      {"anti-aliasing", [](auto& p) { p.anti_aliasing = true; }, false},
      {"texture filtering", [](auto& p) { p.options.texture_filtering = true; }, false},
      {"smooth toon", [](auto& p) { p.options.smooth_toon = true; }, false},
      {"enhanced textures", [](auto& p) { p.options.enhanced_textures = true; }, false},
      {"outline 2", [](auto& p) { p.options.outline_thickness = 2; }, false},
      {"smooth motion", [](auto& p) { p.smooth_motion = true; }, true},
  };
  for (const Case& c : cases) {
    present::Presenter p = present::new_presenter(1, false);
    c.change(p);
    EXPECT_EQ(present::native_path(p), c.native) << c.what;
  }
}

// The showcase scene with a 3D frame, as a frame's display copy.
class PresentFrame : public testing::Test {
 protected:
  void SetUp() override {
    support::build_showcase_scene(scene);
    memory().geometry.frame = support::busy_frame(60, 1.5, 7);
    memory().geometry.swap_count = 1;
    // With bit 15 set, engine A's picture comes first in render_frame's pair.
    powcnt(0x8000);
  }
  ram::MemoryBus& memory() { return scene.bus(); }
  void powcnt(std::uint16_t v) { ram::write16(memory(), 0x04000304, v); }
  // The reference pictures: engine A drawn over the natively rendered 3D layer, and engine B with
  // no 3D.
  std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture> engines() {
    const ppu::Rgb555Picture layer = raster3d::render_native_picture(memory());
    return {ppu::render_picture(memory(), 0, &layer), ppu::render_picture(memory(), 1, nullptr)};
  }
  support::PpuScene scene;
};

TEST_F(PresentFrame, NativePathAndScreenOrder) {
  const auto [a, b] = engines();
  ASSERT_NE(a, b);
  present::Presenter p = present::new_presenter(1, false);
  EXPECT_EQ(present::render_frame(p, memory()), std::pair(a, b));
  powcnt(0);
  EXPECT_EQ(present::render_frame(p, memory()), std::pair(b, a));
}

TEST_F(PresentFrame, ScaledPathAtScaleOneDrawsWhatTheNativePathDraws) {
  present::Presenter p = present::new_presenter(1, false);
  const auto native = present::render_frame(p, memory());
  present::DisplayOptions options;
  options.enhanced_textures = true;  // leaves the native path; nothing on the CPU enhances
  present::reconfigure(p, 1, options, false);
  ASSERT_FALSE(present::native_path(p));
  const auto scaled = present::render_frame(p, memory());
  // The scaled path at scale 1 must give 256-wide pictures equal to the native pair pixel for
  // pixel.
  EXPECT_EQ(scaled.first.width, 256u);
  EXPECT_EQ(scaled, native);
}

TEST_F(PresentFrame, ScaledPathDrawsTheThreeDOncePerFrame) {
  present::Presenter p = present::new_presenter(3, false);
  const auto first = present::render_frame(p, memory());
  // Scale 3 gives 256 * 3 = 768 by 192 * 3 = 576.
  EXPECT_EQ(first.first.width, 768u);
  EXPECT_EQ(first.second.height, 576u);
  ASSERT_TRUE(p.cache_3d.layer);
  EXPECT_EQ(p.cache_3d.swap_count, 1u);
  // A redraw of the same frame uses the kept 3D: spoil it and the picture shows it.
  for (auto& px : p.cache_3d.layer->picture.pixels) px = 0x801F;
  const auto second = present::render_frame(p, memory());
  // Only engine A changes, because only engine A shows the 3D layer. That proves the cached layer
  // was reused rather than redrawn.
  EXPECT_NE(second.first, first.first);
  EXPECT_EQ(second.second, first.second);
  // A new frame of 3D draws it again.
  memory().geometry.swap_count = 2;
  // The geometry itself is unchanged, so the fresh draw reproduces the first pictures exactly.
  EXPECT_EQ(present::render_frame(p, memory()), first);
  EXPECT_EQ(p.cache_3d.swap_count, 2u);
}

// A worked example: a red rectangle whose left edge runs a quarter into native pixel 10. Drawn at twice
// the scale of 2, each output pixel is two by two samples: output column 20 holds native 10.00-10.50,
// of which the rectangle covers the right half.
TEST_F(PresentFrame, AntiAliasingDrawsAtTwiceTheScaleAndKeepsCoverage) {
  // The cases below work this through. The left edge at native 10.25 falls at output x 20.5, so
  // column 20 is half covered (8 of 16) and column 21 fully. The right edge at native 100 is
  // output 200, so column 199 is full and column 200 empty. The top and bottom edges at native 10
  // and 100 land on whole output rows 20 and 200.
  present::Presenter p = present::new_presenter(2, false);
  present::reconfigure(p, 2, {}, true);
  const auto bus = support::texture_bus();  // clear colour 0: nothing but the rectangle is drawn
  const gx::Rgb red{31, 0, 0};
  const gx::GeometryFrame frame{{support::make_polygon({support::at_pixel(10.25, 10, 0.5, 0, 0, red.r, red.g, red.b),
                                                        support::at_pixel(100, 10, 0.5, 0, 0, red.r, red.g, red.b),
                                                        support::at_pixel(100, 100, 0.5, 0, 0, red.r, red.g, red.b),
                                                        support::at_pixel(10.25, 100, 0.5, 0, 0, red.r, red.g, red.b)},
                                                       support::polygon_attr(31))},
                                {0, 0, 255, 191},
                                1};
  // The output is 256 * 2 by 192 * 2, and coverage holds one byte per output pixel, with 16
  // meaning fully covered.
  const present::Scaled3d layer = present::render_3d_scaled(p, bus, frame);
  ASSERT_EQ(layer.picture.width, 512u);
  ASSERT_EQ(layer.picture.height, 384u);
  ASSERT_TRUE(layer.coverage);
  ASSERT_EQ(layer.coverage->size(), 512u * 384u);
  struct Case {
    std::uint32_t x, y;
    std::uint8_t coverage;
    std::uint16_t colour;  // bit 15 where drawn; an edge pixel averages its covered samples only
  };
  for (const Case c : {Case{19, 40, 0, 0}, Case{20, 40, 8, 0x801F}, Case{21, 40, 16, 0x801F}, Case{199, 40, 16, 0x801F},
                       Case{200, 40, 0, 0}, Case{20, 19, 0, 0}, Case{20, 20, 8, 0x801F}, Case{100, 199, 16, 0x801F},
                       Case{100, 200, 0, 0}}) {
    // Row-major index into the 512-wide layer.
    const std::size_t at = std::size_t{c.y} * 512 + c.x;
    EXPECT_EQ((*layer.coverage)[at], c.coverage) << c.x << "," << c.y;
    EXPECT_EQ(layer.picture.pixels[at], c.colour) << c.x << "," << c.y;
  }
}

TEST_F(PresentFrame, VramPatchShowsAndIsTakenOutAgain) {
  present::Presenter p = present::new_presenter(1, false);
  const auto plain = present::render_frame(p, memory());
  const util::Bytes vram_before = memory().vram.bytes;
  // Engine B's backdrop-covering BG lives in bank C: overwrite its first bytes.
  std::vector<std::pair<std::uint64_t, std::uint16_t>> pairs;
  // Covers 0x4000 bytes from the bank's start, as 0x2000 halfwords all set to 0x7C1F.
  for (std::uint64_t i = 0; i < 0x4000; i += 2) pairs.emplace_back(i, 0x7C1F);
  p.vram_patch = present::VramPatch{2, pairs};
  // render_frame applies the patch only while drawing: the pictures change, but the bus's VRAM
  // stays byte for byte as before.
  const auto patched = present::render_frame(p, memory());
  EXPECT_NE(patched, plain);
  EXPECT_EQ(memory().vram.bytes, vram_before);
  // The same pairs written for good give the same pictures.
  present::patch_vram(memory(), *p.vram_patch);
  p.vram_patch.reset();
  EXPECT_EQ(present::render_frame(p, memory()), patched);
}

TEST_F(PresentFrame, CaptureAtScaleRecordsTheBlockAndItsVramWords) {
  struct Case {
    std::uint32_t dispcapcnt;
    std::uint64_t first_offset;
    std::uint64_t count;
    std::uint64_t width;
  };
  // Per these cases, bits 16-17 pick the block and bits 18-19 the offset in 0x8000 steps (3 gives
  // 0x18000, 2 gives 0x10000). Bits 20-21 pick the size: 3 gives 256 x 192 = 49152 words and 0
  // gives 128 x 128. The second case starts at 0x18000 and runs for 0x18000 bytes, so it wraps
  // past 0x20000.
  for (const Case c : {Case{0x80330000, 0, 49152, 256}, Case{0x803F0000, 0x18000, 49152, 256},
                       Case{0x80020000 | (2u << 18), 0x10000, 128 * 128, 128}}) {
    present::Presenter p = present::new_presenter(2, false);
    p.smooth_capture = ppu::CaptureRecord{};
    p.vram_patch = present::VramPatch{};
    present::capture_frame(p, memory(), 1, c.dispcapcnt);
    const std::uint32_t block = (c.dispcapcnt >> 16) & 3;
    ASSERT_EQ(p.capture_cache.count(block), 1u);
    const ppu::CaptureRecord& r = p.capture_cache.at(block);
    EXPECT_EQ(r.bank, block);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.writes.size(), c.count);
    EXPECT_EQ(r.writes.front().first, c.first_offset);
    // Offsets step by 2 bytes per word and wrap at the bank size, 0x20000.
    EXPECT_EQ(r.writes[1].first, (c.first_offset + 2) % 0x20000);
    const std::uint64_t height = c.count / c.width;
    // At scale 2 the kept pixels are twice as wide and twice as tall, so 256 x 192 gives 512 *
    // 384.
    EXPECT_EQ(r.pixels.size(), c.width * 2 * height * 2);
    EXPECT_FALSE(p.smooth_capture);
    EXPECT_FALSE(p.vram_patch);
    // The geometry is stored under the capture control with bit 31 cleared, even without smooth
    // motion. The smooth record and patch set above are cleared.
    EXPECT_EQ(p.smooth_frames.count(c.dispcapcnt & 0x7FFFFFFF), 1u);
  }
}

TEST_F(PresentFrame, VramWordsWrapAtTheEndOfTheBank) {
  scene.bank_write16(3, 0x1FFFE, 0xBEEF);
  scene.bank_write16(3, 0, 0x1234);
  // Bank 3's words wrap at 0x20000: two words read from 0x1FFFE come back as offsets 0x1FFFE and
  // then 0.
  const auto words = present::vram_words(memory(), 3, 0x1FFFE, 2);
  EXPECT_EQ(words, (std::vector<std::pair<std::uint64_t, std::uint16_t>>{{0x1FFFE, 0xBEEF}, {0, 0x1234}}));
}

TEST_F(PresentFrame, CaptureStepAtTheDsResolutionKeepsOnlyTheGeometry) {
  present::Presenter p = present::new_presenter(1, false);
  // At scale 1 no scaled capture is kept. Only the geometry is stored, for a later midpoint.
  present::capture_frame(p, memory(), 1, 0x80330000);
  EXPECT_TRUE(p.capture_cache.empty());
  EXPECT_EQ(p.smooth_frames.count(0x00330000), 1u);

  present::Presenter q = present::new_presenter(2, false);
  q.smooth_capture = ppu::CaptureRecord{};
  // With the capture flag at 0 nothing is stored, and any smooth record left from before is
  // cleared.
  present::capture_frame(q, memory(), 0, 0x80330000);  // no capture in that pass
  EXPECT_FALSE(q.smooth_capture);
  EXPECT_TRUE(q.capture_cache.empty());
  EXPECT_TRUE(q.smooth_frames.empty());
}

// Two frames of the same polygons, the second with every vertex value moved.
gx::GeometryFrame moved(const gx::GeometryFrame& frame, double by) {
  // Each vertex value moves by an amount tied to by, and red is capped at 31 by std::min.
  gx::GeometryFrame out = frame;
  for (gx::GxPolygon& polygon : out.polygons)
    for (gx::GxVertex& v : polygon.vertices) {
      v.x += by * v.w, v.y -= by * v.w, v.z += by / 4, v.s += 8 * by, v.t -= 4 * by, v.r = std::min(31.0, v.r + 1);
    }
  return out;
}

TEST(PresentSmooth, MidpointFramesAreExactAndOnlyOfMatchingFrames) {
  // Binary fractions throughout, so every halfway point is exact and the sum halved is the judge.
  gx::GeometryFrame prev;
  // Each vertex gives its nine values in the order x, y, z, w, s, t, r, g, b, as they are read
  // back below.
  prev.polygons.push_back(support::make_polygon({{0.25, -0.5, 0.125, 1, 3, 4, 31, 0, 5},
                                                 {-0.75, 0.5, 0.5, 2, -8, 16, 0, 31, 7},
                                                 {0.5, 0.875, -0.25, 0.5, 64, -2, 16, 16, 9}},
                                                support::polygon_attr(31, 3), 0x1234, 5));
  prev.viewport = {0, 0, 255, 191};
  gx::GeometryFrame cur = prev;
  // Including a sign change and large steps.
  const double to[9] = {-3.5, 1e6, 0.125, 2.0, -1024.0, 96.5, 0.0, 31.0, -0.75};
  for (gx::GxVertex& v : cur.polygons[0].vertices) v = {to[0], to[1], to[2], to[3], to[4], to[5], to[6], to[7], to[8]};
  cur.swap_param = 3;
  // Every value must be the exact average of the two frames' values, while the swap parameter and
  // attribute come from the current frame.
  const auto mid = present::midpoint_frame(prev, cur);
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->swap_param, 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const gx::GxVertex& a = prev.polygons[0].vertices[i];
    const gx::GxVertex& m = mid->polygons[0].vertices[i];
    const double from[9] = {a.x, a.y, a.z, a.w, a.s, a.t, a.r, a.g, a.b};
    const double got[9] = {m.x, m.y, m.z, m.w, m.s, m.t, m.r, m.g, m.b};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(got[k], (from[k] + to[k]) / 2) << "vertex " << i << " value " << k;
  }
  EXPECT_EQ(mid->polygons[0].attribute, cur.polygons[0].attribute);

  struct Mismatch {
    const char* what;
    std::function<void(gx::GeometryFrame&)> change;
  };
  // A difference in polygon count, vertex count, attribute, texture parameters or palette base
  // gives no midpoint, whichever frame comes first. An empty frame counts as a mismatch too.
  for (const Mismatch& m : std::vector<Mismatch>{
           {"no polygons", [](auto& f) { f.polygons.clear(); }},
           {"another count", [](auto& f) { f.polygons.push_back(f.polygons[0]); }},
           {"another vertex count", [](auto& f) { f.polygons[0].vertices.push_back(f.polygons[0].vertices[0]); }},
           {"another attribute", [](auto& f) { f.polygons[0].attribute ^= 1u << 16; }},
           {"another texture", [](auto& f) { f.polygons[0].texture_params ^= 8; }},
           {"another palette", [](auto& f) { f.polygons[0].palette_base ^= 1; }}}) {
    gx::GeometryFrame other = cur;
    m.change(other);
    EXPECT_FALSE(present::midpoint_frame(prev, other)) << m.what;
    EXPECT_FALSE(present::midpoint_frame(other, cur)) << m.what;
  }
}

TEST(PresentSmooth, AtMostEightFramesTheOldestStoredGoingFirst) {
  present::Presenter p = present::new_presenter(2, true);
  for (std::uint32_t key = 0; key < 10; ++key) {
    // Trace: keys 0-7 fill the eight places, and 8 evicts 0. Storing 1 again makes it the newest,
    // so 9 then evicts 2, the oldest left.
    if (key == 9) present::remember_smooth_frame(p, 1, {});  // stored again: now the newest
    present::remember_smooth_frame(p, key, {});
  }
  std::vector<std::uint32_t> kept;
  for (const auto& [key, frame] : p.smooth_frames) kept.push_back(key);
  EXPECT_EQ(p.smooth_frames.size(), present::kSmoothFrames);
  // The expected list is in ascending key order even though 1 is the newest, so iteration follows
  // the key and not the storage age.
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{1, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(PresentFrame, SmoothMotionCapturesTheMidpointFrame) {
  const std::uint32_t dispcapcnt = 0x80330000;  // 3D-and-graphics capture, 256 x 192 into bank D
  const gx::GeometryFrame first = memory().geometry.frame;
  const gx::GeometryFrame second = moved(first, 0.04);
  // Both runs store the second frame's geometry under the same key, so the setting decides only
  // whether a midpoint capture is made.
  for (const bool smooth : {false, true}) {
    present::Presenter p = present::new_presenter(2, smooth);
    memory().geometry.frame = first;
    present::capture_frame(p, memory(), 1, dispcapcnt);
    EXPECT_FALSE(p.smooth_capture);
    memory().geometry.frame = second;
    present::capture_frame(p, memory(), 1, dispcapcnt);
    EXPECT_EQ(p.smooth_frames.at(dispcapcnt & 0x7FFFFFFF), second);
    if (!smooth) {
      EXPECT_FALSE(p.smooth_capture);
      EXPECT_FALSE(p.vram_patch);
      continue;
    }
    const auto mid = present::midpoint_frame(first, second);
    ASSERT_TRUE(mid);
    ASSERT_TRUE(p.smooth_capture);
    EXPECT_EQ(p.smooth_capture->slot, 4u);
    // The smooth record goes to slot 4 and holds the scaled capture of the midpoint frame.
    EXPECT_EQ(p.smooth_capture->pixels, present::capture_scaled(p, memory(), dispcapcnt, *mid, {}));
    // The patch is the native capture of the midpoint frame.
    gx::GeometryFrame kept = memory().geometry.frame;
    // render_native_picture reads its geometry from the bus, so the midpoint is put there for the
    // call and the real frame is restored afterwards.
    memory().geometry.frame = *mid;
    const ppu::Rgb555Picture layer = raster3d::render_native_picture(memory());
    memory().geometry.frame = kept;
    const ppu::CaptureResult native = ppu::compute_capture(memory(), dispcapcnt, &layer);
    ASSERT_TRUE(p.vram_patch);
    EXPECT_EQ(*p.vram_patch, (present::VramPatch{native.bank, native.writes}));
    EXPECT_EQ(p.smooth_capture->writes, native.writes);
    // A frame without a capture empties both and keeps the rest.
    present::capture_frame(p, memory(), 0, dispcapcnt);
    EXPECT_FALSE(p.smooth_capture);
    EXPECT_FALSE(p.vram_patch);
    EXPECT_EQ(p.capture_cache.size(), 1u);
  }
  // At the DS resolution only the patch is made.
  present::Presenter native = present::new_presenter(1, true);
  memory().geometry.frame = first;
  present::capture_frame(native, memory(), 1, dispcapcnt);
  memory().geometry.frame = second;
  present::capture_frame(native, memory(), 1, dispcapcnt);
  // At scale 1 a midpoint still gives a VRAM patch, but no scaled record and no cache entry.
  EXPECT_TRUE(native.capture_cache.empty());
  EXPECT_FALSE(native.smooth_capture);
  EXPECT_TRUE(native.vram_patch);
}

TEST(PresentCapture, FeedbackCaptureIsRepeatedFromTheBankAsItWas) {
  // Motion blur: engine A's picture blended 50/50 with bank D, captured back into bank D.
  support::PpuScene scene;
  scene.map_bank(3, 0x80);
  for (std::uint32_t i = 0; i < 256 * 192; ++i)
    scene.bank_write16(3, 2 * i, static_cast<std::uint16_t>(0x8000 | ((i * 37) & 0x7FFF)));
  scene.bg_colour(0, 0, 0x1CE7);
  scene.dispcnt(0, 0x10000 | (3u << 18));
  // Bits 29-30 hold 2, and bits 20-21 and 16-17 hold 3, matching the 256 x 192 write count and
  // bank 3 asserted below.
  const std::uint32_t dispcapcnt = 0x80000000u | (2u << 29) | (3u << 20) | (3u << 16) | (8u << 8) | 8u;
  scene.dispcapcnt(dispcapcnt);
  ram::MemoryBus& bus = scene.bus();
  ppu::CaptureResult before = ppu::run_display_capture(bus, nullptr);
  ASSERT_EQ(before.bank, 3u);
  ASSERT_EQ(before.writes.size(), 256u * 192u);
  const auto native = present::vram_words(bus, 3, 0, 256 * 192);
  const present::VramPatch undo{before.bank, before.writes};

  constexpr std::uint64_t s = 2;
  // Counts the scaled pixels that differ from the native word they enlarge. Output (x, y) maps to
  // native (x / s, y / s), so at s = 2 output (5, 3) is compared with native word 1 * 256 + 2.
  auto matches_native = [&](const std::vector<std::uint16_t>& pixels) {
    std::uint64_t differing = 0;
    for (std::uint64_t y = 0; y < 192 * s; ++y)
      for (std::uint64_t x = 0; x < 256 * s; ++x)
        differing += pixels[y * 256 * s + x] != native[(y / s) * 256 + x / s].second;
    return differing;
  };
  present::Presenter p = present::new_presenter(s, false);
  const util::Bytes vram_after = bus.vram.bytes;
  // The fifth argument lets the capture read bank D as it stood before the machine's capture.
  // Afterwards VRAM is as received, and the repeat must match the machine's result both in its
  // pixels and in the words now in the bank.
  present::capture_frame(p, bus, 1, dispcapcnt, undo);
  EXPECT_EQ(bus.vram.bytes, vram_after) << "the bank is as received afterwards";
  ASSERT_EQ(p.capture_cache.count(3), 1u);
  EXPECT_EQ(matches_native(p.capture_cache.at(3).pixels), 0u);
  EXPECT_EQ(p.capture_cache.at(3).writes, native);
  // Read from the bank the capture already overwrote, the repeat differs from the machine's capture.
  present::Presenter q = present::new_presenter(s, false);
  // No patch is passed here, so at least one scaled pixel must differ from the machine's capture.
  present::capture_frame(q, bus, 1, dispcapcnt);
  EXPECT_GT(matches_native(q.capture_cache.at(3).pixels), 0u);
  // A capture without source B gives nothing to restore.
  scene.dispcapcnt(dispcapcnt & ~(3u << 29));
  // With the source bits cleared the capture writes nothing, so such a capture leaves nothing to
  // undo.
  EXPECT_TRUE(ppu::run_display_capture(bus, nullptr).writes.empty());
}

}  // namespace
