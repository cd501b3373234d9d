// From the frame's clip-space polygons to screen polygons: opaque and translucent order, clipping against
// the view volume, viewport mapping and culling.
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "video/raster3d/raster3d.h"
#include "support/gx_commands.h"
#include "support/raster_scene.h"

namespace {

using support::make_polygon;
using support::polygon_attr;

gx::GxVertex clip(double x, double y, double z, double w, double s = 0) { return {x, y, z, w, s, 0, 0, 0, 0}; }

gx::GxPolygon tri(double key_y, std::uint32_t attribute, std::uint32_t texture_params = 0) {
  return make_polygon({clip(-0.5, key_y, 0, 1), clip(0.5, -0.5, 0, 1), clip(0, -0.9, 0, 1)}, attribute,
                      texture_params);
}

std::vector<std::size_t> order_indices(const gx::GeometryFrame& f) {
  std::vector<std::size_t> out;
  for (const auto* p : raster3d::drawing_order(f)) out.push_back(static_cast<std::size_t>(p - f.polygons.data()));
  return out;
}

TEST(Raster3dClip, OpaqueOrTranslucent) {
  struct Case {
    std::uint32_t alpha, format;
    bool opaque;
  } cases[] = {{31, 0, true}, {0, 0, true}, {31, 4, true}, {31, 7, true}, {30, 0, false},
               {1, 4, false}, {31, 1, false}, {31, 6, false}, {0, 6, false}};
  for (const auto& c : cases)
    EXPECT_EQ(raster3d::is_opaque(tri(0, polygon_attr(c.alpha), c.format << 26)), c.opaque)
        << c.alpha << " " << c.format;
}

TEST(Raster3dClip, DrawingOrder) {
  gx::GeometryFrame f;
  f.polygons = {
      tri(0.1, polygon_attr(16)),             // 0 translucent, low
      tri(0.0, polygon_attr(31), 1u << 26),   // 1 A3I5: translucent, lowest
      tri(0.9, polygon_attr(31)),             // 2 opaque
      tri(0.5, polygon_attr(16)),             // 3 translucent, high
      tri(0.1, polygon_attr(16)),             // 4 translucent, same key as 0
      tri(0.2, polygon_attr(0)),              // 5 alpha 0: opaque class
  };
  EXPECT_EQ(order_indices(f), (std::vector<std::size_t>{2, 5, 3, 0, 4, 1}));
  f.swap_param = 1;  // manual sort: translucent ones keep frame order
  EXPECT_EQ(order_indices(f), (std::vector<std::size_t>{2, 5, 0, 1, 3, 4}));
}

TEST(Raster3dClip, SortKey) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto p = make_polygon({clip(0, 0.5, 0, 2), clip(0, nan, 0, 1), clip(0, 3, 0, 0)}, 0);
  // 3 / max(0, 1e-9) is the largest.
  EXPECT_EQ(raster3d::translucent_sort_key(p), 3e9);
  EXPECT_EQ(raster3d::translucent_sort_key(gx::GxPolygon{}), std::numeric_limits<double>::lowest());
}

bool inside(const gx::GxVertex& v) {
  const double eps = 1e-9 * std::max(1.0, std::fabs(v.w));
  return std::fabs(v.x) <= v.w + eps && std::fabs(v.y) <= v.w + eps && std::fabs(v.z) <= v.w + eps;
}

// One triangle poking out through each plane: it gains a vertex and lies inside afterwards.
TEST(Raster3dClip, EachPlane) {
  const gx::GxVertex out[6] = {clip(-2, 0, 0, 1), clip(2, 0, 0, 1), clip(0, -2, 0, 1),
                               clip(0, 2, 0, 1),  clip(0, 0, -2, 1), clip(0, 0, 2, 1)};
  const gx::GxVertex a = clip(0.3, 0.2, 0.1, 1), b = clip(-0.2, 0.3, -0.1, 1);
  for (int plane = 0; plane < 6; ++plane) {
    const auto clipped = raster3d::clip_to_volume(make_polygon({a, b, out[plane]}, 0)).first;
    ASSERT_EQ(clipped.size(), 4u) << plane;
    for (const auto& v : clipped) EXPECT_TRUE(inside(v)) << plane;
    EXPECT_EQ(clipped[0], a);
    EXPECT_EQ(clipped[1], b);
  }
}

