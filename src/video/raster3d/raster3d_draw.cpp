// Triangle setup and the per-pixel pipeline: coverage with a top-left fill rule, depth test,
// perspective-correct interpolation, texel, polygon mode, alpha test and blending.
#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <limits>
#include <optional>

#include "video/raster3d/raster3d_internal.h"
#include "video/raster3d/raster3d_texel.h"

namespace raster3d {

namespace {

constexpr float kMinArea = 1e-6f;
// Four f32 or i32 lanes; every operation works lane by lane as the scalar one does.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

F4 load4(const float (&v)[4]) {
  F4 out;
  std::memcpy(&out, v, sizeof out);
  return out;
}
// Below this box width testing every pixel four at a time costs less than working out row spans.
constexpr std::int64_t kWholeBoxColumns = 32;

// The two triangles on either side of an edge see it in opposite directions once both are turned to
// the same winding, so exactly one of them owns the pixels lying on it: no pixel of a shared edge is
// drawn twice (a translucent quad shows no seam) and none is left out.
bool owns(float ax, float ay, float bx, float by, bool flipped) {
  float dx = bx - ax, dy = by - ay;
  if (flipped) dx = -dx, dy = -dy;
  return dy < 0 || (dy == 0 && dx > 0);
}

Triangle make_triangle(const ClippedPolygon& p, const ScreenVertex& a, const ScreenVertex& b,
                       const ScreenVertex& c) {
  Triangle t{};
  const ScreenVertex* v[3] = {&a, &b, &c};
  for (int k = 0; k < 3; ++k) {
    t.x[k] = v[k]->x;
    t.y[k] = v[k]->y;
    t.depth[k] = v[k]->depth;
    t.inv_w[k] = 1 / v[k]->w;
    t.s[k] = v[k]->s;
    t.t[k] = v[k]->t;
    t.r[k] = v[k]->r;
    t.g[k] = v[k]->g;
    t.b[k] = v[k]->b;
  }
  for (int k = 0; k < 3; ++k) {
    const float* from[4] = {t.s, t.t, t.r, t.g};
    for (int ch = 0; ch < 4; ++ch) t.strg[k][ch] = k == 0 ? from[ch][0] : from[ch][k] - from[ch][0];
  }
  t.area = (t.y[2] - t.y[0]) * (t.x[1] - t.x[0]) - (t.y[1] - t.y[0]) * (t.x[2] - t.x[0]);
  const bool flipped = t.area < 0;
  t.owns_edge[0] = owns(t.x[1], t.y[1], t.x[2], t.y[2], flipped);
  t.owns_edge[1] = owns(t.x[2], t.y[2], t.x[0], t.y[0], flipped);
  t.owns_edge[2] = owns(t.x[0], t.y[0], t.x[1], t.y[1], flipped);
  t.min_x = std::min({t.x[0], t.x[1], t.x[2]});
  t.max_x = std::max({t.x[0], t.x[1], t.x[2]});
  t.min_y = std::min({t.y[0], t.y[1], t.y[2]});
  t.max_y = std::max({t.y[0], t.y[1], t.y[2]});
  t.attribute = p.source->attribute;
  t.texture_params = p.source->texture_params;
  t.palette_base = p.source->palette_base;
  t.texture = texture_view(t.texture_params, t.palette_base);
  return t;
}

// Integer pixel range [lo, hi] of a float range already limited to the target, truncated toward zero.
std::int64_t pixel_index(float v) { return std::max<std::int64_t>(gx::trunc_saturate<std::int64_t>(v), 0); }

struct Shade {
  float r, g, b, a;
};

template <class Reader>
std::optional<Texel> bilinear(const Reader& reader, const Triangle& tri, float s, float t) {
  const float u = s - 0.5f, v = t - 0.5f;
  const float x = std::floor(u), y = std::floor(v);
  const float fx = u - x, fy = v - y;
  const std::int32_t ix = gx::trunc_saturate<std::int32_t>(x), iy = gx::trunc_saturate<std::int32_t>(y);
  const std::int32_t ix1 = ix == INT32_MAX ? ix : ix + 1, iy1 = iy == INT32_MAX ? iy : iy + 1;
  const std::int32_t xs[4] = {ix, ix1, ix, ix1}, ys[4] = {iy, iy, iy1, iy1};
  const float weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  float r = 0, g = 0, b = 0, alpha = 0;
  for (int k = 0; k < 4; ++k) {
    const auto texel = texel::sample(reader, tri.texture, xs[k], ys[k]);
    if (!texel) continue;
    const float wa = weights[k] * texel->a;
    r += wa * texel->r, g += wa * texel->g, b += wa * texel->b;
    alpha += wa;
  }
  const std::uint32_t format = tri.texture.format;
  const bool translucent_format = format == 1 || format == 6;
  if (!(alpha > 0)) return std::nullopt;
  if (alpha < 0.5f && !translucent_format) return std::nullopt;
  return Texel{r / alpha, g / alpha, b / alpha, translucent_format ? alpha : 1.0f};
}

template <class Reader>
[[gnu::always_inline]] inline std::optional<Texel> texel_at(const Reader& reader, const FrameState& st, const Triangle& tri, float s, float t) {
  if (tri.texture.format == 0) return Texel{1, 1, 1, 1};
  if (st.options.texture_filtering) return bilinear(reader, tri, s, t);
  return texel::sample(reader, tri.texture, floor_to_i32(s), floor_to_i32(t));
}

Rgba toon_entry(const FrameState& st, float vr) {
  if (!st.options.smooth_toon) {
    const auto k = std::min<std::int64_t>(pixel_index(vr * 31), 31);
    return st.toon[static_cast<std::size_t>(k)];
  }
  float x = std::clamp(vr * 31, 0.0f, 31.0f);
  if (std::isnan(x)) x = 0;
  const float k = std::floor(x), f = x - k;
  const auto i = static_cast<std::size_t>(k);
  const Rgba& a = st.toon[i];
  const Rgba& b = st.toon[std::min<std::size_t>(i, 30) + 1];
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, 1};
}

// The polygon mode applied to texel and vertex colour; nothing when the pixel is dropped.
[[gnu::always_inline]] inline std::optional<Shade> shade(const FrameState& st, const Triangle& tri, const Texel& tx, float vr, float vg,
                           float vb) {
  const float alpha = kChannel[(tri.attribute >> 16) & 31];
  switch ((tri.attribute >> 4) & 3) {
    case 0: return Shade{vr * tx.r, vg * tx.g, vb * tx.b, tx.a * alpha};
    case 1:
      return Shade{vr * (1 - tx.a) + tx.r * tx.a, vg * (1 - tx.a) + tx.g * tx.a, vb * (1 - tx.a) + tx.b * tx.a, alpha};
    case 2: {
      const Rgba t = toon_entry(st, vr);
      if ((st.disp3dcnt & 2) == 0) return Shade{tx.r * t.r, tx.g * t.g, tx.b * t.b, tx.a * alpha};
      return Shade{std::min(1.0f, tx.r * vr + t.r), std::min(1.0f, tx.g * vr + t.g), std::min(1.0f, tx.b * vr + t.b),
                   tx.a * alpha};
    }
    default: return std::nullopt;
  }
}

[[gnu::always_inline]] inline void write_pixel(RasterTarget& target, std::size_t at, const FrameState& st, const Triangle& tri, const Shade& c,
                 float depth) {
  const auto id = static_cast<std::uint8_t>((tri.attribute >> 24) & 63);
  Rgba& old = target.colour[at];
  if ((st.disp3dcnt & 8) == 0 || c.a >= 1 || old.a <= 0) {
    old = {c.r, c.g, c.b, c.a};
    target.depth[at] = depth;
    if (c.a >= 1) target.opaque_id[at] = id;
  } else {
    old = {old.r * (1 - c.a) + c.r * c.a, old.g * (1 - c.a) + c.g * c.a, old.b * (1 - c.a) + c.b * c.a,
           std::max(old.a, c.a)};
    if ((tri.attribute & (1u << 11)) != 0) target.depth[at] = depth;
  }
  target.last_id[at] = id;
  target.translucent_id[at] = c.a >= 1 ? kNoPolygon : id;
}

// Depth and perspective-correct weights of vertices 1 and 2 at a pixel centre with edge values w0 and
// w1. T is f32, or four f32 lanes that each work out exactly what f32 does.
template <class T>
struct Weights {
  T depth, p1, p2;
};

template <class T>
[[gnu::always_inline]] inline Weights<T> weights(const Triangle& tri, T w0, T w1) {
  const T b0 = w0 / tri.area, b1 = w1 / tri.area, b2 = 1.0f - b0 - b1;
  // Written from the first vertex so that a polygon of constant depth gives exactly that depth.
  const T depth = tri.depth[0] + b1 * (tri.depth[1] - tri.depth[0]) + b2 * (tri.depth[2] - tri.depth[0]);
  // Values are taken from vertex 0 along the two sides, so a value the three vertices share comes out
  // exactly.
  const T inv_q = 1.0f / (b0 * tri.inv_w[0] + b1 * tri.inv_w[1] + b2 * tri.inv_w[2]);
  return {depth, b1 * tri.inv_w[1] * inv_q, b2 * tri.inv_w[2] * inv_q};
}

// A covered pixel with its depth and weights: depth test, interpolation, texel, polygon mode, alpha
// test and write.
template <class Reader>
[[gnu::always_inline]] inline void draw_covered(RasterTarget& target, const Reader& reader, const FrameState& st,
                                                const Triangle& tri, std::uint64_t px_x, std::uint64_t px_y,
                                                float depth, float p1, float p2) {
  const std::size_t at = (px_y - target.first_row) * target.width + px_x;
  const float stored = target.depth[at];
  const bool pass = (tri.attribute & (1u << 14)) != 0 ? std::fabs(depth - stored) < 0.001f : depth < stored;
  if (!pass) return;

  auto interp = [&](const float (&v)[3]) { return v[0] + p1 * (v[1] - v[0]) + p2 * (v[2] - v[0]); };
  // s, t, r and g side by side, each lane the very sum interp forms.
  const F4 strg = load4(tri.strg[0]) + p1 * load4(tri.strg[1]) + p2 * load4(tri.strg[2]);
  const auto texel = texel_at(reader, st, tri, strg[0], strg[1]);
  if (!texel) return;
  const auto c = shade(st, tri, *texel, strg[2], strg[3], interp(tri.b));
  if (!c || c->a <= st.alpha_ref) return;
  // A translucent polygon does not blend onto pixels it (or another polygon of its id) left translucent.
  if (c->a < 1 && target.translucent_id[at] == ((tri.attribute >> 24) & 63)) return;
  write_pixel(target, at, st, tri, *c, depth);
}

// One pixel tested on its own: the plain form of the coverage test that the four-wide scan must match.
template <class Reader>
void draw_pixel(RasterTarget& target, const Reader& reader, const FrameState& st, const Triangle& tri,
                std::uint64_t px_x, std::uint64_t px_y) {
  const float px = static_cast<float>(px_x) + 0.5f, py = static_cast<float>(px_y) + 0.5f;
  const float w0 = (tri.x[1] - px) * (tri.y[2] - py) - (tri.x[2] - px) * (tri.y[1] - py);
  const float w1 = (tri.x[2] - px) * (tri.y[0] - py) - (tri.x[0] - px) * (tri.y[2] - py);
  const float w2 = (tri.x[0] - px) * (tri.y[1] - py) - (tri.x[1] - px) * (tri.y[0] - py);
  const float sign = tri.area < 0 ? -1.0f : 1.0f;
  const float e0 = sign * w0, e1 = sign * w1, e2 = sign * w2;
  const bool covered = (e0 > 0 || (e0 == 0 && tri.owns_edge[0])) & (e1 > 0 || (e1 == 0 && tri.owns_edge[1])) &
                       (e2 > 0 || (e2 == 0 && tri.owns_edge[2]));
  if (!covered) return;
  const auto w = weights(tri, w0, w1);
  draw_covered(target, reader, st, tri, px_x, px_y, w.depth, w.p1, w.p2);
}

// Four neighbouring pixels at once. Each lane does the very f32 operations draw_pixel does, in the same
// order (no fused multiply-add), so each lane's values and verdict are bit for bit draw_pixel's.

// Bit k set for each lane k whose mask is all ones.
inline unsigned lane_bits(I4 mask) {
#if defined(__SSE__)
  return static_cast<unsigned>(__builtin_ia32_movmskps(std::bit_cast<F4>(mask)));
#else
  return (mask[0] & 1u) | (mask[1] & 2u) | (mask[2] & 4u) | (mask[3] & 8u);
#endif
}

template <class Reader>
void draw_run(RasterTarget& target, const Reader& reader, const FrameState& st, const Triangle& tri, std::uint64_t y,
              std::int64_t lo, std::int64_t hi) {
  const float py = static_cast<float>(y) + 0.5f;
  const float dy0 = tri.y[0] - py, dy1 = tri.y[1] - py, dy2 = tri.y[2] - py;
  const float sign = tri.area < 0 ? -1.0f : 1.0f;
  // e > 0 is e >= the least positive f32 (NaN failing both), so each edge's test is one comparison
  // against 0 where the triangle owns the edge and against that value where it does not.
  constexpr float kLeast = std::numeric_limits<float>::denorm_min();
  const float at_least0 = tri.owns_edge[0] ? 0.0f : kLeast, at_least1 = tri.owns_edge[1] ? 0.0f : kLeast,
              at_least2 = tri.owns_edge[2] ? 0.0f : kLeast;
  const I4 lane = {0, 1, 2, 3};
  const std::size_t row_at = (y - target.first_row) * target.width;
  const bool within_depth = (tri.attribute & (1u << 14)) != 0;
  // Pixel centres step by 4 exactly: they are halves of integers far below 2^22.
  const auto first = static_cast<float>(lo);
  F4 px = F4{first, first + 1, first + 2, first + 3} + 0.5f;
  for (std::int64_t x = lo; x <= hi; x += 4, px += 4.0f) {
    const F4 w0 = (tri.x[1] - px) * dy2 - (tri.x[2] - px) * dy1;
    const F4 w1 = (tri.x[2] - px) * dy0 - (tri.x[0] - px) * dy2;
    const F4 w2 = (tri.x[0] - px) * dy1 - (tri.x[1] - px) * dy0;
    const F4 e0 = sign * w0, e1 = sign * w1, e2 = sign * w2;
    const I4 covered = (e0 >= at_least0) & (e1 >= at_least1) & (e2 >= at_least2) &
                       (lane <= static_cast<std::int32_t>(hi - x));
    unsigned bits = lane_bits(covered);
    if (bits == 0) continue;
    const auto w = weights(tri, w0, w1);
    // Lanes that surely fail the depth test are dropped here already (each pixel is its own, so no lane's
    // write changes another's stored depth); draw_covered tests every lane it gets as before.
    if (x + 3 < static_cast<std::int64_t>(target.width)) {
      F4 stored;
      std::memcpy(&stored, target.depth.data() + row_at + static_cast<std::size_t>(x), sizeof stored);
      const I4 pass = within_depth ? (std::bit_cast<F4>(std::bit_cast<I4>(w.depth - stored) & 0x7FFFFFFF) < 0.001f)
                                   : (w.depth < stored);
      bits &= lane_bits(pass);
      if (bits == 0) continue;
    }
    alignas(16) float depth[4], p1[4], p2[4];
    std::memcpy(depth, &w.depth, sizeof depth);
    std::memcpy(p1, &w.p1, sizeof p1);
    std::memcpy(p2, &w.p2, sizeof p2);
    do {
      const int k = std::countr_zero(bits);
      draw_covered(target, reader, st, tri, static_cast<std::uint64_t>(x + k), y, depth[k], p1[k], p2[k]);
      bits &= bits - 1;
    } while (bits != 0);
  }
}

// The columns of row y where the pixel test can pass: a superset, so that testing only these pixels
// draws exactly what testing the whole box draws. Each edge value is linear along the row; worked out
// in f64 it lies within delta of what the pixel test computes in f32 (a few f32 roundings of products
// no larger than the box), so a column where the f64 value is below −delta fails for certain.
std::pair<std::int64_t, std::int64_t> row_span(const Triangle& tri, std::uint64_t y, std::int64_t lo, std::int64_t hi) {
  const double py = static_cast<double>(y) + 0.5;
  const double width = double{tri.max_x} - tri.min_x + 2, height = double{tri.max_y} - tri.min_y + 2;
  const double delta = 32 * 0x1.0p-24 * width * height;
  const double sign = tri.area < 0 ? -1 : 1;
  constexpr int kFrom[3] = {1, 2, 0}, kTo[3] = {2, 0, 1};
  for (int k = 0; k < 3 && lo <= hi; ++k) {
    const double xa = tri.x[kFrom[k]], ya = tri.y[kFrom[k]], xb = tri.x[kTo[k]], yb = tri.y[kTo[k]];
    // edge value at sample column px: c + px × slope
    const double c = sign * (xa * (yb - py) - xb * (ya - py)), slope = sign * (ya - yb);
    // Columns X with c + (X + 0.5) × slope >= −delta.
    if (slope == 0) {
      if (c < -delta) return {1, 0};
      continue;
    }
    // Kept well inside the i64 range so that the one column of slack cannot overflow.
    const double edge = std::clamp((-delta - c) / slope - 0.5, -0x1p62, 0x1p62);
    if (slope > 0)
      lo = std::max(lo, gx::trunc_saturate<std::int64_t>(std::ceil(edge)) - 1);
    else
      hi = std::min(hi, gx::trunc_saturate<std::int64_t>(std::floor(edge)) + 1);
  }
  return {lo, hi};
}

}  // namespace

