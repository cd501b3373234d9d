// The software rasteriser: depth, alpha and blending rules, shared edges, polygon modes, edge marking,
// reduction to pictures, and the sameness of every band and worker split.
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "video/raster3d/raster3d.h"
#include "video/raster3d/raster3d_internal.h"
#include "support/bus_fixture.h"
#include "support/raster_scene.h"

namespace {

using raster3d::Rgba;
using support::at_pixel;
using support::make_polygon;
using support::polygon_attr;

constexpr std::uint32_t kRenderDisp3dCnt = 0x04000060;
constexpr std::uint32_t kAlphaTest = 4, kBlend = 8, kEdges = 0x20, kHighlight = 2;

// A rectangle of the 256 × 192 screen in pixel units, one colour (0-31 channels).
gx::GxPolygon rect(double x0, double y0, double x1, double y1, double depth, std::uint32_t attribute,
                   gx::Rgb c = {31, 31, 31}) {
  return make_polygon({at_pixel(x0, y0, depth, 0, 0, c.r, c.g, c.b), at_pixel(x1, y0, depth, 0, 0, c.r, c.g, c.b),
                       at_pixel(x1, y1, depth, 0, 0, c.r, c.g, c.b), at_pixel(x0, y1, depth, 0, 0, c.r, c.g, c.b)},
                      attribute);
}

gx::GeometryFrame frame_of(std::vector<gx::GxPolygon> polygons, std::uint32_t swap = 1) {
  return gx::GeometryFrame{std::move(polygons), {0, 0, 255, 191}, swap};
}

raster3d::RasterTarget target(std::uint64_t w = 256, std::uint64_t h = 192, raster3d::RasterOptions o = {}) {
  auto t = raster3d::new_target(w, 0, h, o);
  if (!t) throw std::runtime_error(t.error());
  return std::move(*t);
}

raster3d::RasterTarget draw(const ram::MemoryBus& bus, const gx::GeometryFrame& f, std::uint64_t w = 256,
                            std::uint64_t h = 192, raster3d::RasterOptions o = {}) {
  auto t = target(w, h, o);
  raster3d::render(t, bus, f);
  return t;
}

std::size_t at(std::uint64_t x, std::uint64_t y, std::uint64_t w = 256) { return y * w + x; }

TEST(Raster3dTarget, SizesAreChecked) {
  EXPECT_TRUE(raster3d::new_target(256, 0, 192, {}).has_value());
  EXPECT_TRUE(raster3d::new_target(16384, 0, 1, {}).has_value());
  for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{0, 192}, {256, 0}, {16385, 1}, {1, 16385},
                      {std::uint64_t{1} << 32, std::uint64_t{1} << 32}, {~std::uint64_t{0}, 2}})
    EXPECT_FALSE(raster3d::new_target(w, 0, h, {}).has_value()) << w << "x" << h;
  const auto t = raster3d::new_target(3, 5, 2, {});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->colour, std::vector<Rgba>(6, Rgba{}));
  EXPECT_EQ(t->depth, std::vector<float>(6, std::numeric_limits<float>::max()));
  EXPECT_EQ(t->opaque_id, std::vector<std::uint8_t>(6, 255));
  EXPECT_EQ(t->first_row, 5u);
}