TEST(Raster3dClip, BehindTheViewerVanishes) {
  EXPECT_TRUE(raster3d::clip_to_volume(make_polygon({clip(0, 0, 0, -1), clip(0.1, 0, 0, -1), clip(0, 0.1, 0, -1)}, 0))
                  .first.empty());
  // Crossing the near plane z = −w: one vertex more.
  EXPECT_EQ(raster3d::clip_to_volume(make_polygon({clip(0, 0, -3, 1), clip(0.5, 0, 0, 1), clip(0, 0.5, 0, 1)}, 0))
                .first.size(),
            4u);
}

TEST(Raster3dClip, NonFinitePositionsAreDropped) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  for (const gx::GxVertex& bad : {clip(inf, 0, 0, 1), clip(0, -inf, 0, 1), clip(0, 0, nan, 1), clip(0, 0, 0, nan)}) {
    gx::GeometryFrame f;
    f.polygons = {make_polygon({clip(0, 0, 0, 1), clip(0.5, 0, 0, 1), bad}, polygon_attr(31))};
    EXPECT_TRUE(raster3d::clip_to_volume(f.polygons[0]).first.empty());
    EXPECT_TRUE(raster3d::clip_polygons(f, 1).empty());
  }
}

// Area of the polygon (x, y) in the plane, by the shoelace formula.
double plane_area(const raster3d::ClipVertices& v) {
  double a = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto& p = v[i];
    const auto& q = v[(i + 1) % v.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return std::fabs(a) / 2;
}

// Area of the part of a convex polygon inside the square [−1, 1]², counted on a fine grid.
double grid_area(const gx::GxPolygon& p) {
  constexpr int kSteps = 400;
  int inside_count = 0;
  for (int i = 0; i < kSteps; ++i)
    for (int j = 0; j < kSteps; ++j) {
      const double x = -1 + (i + 0.5) * 2 / kSteps, y = -1 + (j + 0.5) * 2 / kSteps;
      int sign = 0;
      bool in = true;
      for (std::size_t k = 0; k < p.vertices.size() && in; ++k) {
        const auto& a = p.vertices[k];
        const auto& b = p.vertices[(k + 1) % p.vertices.size()];
        const double c = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        const int s = c > 0 ? 1 : (c < 0 ? -1 : 0);
        if (s != 0 && sign != 0 && s != sign) in = false;
        if (s != 0) sign = s;
      }
      inside_count += in;
    }
  return inside_count * 4.0 / (kSteps * kSteps);
}

TEST(Raster3dClip, PropertyEveryVertexInsideAndAreaKept) {
  std::mt19937_64 rng(20261213);
  auto unit = [&] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };
  for (int n = 0; n < 3000; ++n) {
    gx::GxPolygon p;
    const int count = 3 + static_cast<int>(rng() % 2);
    for (int k = 0; k < count; ++k)
      p.vertices.push_back(clip(unit() * 6 - 3, unit() * 6 - 3, unit() * 6 - 3, unit() * 4 - 1, unit()));
    const auto pieces = raster3d::clip_to_volume(p);
    EXPECT_TRUE(pieces.split || pieces.second.empty()) << n;
    for (const auto* clipped : {&pieces.first, &pieces.second}) {
      for (const auto& v : *clipped) ASSERT_TRUE(inside(v)) << n;
      if (!clipped->empty()) {
        EXPECT_GE(clipped->size(), 3u);
      }
    }
  }
  // Entirely inside: the polygon comes back unchanged.
  for (int n = 0; n < 1000; ++n) {
    gx::GxPolygon p;
    const double w = 0.5 + unit() * 3;
    for (int k = 0; k < 4; ++k)
      p.vertices.push_back(clip((unit() * 2 - 1) * w, (unit() * 2 - 1) * w, (unit() * 2 - 1) * w, w, unit()));
    const auto clipped = raster3d::clip_to_volume(p).first;
    ASSERT_EQ(clipped.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(clipped[k], p.vertices[k]);
  }
  // Flat triangles (w = 1, z = 0) partly outside: what is kept is exactly their part inside the square.
  for (int n = 0; n < 40; ++n) {
    gx::GxPolygon p;
    for (int k = 0; k < 3; ++k) p.vertices.push_back(clip(unit() * 4 - 2, unit() * 4 - 2, 0, 1));
    const auto clipped = raster3d::clip_to_volume(p).first;
    const double want = grid_area(p);
    EXPECT_NEAR(clipped.empty() ? 0.0 : plane_area(clipped), want, 0.02 + want * 0.01) << n;
  }
}

// Screen pixels of the 256 x 192 target that the polygons' fan triangles cover at their centres.
std::vector<bool> covered(const std::vector<raster3d::ClippedPolygon>& polygons) {
  std::vector<bool> out(256 * 192, false);
  for (const auto& p : polygons)
    for (std::size_t i = 1; i + 1 < p.vertices.size(); ++i) {
      const auto &a = p.vertices[0], &b = p.vertices[i], &c = p.vertices[i + 1];
      for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x) {
          const double px = x + 0.5, py = y + 0.5;
          const double e0 = (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
          const double e1 = (c.x - b.x) * (py - b.y) - (c.y - b.y) * (px - b.x);
          const double e2 = (a.x - c.x) * (py - c.y) - (a.y - c.y) * (px - c.x);
          if ((e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0)) out[y * 256 + x] = true;
        }
    }
  return out;
}

// A quad that is not convex (here a bow-tie) could leave more vertices after clipping than any convex
// polygon can. It is clipped as its two fan triangles, which is the coverage its fan draws anyway.
TEST(Raster3dClip, AQuadThatIsNotConvexIsClippedAsItsFanTriangles) {
  auto e = gx::new_engine();
  support::GxCommands list;
  list.mtx_mode(0).identity().mtx_mode(1).identity().mtx_mode(2).identity();
  list.polygon_attr(0x001F00C0).begin(1);
  list.vtx16(1.0544, -1.0326, -2.9135).vtx16(-1.6277, 1.8958, 0.6655);
  list.vtx16(0.5503, -2.7357, -2.7549).vtx16(-1.7772, -0.1139, 2.6577);
  list.end().swap(0);
  list.send_packed(e);
  ASSERT_EQ(e.frame.polygons.size(), 1u);
  const auto clipped = raster3d::clip_polygons(e.frame, 1);
  ASSERT_FALSE(clipped.empty());
  for (const auto& p : clipped) {
    EXPECT_EQ(p.source, &e.frame.polygons[0]);
    EXPECT_LE(p.vertices.size(), 9u);  // a triangle gains at most one vertex per plane
    for (const auto& v : p.vertices) {
      EXPECT_GE(v.x, -1e-3);
      EXPECT_LE(v.x, 256 + 1e-3);
      EXPECT_GE(v.y, -1e-3);
      EXPECT_LE(v.y, 192 + 1e-3);
    }
  }
  // With w = 1 clip space is the screen's own affine space: a pixel is covered when its centre lies in
  // one of the two fan triangles and the depth there lies within the near and far planes.
  const auto& v = e.frame.polygons[0].vertices;
  const auto in_fan_triangle = [](const gx::GxVertex& a, const gx::GxVertex& b, const gx::GxVertex& c, double x,
                                  double y) {
    const double d = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    const double l1 = ((x - a.x) * (c.y - a.y) - (c.x - a.x) * (y - a.y)) / d;
    const double l2 = ((b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y)) / d;
    const double z = a.z + l1 * (b.z - a.z) + l2 * (c.z - a.z);
    return l1 >= 0 && l2 >= 0 && l1 + l2 <= 1 && std::fabs(z) <= 1;
  };
  const std::vector<bool> got = covered(clipped);
  int covered_pixels = 0, mismatched = 0;
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x) {
      const double nx = (x + 0.5) / 128 - 1, ny = 1 - (y + 0.5) / 96;
      const bool want = in_fan_triangle(v[0], v[1], v[2], nx, ny) || in_fan_triangle(v[0], v[2], v[3], nx, ny);
      covered_pixels += want;
      mismatched += want != got[y * 256 + x];
    }
  EXPECT_GT(covered_pixels, 1000);
  EXPECT_LE(mismatched, 8);  // pixels whose centres lie on an edge, within rounding
}