namespace {

// The fan triangles of a polygon that can draw a pixel: none for alpha 0 and shadow polygons, and
// none that is degenerate.
template <class Each>
void for_each_fan_triangle(const ClippedPolygon& p, const Each& each) {
  const std::uint32_t attr = p.source->attribute;
  if (((attr >> 16) & 31) == 0 || ((attr >> 4) & 3) == 3) return;  // alpha 0 and shadow: never drawn
  const ScreenVertex& a = p.vertices[0];
  for (std::size_t i = 1; i + 1 < p.vertices.size(); ++i) {
    const ScreenVertex &b = p.vertices[i], &c = p.vertices[i + 1];
    // The very product make_triangle forms.
    const float area = (c.y - a.y) * (b.x - a.x) - (b.y - a.y) * (c.x - a.x);
    if (std::fabs(area) >= kMinArea) each(b, c);
  }
}

}  // namespace

std::uint32_t triangle_count(const ClippedPolygon& p) {
  std::uint32_t n = 0;
  for_each_fan_triangle(p, [&](const ScreenVertex&, const ScreenVertex&) { ++n; });
  return n;
}

void setup_polygon(const ClippedPolygon& p, Triangle* out) {
  for_each_fan_triangle(p, [&](const ScreenVertex& b, const ScreenVertex& c) {
    *out++ = make_triangle(p, p.vertices[0], b, c);
  });
}