TEST(Raster3dRender, ClearFromRegisters) {
  auto bus = support::blank_bus();
  ram::write32(bus, 0x04000350, 0x2A10'7C1F);  // id 42, alpha 16, blue 31, green 0, red 31
  const auto t = draw(bus, frame_of({}));
  EXPECT_EQ(t.colour[at(5, 7)], (Rgba{1, 0, 1, 16.0f / 31}));
  EXPECT_EQ(t.last_id[at(5, 7)], 42);
  EXPECT_EQ(t.opaque_id[at(5, 7)], 42);
}

TEST(Raster3dRender, DepthTestTable) {
  struct Case {
    double under, over;
    bool equal_test, drawn;
  } cases[] = {{0.5, 0.4, false, true},    {0.5, 0.5, false, false}, {0.5, 0.6, false, false},
               {0.5, 0.5, true, true},     {0.5, 0.5004, true, true}, {0.5, 0.502, true, false},
               {0.5, 0.3, true, false}};
  auto bus = support::blank_bus();
  for (const auto& c : cases) {
    const auto t = draw(bus, frame_of({rect(0, 0, 256, 192, c.under, polygon_attr(31, 1), {31, 0, 0}),
                                       rect(0, 0, 256, 192, c.over, polygon_attr(31, 2) | (c.equal_test << 14),
                                            {0, 31, 0})}));
    EXPECT_EQ(t.colour[at(100, 100)].g == 1, c.drawn) << c.under << " " << c.over << " " << c.equal_test;
    EXPECT_EQ(t.opaque_id[at(100, 100)], c.drawn ? 2 : 1);
  }
}

TEST(Raster3dRender, AlphaTestTable) {
  struct Case {
    bool test;
    std::uint32_t ref, alpha;
    bool drawn;
  } cases[] = {{false, 31, 8, true}, {true, 7, 8, true},   {true, 8, 8, false}, {true, 15, 16, true},
               {true, 16, 16, false}, {true, 40, 16, true}, {true, 0, 31, true}, {true, 31, 31, false}};
  for (const auto& c : cases) {
    auto bus = support::blank_bus();
    ram::write32(bus, kRenderDisp3dCnt, c.test ? kAlphaTest : 0);
    ram::write8(bus, 0x04000340, static_cast<std::uint8_t>(c.ref));  // only the low five bits count
    const auto t = draw(bus, frame_of({rect(10, 10, 100, 100, 0.5, polygon_attr(c.alpha))}));
    EXPECT_EQ(t.colour[at(50, 50)].a > 0, c.drawn) << c.test << " " << c.ref << " " << c.alpha;
  }
}

TEST(Raster3dRender, BlendTable) {
  const float a = 16.0f / 31;
  struct Case {
    bool blend, depth_write, over_opaque;
    Rgba colour;
    float depth;
    std::uint8_t opaque_id;
  } cases[] = {
      // Over the clear colour with alpha 0: written as is, depth and all.
      {true, false, false, {0, 0, 1, a}, 0.25f, 0},
      // Over an opaque pixel: mixed, alpha kept at 1, depth only with bit 11.
      {true, false, true, {1 - a, 0, a, 1}, 0.5f, 1},
      {true, true, true, {1 - a, 0, a, 1}, 0.25f, 1},
      // Blending off: replaced like an opaque pixel but without taking the opaque id.
      {false, false, true, {0, 0, 1, a}, 0.25f, 1},
  };
  for (const auto& c : cases) {
    auto bus = support::blank_bus();
    ram::write32(bus, kRenderDisp3dCnt, c.blend ? kBlend : 0);
    std::vector<gx::GxPolygon> polygons;
    if (c.over_opaque) polygons.push_back(rect(0, 0, 256, 192, 0.5, polygon_attr(31, 1), {31, 0, 0}));
    polygons.push_back(rect(0, 0, 256, 192, 0.25, polygon_attr(16, 2) | (c.depth_write << 11), {0, 0, 31}));
    const auto t = draw(bus, frame_of(polygons));
    EXPECT_EQ(t.colour[at(60, 60)], c.colour) << c.blend << c.depth_write << c.over_opaque;
    EXPECT_EQ(t.depth[at(60, 60)], c.depth);
    EXPECT_EQ(t.opaque_id[at(60, 60)], c.opaque_id);
    EXPECT_EQ(t.last_id[at(60, 60)], 2);
  }
}

TEST(Raster3dRender, AlphaZeroAndShadowAreNeverDrawn) {
  auto bus = support::blank_bus();
  const auto t = draw(bus, frame_of({rect(0, 0, 256, 192, 0.5, polygon_attr(0)),
                                     rect(0, 0, 256, 192, 0.5, polygon_attr(31, 0, 3))}));
  for (const Rgba& c : t.colour) ASSERT_EQ(c, Rgba{});
}

// Two translucent triangles of different polygons share the square's diagonal, which runs through
// pixel centres: each of those pixels is blended once, by one of the two.
TEST(Raster3dRender, SharedEdgesDrawOnce) {
  auto bus = support::blank_bus();
  ram::write32(bus, kRenderDisp3dCnt, kBlend);
  const gx::GxVertex a = at_pixel(0, 0, 0.3, 0, 0, 0, 0, 31), b = at_pixel(192, 0, 0.3, 0, 0, 0, 0, 31),
                     c = at_pixel(192, 192, 0.3, 0, 0, 0, 0, 31), d = at_pixel(0, 192, 0.3, 0, 0, 0, 0, 31);
  for (auto& order : {std::vector<gx::GxPolygon>{make_polygon({a, b, c}, polygon_attr(16, 1)),
                                                 make_polygon({a, c, d}, polygon_attr(16, 2))},
                      std::vector<gx::GxPolygon>{make_polygon({a, d, c}, polygon_attr(16, 1)),
                                                 make_polygon({c, b, a}, polygon_attr(16, 2))}}) {
    auto polygons = order;
    polygons.insert(polygons.begin(), rect(0, 0, 256, 192, 0.5, polygon_attr(31, 3), {31, 0, 0}));
    const auto t = draw(bus, frame_of(polygons));
    const float alpha = 16.0f / 31;
    const Rgba once{1 - alpha, 0, alpha, 1};
    for (std::uint64_t y = 0; y < 192; ++y)
      for (std::uint64_t x = 0; x < 192; ++x) ASSERT_EQ(t.colour[at(x, y)], once) << x << "," << y;
    EXPECT_EQ(t.colour[at(200, 5)], (Rgba{1, 0, 0, 1}));
  }
}

// Overlapping translucent polygons: blended twice where the ids differ, once where they are the same.
TEST(Raster3dRender, TranslucentPolygonSkipsItsOwnId) {
  for (std::uint32_t second_id : {5u, 6u}) {
    auto bus = support::blank_bus();
    ram::write32(bus, kRenderDisp3dCnt, kBlend);
    const auto t = draw(bus, frame_of({rect(0, 0, 256, 192, 0.9, polygon_attr(31, 1), {31, 0, 0}),
                                       rect(0, 0, 128, 192, 0.5, polygon_attr(16, 5), {0, 0, 31}),
                                       rect(64, 0, 256, 192, 0.4, polygon_attr(16, second_id), {0, 0, 31})}));
    const float a = 16.0f / 31;
    const Rgba once{1 - a, 0, a, 1};
    const Rgba twice{(1 - a) * (1 - a), 0, a * (1 - a) + a, 1};
    EXPECT_EQ(t.colour[at(30, 50)], once);
    EXPECT_EQ(t.colour[at(200, 50)], once);
    EXPECT_EQ(t.colour[at(100, 50)], second_id == 5 ? once : twice) << second_id;
  }
  // An opaque polygon of the same id underneath does not stop a translucent one.
  auto bus = support::blank_bus();
  ram::write32(bus, kRenderDisp3dCnt, kBlend);
  const auto t = draw(bus, frame_of({rect(0, 0, 256, 192, 0.9, polygon_attr(31, 5), {31, 0, 0}),
                                     rect(0, 0, 128, 192, 0.5, polygon_attr(16, 5), {0, 0, 31})}));
  EXPECT_EQ(t.colour[at(30, 50)].b, 16.0f / 31);
}

TEST(Raster3dRender, ToonAndHighlight) {
  auto bus = support::blank_bus();
  for (std::uint32_t i = 0; i < 32; ++i)
    ram::write16(bus, 0x04000380 + 2 * i, static_cast<std::uint16_t>(i | ((31 - i) << 5)));
  // Vertex red 10.5: toon entry 10, or halfway to 11 when smoothed.
  const auto scene = frame_of({rect(0, 0, 256, 192, 0.5, polygon_attr(31, 0, 2), {10.5, 3, 3})});
  const float vr = 10.5f / 31;
  struct Case {
    std::uint32_t disp;
    bool smooth;
    Rgba want;
  } cases[] = {
      {0, false, {10.0f / 31, 21.0f / 31, 0, 1}},
      {0, true, {10.0f / 31 + (11.0f / 31 - 10.0f / 31) * 0.5f, 21.0f / 31 + (20.0f / 31 - 21.0f / 31) * 0.5f, 0, 1}},
      {kHighlight, false, {vr + 10.0f / 31, std::min(1.0f, vr + 21.0f / 31), vr, 1}},
  };
  for (const auto& c : cases) {
    ram::write32(bus, kRenderDisp3dCnt, c.disp);
    const auto t = draw(bus, scene, 256, 192, {1, false, c.smooth});
    const Rgba got = t.colour[at(128, 96)];
    EXPECT_NEAR(got.r, c.want.r, 1e-6) << c.disp << c.smooth;
    EXPECT_NEAR(got.g, c.want.g, 1e-6);
    EXPECT_NEAR(got.b, c.want.b, 1e-6);
    EXPECT_EQ(got.a, 1);
  }
}

TEST(Raster3dRender, EdgeMarking) {
  for (std::uint64_t thickness : {0u, 1u, 2u}) {
    auto bus = support::blank_bus();
    ram::write32(bus, kRenderDisp3dCnt, kEdges);
    ram::write16(bus, 0x04000332, 0x001F);  // edge colour 1 (ids 8-15): red
    const auto t = draw(bus,
                        frame_of({rect(64, 48, 128, 96, 0.4, polygon_attr(31, 8), {0, 31, 0}),
                                  // a farther polygon beside it: it is not marked against the nearer one
                                  rect(128, 48, 192, 96, 0.6, polygon_attr(31, 9), {0, 0, 31})}),
                        256, 192, {thickness, false, false});
    const std::uint64_t k = std::max<std::uint64_t>(thickness, 1);
    std::uint64_t marked = 0;
    for (std::uint64_t y = 48; y < 96; ++y)
      for (std::uint64_t x = 64; x < 128; ++x) {
        const bool border = x < 64 + k || x >= 128 - k || y < 48 + k || y >= 96 - k;
        ASSERT_EQ(t.colour[at(x, y)] == (Rgba{1, 0, 0, 1}), border) << x << "," << y << " t " << thickness;
        marked += border;
      }
    EXPECT_EQ(marked, 64 * 48 - (64 - 2 * k) * (48 - 2 * k));
    // The farther polygon is marked against the clear plane (id 0) only: its edge towards the nearer
    // polygon keeps its colour, the other three sides take edge colour 1.
    EXPECT_EQ(t.colour[at(128, 70)], (Rgba{0, 0, 1, 1}));
    EXPECT_EQ(t.colour[at(191, 70)], (Rgba{1, 0, 0, 1}));
  }
}

TEST(Raster3dRender, NoEdgeWhereTheClearIdMatches) {
  auto bus = support::blank_bus();
  ram::write32(bus, kRenderDisp3dCnt, kEdges);
  ram::write32(bus, 0x04000350, 8u << 24);
  const auto t = draw(bus, frame_of({rect(64, 48, 128, 96, 0.4, polygon_attr(31, 8), {0, 31, 0})}));
  EXPECT_EQ(t.colour[at(64, 48)], (Rgba{0, 1, 0, 1}));
}

TEST(Raster3dRender, ResolveAndDownscale) {
  auto t = target(512, 384);
  t.colour[at(3, 5, 512)] = {1, 0.5f, 0, 1};     // the sample of DS pixel (1, 2)
  t.colour[at(2, 4, 512)] = {0, 1, 0, 1};        // same block, not the sample
  t.colour[at(10, 10, 512)] = {2, -1, 0.2f, 0.5f};  // clamped
  const auto native = raster3d::resolve_native(t);
  ASSERT_EQ(native.pixels.size(), 256u * 192u);
  EXPECT_EQ(native.pixels[2 * 256 + 1], 0x8000 | 31 | (16 << 5));  // 15.5 rounds away from zero
  EXPECT_EQ(native.pixels[0], 0);
  const auto half = raster3d::downscale(t, 2);
  EXPECT_EQ(half.picture.width, 256u);
  EXPECT_EQ(half.picture.pixels[2 * 256 + 1], 0x8000 | 16 | (23 << 5));  // mean of two, 15.5 and 23.25
  EXPECT_EQ(half.coverage[2 * 256 + 1], 8);
  EXPECT_EQ(half.picture.pixels[5 * 256 + 5], 0x8000 | 31 | (6 << 10));
  EXPECT_EQ(half.coverage[5 * 256 + 5], 4);
  EXPECT_EQ(half.coverage[0], 0);
  const auto third = raster3d::downscale(t, 3);
  EXPECT_EQ(third.picture.width, 170u);
  EXPECT_EQ(third.picture.height, 128u);
}

// The busy benchmark frame: every band split and worker count gives the same bytes in every plane.
TEST(Raster3dRender, BandsAndWorkersGiveTheSameBytes) {
  auto bus = support::texture_bus();
  support::put_busy_textures(bus);
  ram::write32(bus, kRenderDisp3dCnt, kBlend | kAlphaTest | kEdges);
  ram::write8(bus, 0x04000340, 3);
  const auto frame = support::busy_frame(2048, 3, 7);
  ASSERT_GT(frame.polygons.size(), 2000u);
  for (bool filtering : {false, true}) {
    const raster3d::RasterOptions options{2, filtering, false};
    // Unbanded: one band over the whole target, then the same edge pass.
    auto whole = target(512, 384, options);
    raster3d::render(whole, bus, frame, {nullptr, 1});
    std::size_t drawn = 0;
    for (const Rgba& c : whole.colour) drawn += c.a > 0;
    EXPECT_GT(drawn, 512u * 384u / 2);
    tbb::task_arena one(1), many(8);
    for (auto [bands, arena] : {std::pair{16, &one}, {16, &many}, {7, &many}, {384, &many}, {1, &many}}) {
      auto t = target(512, 384, options);
      raster3d::render(t, bus, frame, {arena, static_cast<std::uint64_t>(bands)});
      ASSERT_EQ(std::memcmp(t.colour.data(), whole.colour.data(), whole.colour.size() * sizeof(Rgba)), 0) << bands;
      ASSERT_EQ(std::memcmp(t.depth.data(), whole.depth.data(), whole.depth.size() * sizeof(float)), 0) << bands;
      ASSERT_EQ(t.last_id, whole.last_id);
      ASSERT_EQ(t.opaque_id, whole.opaque_id);
      ASSERT_EQ(t.translucent_id, whole.translucent_id);
    }
    // The band path before edge marking equals a single render_band.
    ram::write32(bus, kRenderDisp3dCnt, kBlend | kAlphaTest);
    auto banded = target(512, 384, options);
    raster3d::render(banded, bus, frame, {&many, 16});
    auto single_band = target(512, 384, options);
    raster3d::render_band(single_band, bus, frame);
    ASSERT_EQ(std::memcmp(banded.colour.data(), single_band.colour.data(), banded.colour.size() * sizeof(Rgba)), 0);
    ram::write32(bus, kRenderDisp3dCnt, kBlend | kAlphaTest | kEdges);
  }
}

TEST(Raster3dRender, NativePictureFromTheBus) {
  auto bus = support::texture_bus();
  support::put_busy_textures(bus);
  ram::write32(bus, kRenderDisp3dCnt, kBlend);
  bus.geometry.frame = support::busy_frame(300, 1, 3);
  const auto picture = raster3d::render_native_picture(bus);
  auto t = target();
  raster3d::render(t, bus, bus.geometry.frame);
  EXPECT_EQ(picture, raster3d::resolve_native(t));
  // The display copy draws the same picture.
  EXPECT_EQ(raster3d::render_native_picture(ram::clone_bus(bus)), picture);
  // Split over workers (the presenter's way), it is the same picture.
  tbb::task_arena arena(4);
  EXPECT_EQ(raster3d::render_native_picture(bus, raster3d::Workers{&arena, 16}), picture);
}

// Texture coordinates and colours far past any texture, NaN and infinite, draw without an undefined
// conversion (the sanitiser build checks float-to-integer casts), and the fast scan draws them as the
// plain pixel-by-pixel scan does: the polygon still covers the screen, each pixel shaded or dropped.
TEST(Raster3dRender, WildVertexValuesDrawAsThePlainScan) {
  auto bus = support::texture_bus();
  support::put_busy_textures(bus);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  for (double s : {1e30, -1e30, inf, nan}) {
    for (bool filtering : {false, true}) {
      auto p = rect(0, 0, 256, 192, 0.5, polygon_attr(31, 0, 2));
      p.texture_params = support::tex_params(3, 0, 2, 2, 0x30000);
      for (auto& v : p.vertices) v.s = s, v.t = -s, v.r = s;
      const raster3d::RasterOptions options{1, filtering, true};
      const auto frame = frame_of({p});
      const auto fast = draw(bus, frame, 256, 192, options);
      auto plain = target(256, 192, options);
      raster3d::render_band(plain, bus, frame_of({}));  // the clear alone
      raster3d::draw_rows(plain, bus.vram, raster3d::read_frame_state(bus, options),
                          raster3d::setup_triangles(raster3d::clip_polygons(frame, 1)), 0, 192, raster3d::Scan::Box);
      ASSERT_EQ(std::memcmp(fast.colour.data(), plain.colour.data(), fast.colour.size() * sizeof(Rgba)), 0)
          << s << " " << filtering;
      for (const Rgba& c : fast.colour)
        ASSERT_TRUE(c.a == 0 || (c.r >= 0 && c.r <= 1 && c.g >= 0 && c.g <= 1 && c.b >= 0 && c.b <= 1))
            << s << " " << filtering;
      EXPECT_EQ(raster3d::resolve_native(fast), raster3d::resolve_native(plain));
    }
  }
}

// Textures at the largest parameters (image offset 0xFFFF, 1024 × 1024, palette base 0x1FFF) in every
// format, with coordinates running past the texture: the sanitiser build checks every read, and the
// frame comes out as the plain pixel-by-pixel scan draws it.
TEST(Raster3dRender, LargestTextureParametersDrawAsThePlainScan) {
  auto bus = support::texture_bus();
  ram::write8(bus, vram::kControlAddress[5], 0x83 | (2 << 3));  // F and G as palette slots 4 and 5
  ram::write8(bus, vram::kControlAddress[6], 0x83 | (3 << 3));
  std::mt19937 rng(9);
  for (auto& b : bus.vram.bytes) b = static_cast<std::uint8_t>(rng());
  std::vector<gx::GxPolygon> polygons;
  for (std::uint32_t format = 0; format < 8; ++format) {
    auto p = rect(format * 32.0, 0, format * 32.0 + 32, 192, 0.5, polygon_attr(format % 2 ? 31 : 20, format));
    p.texture_params = 0xFFFFu | 7u << 20 | 7u << 23 | format << 26 | (format % 3 == 0 ? 0x30000u : 0) | 1u << 29;
    p.palette_base = 0x1FFF;
    const double s[4] = {-8, 1100, 1100, -8}, t[4] = {-8, -8, 1100, 1100};
    for (std::size_t i = 0; i < 4; ++i) p.vertices[i].s = s[i], p.vertices[i].t = t[i];
    polygons.push_back(p);
  }
  const auto frame = frame_of(polygons);
  for (bool filtering : {false, true}) {
    const raster3d::RasterOptions options{1, filtering, false};
    const auto fast = draw(bus, frame, 256, 192, options);
    auto plain = target(256, 192, options);
    raster3d::render_band(plain, bus, frame_of({}));  // the clear alone
    raster3d::draw_rows(plain, bus.vram, raster3d::read_frame_state(bus, options),
                        raster3d::setup_triangles(raster3d::clip_polygons(frame, 1)), 0, 192, raster3d::Scan::Box);
    ASSERT_EQ(std::memcmp(fast.colour.data(), plain.colour.data(), fast.colour.size() * sizeof(Rgba)), 0) << filtering;
    ASSERT_EQ(std::memcmp(fast.depth.data(), plain.depth.data(), fast.depth.size() * sizeof(float)), 0) << filtering;
    std::size_t drawn = 0;
    for (const Rgba& c : fast.colour) drawn += c.a > 0;
    EXPECT_GT(drawn, 256u * 192u / 4) << filtering;
  }
}

}  // namespace