// Random quads, bow-ties among them, straddling every plane: nothing overflows, and every piece lies
// inside the view volume with no more vertices than a triangle can gain.
TEST(Raster3dClip, PropertyRandomQuadsNeverOverflow) {
  std::mt19937_64 rng(32);
  auto unit = [&] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };
  std::size_t pieces = 0;
  for (int n = 0; n < 40000; ++n) {
    gx::GeometryFrame f;
    gx::GxPolygon p;
    p.attribute = polygon_attr(31);
    for (int k = 0; k < 4; ++k) p.vertices.push_back(clip(unit() * 6 - 3, unit() * 6 - 3, unit() * 6 - 3, 1));
    f.polygons = {p};
    const auto clipped = raster3d::clip_polygons(f, 1);
    pieces += clipped.size();
    ASSERT_LE(clipped.size(), 2u) << n;
    for (const auto& c : clipped) {
      ASSERT_GE(c.vertices.size(), 3u) << n;
      for (const auto& s : c.vertices) {
        ASSERT_TRUE(s.x >= -1e-3 && s.x <= 256 + 1e-3 && s.y >= -1e-3 && s.y <= 192 + 1e-3) << n;
      }
    }
  }
  EXPECT_GT(pieces, 1000u);
}

TEST(Raster3dClip, ViewportMapping) {
  const gx::GxVertex v[] = {clip(-1, 1, -1, 1), clip(1, -1, 1, 1), clip(0, 0, 0, 2), {0.5, 0.5, 0, 1e-12, 3, 4, 31, 0, 15.5}};
  const gx::Viewport full{0, 0, 255, 191};
  auto s = raster3d::to_screen(v, full, 1, false);
  EXPECT_EQ(s[0].x, 0);
  EXPECT_EQ(s[0].y, 0);
  EXPECT_EQ(s[0].depth, 0);
  EXPECT_EQ(s[1].x, 256);
  EXPECT_EQ(s[1].y, 192);
  EXPECT_EQ(s[1].depth, 1);
  EXPECT_EQ(s[2].x, 128);
  EXPECT_EQ(s[2].y, 96);
  EXPECT_EQ(s[2].depth, 0.5f);
  EXPECT_EQ(s[3].w, 1e-9f);
  EXPECT_EQ(s[3].s, 3);
  EXPECT_EQ(s[3].t, 4);
  EXPECT_EQ(s[3].r, 1);
  EXPECT_EQ(s[3].g, 0);
  EXPECT_EQ(s[3].b, 0.5f);
  // Scale 2 doubles the coordinates; w-buffering puts w in the depth.
  auto s2 = raster3d::to_screen(v, full, 2, true);
  EXPECT_EQ(s2[1].x, 512);
  EXPECT_EQ(s2[1].y, 384);
  EXPECT_EQ(s2[2].depth, 2);
  EXPECT_EQ(s2[3].depth, 1e-9f);
  // A viewport in the screen's lower-left quarter (y counts from the bottom).
  auto q = raster3d::to_screen(v, gx::Viewport{0, 0, 127, 95}, 1, false);
  EXPECT_EQ(q[0].x, 0);
  EXPECT_EQ(q[0].y, 96);
  EXPECT_EQ(q[1].x, 128);
  EXPECT_EQ(q[1].y, 192);
}