std::vector<Triangle> setup_triangles(const std::vector<ClippedPolygon>& polygons) {
  std::vector<Triangle> out;
  for (const ClippedPolygon& p : polygons) {
    const std::size_t at = out.size();
    out.resize(at + triangle_count(p));
    setup_polygon(p, out.data() + at);
  }
  return out;
}

void draw_rows(RasterTarget& target, const vram::VramBanks& vram, const FrameState& st,
               const std::vector<Triangle>& triangles, std::uint64_t row0, std::uint64_t rows, Scan scan) {
  const auto last_row = static_cast<float>(row0 + rows - 1);
  const auto last_col = static_cast<float>(target.width - 1);
  for (const Triangle& tri : triangles) {
    // Triangles whose rows surely lie outside the band, by the very rule the row range below follows:
    // rows from the truncated top, which lies past the last row, or up to the truncated bottom, which
    // lies above the first row (but for row 0, where a bottom above the screen still gives row 0).
    if (tri.min_y >= last_row + 1 || (row0 > 0 && tri.max_y < static_cast<float>(row0))) continue;
    const std::int64_t y_min = pixel_index(std::max(static_cast<float>(row0), tri.min_y));
    const std::int64_t y_max = pixel_index(std::min(last_row, tri.max_y));
    const std::int64_t x_min = pixel_index(std::max(0.0f, tri.min_x));
    const std::int64_t x_max = pixel_index(std::min(last_col, tri.max_x));
    if (y_max < y_min || x_max < x_min) continue;
    // Small triangles test their whole box four pixels at a time; larger ones only the columns each
    // row's edges can reach.
    const bool spans = scan == Scan::Spans || (scan == Scan::Fast && x_max - x_min >= kWholeBoxColumns);
    auto rows_with = [&](const auto& reader) {
      for (auto y = static_cast<std::uint64_t>(y_min); y <= static_cast<std::uint64_t>(y_max); ++y) {
        if (scan == Scan::Box) {
          for (std::int64_t x = x_min; x <= x_max; ++x) draw_pixel(target, reader, st, tri, static_cast<std::uint64_t>(x), y);
          continue;
        }
        const auto [lo, hi] = spans ? row_span(tri, y, x_min, x_max) : std::pair{x_min, x_max};
        draw_run(target, reader, st, tri, y, lo, hi);
      }
    };
    // A texture lying in one run of VRAM is read straight from the banks; others through the tables.
    if (const auto flat = flatten(vram, tri.texture))
      rows_with(texel::FlatReader{vram.bytes.data(), *flat});
    else
      rows_with(texel::Reader{vram});
  }
}

}  // namespace raster3d