namespace {

// Row spans test only the columns a triangle's edges can reach, and both they and the fast scan test
// four pixels at a time; they must pass the very pixels the plain pixel-by-pixel scan of the whole box
// passes, thin slivers and far-off vertices included.
TEST(Raster3dRender, SpansDrawWhatTheWholeBoxDraws) {
  auto bus = support::texture_bus();
  support::put_busy_textures(bus);
  ram::write32(bus, kRenderDisp3dCnt, kBlend);
  auto frame = support::busy_frame(2048, 3, 11);
  std::mt19937_64 rng(5);
  auto unit = [&] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };
  for (int i = 0; i < 400; ++i) {
    // slivers: two vertices close together, the third anywhere
    const double x = unit() * 300 - 20, y = unit() * 230 - 20;
    // some with the equal-depth test, some translucent ones writing depth
    const std::uint32_t attr =
        polygon_attr(i % 2 ? 31 : 12, i % 64) | (i % 3 == 0 ? 1u << 14 : 0u) | (i % 5 == 0 ? 1u << 11 : 0u);
    frame.polygons.push_back(make_polygon({at_pixel(x, y, unit()), at_pixel(x + unit() * 1e-3, y + unit() * 200, unit()),
                                           at_pixel(unit() * 256, unit() * 192, unit())},
                                          attr));
  }
  for (std::uint64_t scale : {1u, 3u}) {
    const auto polygons = raster3d::clip_polygons(frame, static_cast<float>(scale));
    const auto triangles = raster3d::setup_triangles(polygons);
    const auto state = raster3d::read_frame_state(bus, {});
    auto box = target(256 * scale, 192 * scale);
    raster3d::draw_rows(box, bus.vram, state, triangles, 0, 192 * scale, raster3d::Scan::Box);
    for (auto scan : {raster3d::Scan::Spans, raster3d::Scan::Fast}) {
      auto other = target(256 * scale, 192 * scale);
      raster3d::draw_rows(other, bus.vram, state, triangles, 0, 192 * scale, scan);
      ASSERT_EQ(std::memcmp(box.colour.data(), other.colour.data(), box.colour.size() * sizeof(Rgba)), 0) << scale;
      ASSERT_EQ(std::memcmp(box.depth.data(), other.depth.data(), box.depth.size() * sizeof(float)), 0) << scale;
      ASSERT_EQ(box.last_id, other.last_id);
      ASSERT_EQ(box.translucent_id, other.translucent_id);
    }
  }
}