TEST(Raster3dClip, Culling) {
  // Screen order (0,0) → (0,100) → (100,0) in y-down pixels has a negative area sum: a front face.
  const auto front = [](std::uint32_t faces) {
    return make_polygon({support::at_pixel(10, 10, 0.5), support::at_pixel(10, 100, 0.5),
                         support::at_pixel(100, 10, 0.5)},
                        polygon_attr(31, 0, 0, faces));
  };
  const auto back = [](std::uint32_t faces) {
    return make_polygon({support::at_pixel(10, 10, 0.5), support::at_pixel(100, 10, 0.5),
                         support::at_pixel(10, 100, 0.5)},
                        polygon_attr(31, 0, 0, faces));
  };
  const auto flat = [](std::uint32_t faces) {
    return make_polygon({support::at_pixel(12, 12, 0.5), support::at_pixel(48, 48, 0.5),
                         support::at_pixel(96, 96, 0.5)},
                        polygon_attr(31, 0, 0, faces));
  };
  struct Case {
    gx::GxPolygon p;
    bool kept;
  } cases[] = {{front(0x80), true}, {front(0x40), false}, {back(0x40), true}, {back(0x80), false},
               {flat(0x40), true},  {flat(0x80), false},  {front(0), false}, {back(0xC0), true}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    gx::GeometryFrame f;
    f.polygons = {cases[i].p};
    EXPECT_EQ(raster3d::clip_polygons(f, 1).size(), cases[i].kept ? 1u : 0u) << i;
  }
  EXPECT_LT(raster3d::screen_area(raster3d::clip_polygons(
                                      gx::GeometryFrame{{front(0xC0)}, {0, 0, 255, 191}, 0}, 1)[0]
                                      .vertices),
            0);
}

TEST(Raster3dClip, NanAreaIsCulled) {
  gx::GeometryFrame f;
  f.polygons = {make_polygon({clip(0, 0, 0, 1), clip(0.5, 0, 0, 1), clip(0, 0.5, 0, 1)}, polygon_attr(31))};
  EXPECT_EQ(raster3d::clip_polygons(f, 1).size(), 1u);
  // An infinite scale makes 0 × ∞ coordinates, whose area is NaN: neither face, so not drawn.
  EXPECT_TRUE(raster3d::clip_polygons(f, std::numeric_limits<float>::infinity()).empty());
}

}  // namespace