// The per-frame work split over workers gives the very triangles of the one-pass path, also into
// buffers left over from a larger frame; clipped, culled and never-drawn polygons included.
TEST(Raster3dRender, FrameWorkOverWorkersMatchesOnePass) {
  auto big = support::busy_frame(2048, 3, 7);
  auto small = support::busy_frame(300, 2, 9);
  small.swap_param = 3;  // manual translucent order, w-buffering
  const std::uint32_t attrs[] = {polygon_attr(20, 1), polygon_attr(0, 2), polygon_attr(31, 3, 3),
                                 polygon_attr(31, 4, 0, 0x80), polygon_attr(31, 5, 0, 0x40)};
  for (std::uint32_t attr : attrs) {
    small.polygons.push_back(
        make_polygon({at_pixel(-40, 10, 0.5), at_pixel(300, 20, 0.2), at_pixel(100, 250, 1.4)}, attr));
    small.polygons.push_back(make_polygon({at_pixel(10, 10, 0.5), at_pixel(10, 50, 0.5), at_pixel(60, 30, 0.5)}, attr));
  }
  tbb::task_arena many(8);
  const raster3d::Workers workers{&many, 16};
  raster3d::FramePrep reused;
  for (const gx::GeometryFrame* frame : {&big, &small, &big, &small}) {
    for (float scale : {1.0f, 3.0f}) {
      const auto expected = raster3d::setup_triangles(raster3d::clip_polygons(*frame, scale));
      ASSERT_GT(expected.size(), frame->polygons.size() / 2);
      raster3d::prepare_frame(reused, *frame, scale, &workers);
      EXPECT_TRUE(reused.triangles == expected) << frame->polygons.size() << " " << scale;
      raster3d::FramePrep fresh;
      raster3d::prepare_frame(fresh, *frame, scale, nullptr);
      EXPECT_TRUE(fresh.triangles == expected) << frame->polygons.size() << " " << scale;
    }
  }
}

}  // namespace

namespace {

// Bilinear filtering between a transparent column and an opaque one, a quarter of the way across:
// a translucent format keeps the quarter of alpha, direct colour drops the pixel.
TEST(Raster3dRender, FilteringKeepsFractionalAlphaOnlyInTranslucentFormats) {
  auto bus = support::texture_bus();
  support::put_palette(bus, 0, {0, 0x7C00});
  std::vector<std::uint8_t> a3i5(64), direct(128);
  for (std::uint32_t i = 0; i < 64; ++i) {
    const bool opaque = i % 2 == 1;  // odd columns
    a3i5[i] = opaque ? (7 << 5) | 1 : 0;
    direct[2 * i] = opaque ? 0x00 : 0;
    direct[2 * i + 1] = opaque ? 0xFC : 0;  // blue with bit 15
  }
  support::put_image(bus, 0, a3i5);
  support::put_image(bus, 0x100, direct);
  for (std::uint32_t format : {1u, 7u}) {
    // s runs at half a texel per pixel: pixel 1's sample lies at s = 0.75, a quarter past texel 0's middle.
    auto p = make_polygon({at_pixel(0, 0, 0.5, 0, 0), at_pixel(256, 0, 0.5, 128, 0), at_pixel(256, 192, 0.5, 128, 96),
                           at_pixel(0, 192, 0.5, 0, 96)},
                          polygon_attr(31));
    p.texture_params = support::tex_params(format, format == 1 ? 0 : 0x100, 0, 0, 0x30000);
    const auto t = draw(bus, frame_of({p}), 256, 192, {1, true, false});
    const Rgba c = t.colour[at(1, 1)];
    if (format == 1) {
      EXPECT_NEAR(c.a, 0.25, 1e-5);
      EXPECT_NEAR(c.b, 1, 1e-5);
    } else {
      EXPECT_EQ(c.a, 0);  // the clear colour: nothing drawn
    }
    // Three quarters across, both formats draw.
    EXPECT_GT(t.colour[at(2, 1)].a, 0.5f) << format;
  }
}

}  // namespace
