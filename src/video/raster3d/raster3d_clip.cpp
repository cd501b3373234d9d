// From clip-space polygons to the screen-space polygons the renderers draw, in drawing order.
#include <algorithm>
#include <cmath>
#include <limits>

#include "video/raster3d/raster3d.h"
#include "video/raster3d/raster3d_internal.h"

namespace raster3d {

namespace {

constexpr double kMinW = 1e-9;

std::uint32_t alpha_of(const gx::GxPolygon& p) { return (p.attribute >> 16) & 31; }
std::uint32_t format_of(const gx::GxPolygon& p) { return (p.texture_params >> 26) & 7; }

// Signed distance to each plane of the view volume, in the clipping order; inside when >= 0.
using PlaneDistance = double (*)(const gx::GxVertex&);
constexpr std::array<PlaneDistance, 6> kPlanes = {
    [](const gx::GxVertex& v) { return v.x + v.w; }, [](const gx::GxVertex& v) { return v.w - v.x; },
    [](const gx::GxVertex& v) { return v.y + v.w; }, [](const gx::GxVertex& v) { return v.w - v.y; },
    [](const gx::GxVertex& v) { return v.z + v.w; }, [](const gx::GxVertex& v) { return v.w - v.z; },
};

gx::GxVertex lerp(const gx::GxVertex& c, const gx::GxVertex& n, double t) {
  auto mix = [t](double a, double b) { return a + (b - a) * t; };
  return {mix(c.x, n.x), mix(c.y, n.y), mix(c.z, n.z), mix(c.w, n.w), mix(c.s, n.s),
          mix(c.t, n.t), mix(c.r, n.r), mix(c.g, n.g), mix(c.b, n.b)};
}

// One plane of Sutherland-Hodgman. A plane that crosses the outline more than twice (possible only for
// a polygon that is not convex) is refused with false before anything is written: only then could the
// output outgrow the input by more than one vertex.
bool clip_plane(const ClipVertices& in, ClipVertices& out, PlaneDistance d) {
  std::array<double, kMaxClippedVertices> dist{};
  std::uint32_t crossings = 0;
  for (std::size_t i = 0; i < in.size(); ++i) dist[i] = d(in[i]);
  for (std::size_t i = 0; i < in.size(); ++i) crossings += (dist[i] >= 0) != (dist[(i + 1) % in.size()] >= 0);
  if (crossings > 2) return false;
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    const gx::GxVertex& c = in[i];
    const gx::GxVertex& n = in[(i + 1) % in.size()];
    const double dc = dist[i], dn = dist[(i + 1) % in.size()];
    if (dc >= 0) {
      out.push_back(c);
      if (dn < 0) out.push_back(lerp(c, n, dc / (dc - dn)));
    } else if (dn >= 0) {
      out.push_back(lerp(c, n, dc / (dc - dn)));
    }
  }
  return true;
}

// The vertices clipped against the six planes into out (empty when they vanish or fewer than 3 are
// left); false, with out empty, when a plane crosses the outline more than twice. Each plane adds at
// most one vertex, so 4 + 6 always fit.
bool clip_outline(std::span<const gx::GxVertex> vertices, ClipVertices& out) {
  ClipVertices other;
  ClipVertices* a = &out;
  ClipVertices* b = &other;
  out.clear();
  for (const auto& v : vertices) a->push_back(v);
  for (PlaneDistance d : kPlanes) {
    if (!clip_plane(*a, *b, d)) {
      out.clear();
      return false;
    }
    std::swap(a, b);
    if (a->empty()) break;
  }
  if (a->size() < 3) {
    out.clear();
    return true;
  }
  if (a != &out) out = *a;
  return true;
}

bool finite_position(const gx::GxVertex& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// Larger keys first; stable, so equal keys keep frame order.
void sort_translucent(std::span<const gx::GxPolygon*> list, std::vector<std::pair<double, const gx::GxPolygon*>>& keyed) {
  keyed.clear();
  for (const auto* p : list) keyed.emplace_back(translucent_sort_key(*p), p);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = keyed[i].second;
}

}  // namespace

bool is_opaque(const gx::GxPolygon& p) {
  const std::uint32_t a = alpha_of(p), f = format_of(p);
  return (a == 31 || a == 0) && f != 1 && f != 6;
}

std::vector<const gx::GxPolygon*> select_opaque(const gx::PolygonList& polygons) {
  std::vector<const gx::GxPolygon*> out;
  for (const auto& p : polygons)
    if (is_opaque(p)) out.push_back(&p);
  return out;
}

std::vector<const gx::GxPolygon*> select_translucent(const gx::PolygonList& polygons) {
  std::vector<const gx::GxPolygon*> out;
  for (const auto& p : polygons)
    if (!is_opaque(p)) out.push_back(&p);
  return out;
}

double translucent_sort_key(const gx::GxPolygon& p) {
  double key = std::numeric_limits<double>::lowest();
  for (const auto& v : p.vertices) {
    const double y = v.y / std::max(v.w, kMinW);
    if (!std::isnan(y)) key = std::max(key, y);
  }
  return key;
}

void drawing_order(const gx::GeometryFrame& frame, std::vector<const gx::GxPolygon*>& order,
                   std::vector<std::pair<double, const gx::GxPolygon*>>& keyed) {
  order.clear();
  for (const auto& p : frame.polygons)
    if (is_opaque(p)) order.push_back(&p);
  const std::size_t opaque = order.size();
  for (const auto& p : frame.polygons)
    if (!is_opaque(p)) order.push_back(&p);
  if ((frame.swap_param & 1) == 0) sort_translucent(std::span(order).subspan(opaque), keyed);
}

std::vector<const gx::GxPolygon*> drawing_order(const gx::GeometryFrame& frame) {
  std::vector<const gx::GxPolygon*> order;
  std::vector<std::pair<double, const gx::GxPolygon*>> keyed;
  drawing_order(frame, order, keyed);
  return order;
}

ClipPieces clip_to_volume(const gx::GxPolygon& p) {
  ClipPieces out;
  clip_to_volume(p, out);
  return out;
}

void clip_to_volume(const gx::GxPolygon& p, ClipPieces& out) {
  out.first.clear();
  out.second.clear();
  out.split = false;
  for (const auto& v : p.vertices) {
    // A vertex the guest's matrices pushed to infinity or NaN has no place on the screen; interpolating
    // it would only spread NaN over the polygon.
    if (!finite_position(v)) return;
  }
  // Most polygons lie wholly inside, and clipping would give them back unchanged.
  const bool all_inside = std::all_of(p.vertices.begin(), p.vertices.end(), [](const gx::GxVertex& v) {
    return std::all_of(kPlanes.begin(), kPlanes.end(), [&](PlaneDistance d) { return d(v) >= 0; });
  });
  if (all_inside) {
    if (p.vertices.size() >= 3)
      for (const auto& v : p.vertices) out.first.push_back(v);
    return;
  }
  if (clip_outline(std::span(p.vertices.begin(), p.vertices.size()), out.first)) return;
  // A triangle is always convex: only rounding in a degenerate sliver can refuse it, and a sliver
  // covers nothing.
  if (p.vertices.size() != 4) return;
  const auto& v = p.vertices;
  const std::array<gx::GxVertex, 3> fan1 = {v[0], v[1], v[2]}, fan2 = {v[0], v[2], v[3]};
  out.split = true;
  clip_outline(fan1, out.first);
  clip_outline(fan2, out.second);
}

ScreenVertices to_screen(std::span<const gx::GxVertex> vertices, const gx::Viewport& vp, float scale,
                         bool w_buffering) {
  const double x1 = vp.x1, y1 = vp.y1;
  const double width = static_cast<double>(vp.x2) - x1 + 1, height = static_cast<double>(vp.y2) - y1 + 1;
  ScreenVertices out;
  for (const auto& v : vertices) {
    const double w = std::max(v.w, kMinW);
    ScreenVertex s;
    s.s = static_cast<float>(v.s);
    s.t = static_cast<float>(v.t);
    s.x = static_cast<float>(x1 + (v.x / w + 1) * width / 2) * scale;
    s.y = static_cast<float>(192 - y1 - (v.y / w + 1) * height / 2) * scale;
    s.depth = static_cast<float>(w_buffering ? w : (v.z / w + 1) / 2);
    s.w = static_cast<float>(w);
    s.r = static_cast<float>(v.r / 31);
    s.g = static_cast<float>(v.g / 31);
    s.b = static_cast<float>(v.b / 31);
    out.push_back(s);
  }
  return out;
}

float screen_area(const ScreenVertices& v) {
  float area = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const ScreenVertex& a = v[i];
    const ScreenVertex& b = v[(i + 1) % v.size()];
    area += a.x * b.y - b.x * a.y;
  }
  return area;
}

std::uint32_t clip_polygon(const gx::GxPolygon& p, const gx::GeometryFrame& frame, float scale, ClippedPolygon& first,
                           ClippedPolygon& second) {
  ClipPieces pieces;
  clip_to_volume(p, pieces);
  const bool w_buffering = (frame.swap_param & 2) != 0;
  ClippedPolygon* const out[2] = {&first, &second};
  std::uint32_t kept = 0;
  float area = 0;
  for (const ClipVertices* piece : {&pieces.first, &pieces.second}) {
    if (piece->empty()) continue;
    ClippedPolygon& c = *out[kept++];
    c.source = &p;
    c.vertices = to_screen(std::span(piece->begin(), piece->size()), frame.viewport, scale, w_buffering);
    area += screen_area(c.vertices);
  }
  if (kept == 0) return 0;
  // A NaN area has no facing: it is culled rather than taken for a back face.
  if (std::isnan(area)) return 0;
  const bool shown = area < 0 ? (p.attribute & 0x80) != 0 : (p.attribute & 0x40) != 0;
  return shown ? kept : 0;
}

std::vector<ClippedPolygon> clip_polygons(const gx::GeometryFrame& frame, float scale) {
  std::vector<ClippedPolygon> out;
  out.reserve(frame.polygons.size());
  for (const gx::GxPolygon* p : drawing_order(frame)) {
    ClippedPolygon pieces[2];
    const std::uint32_t kept = clip_polygon(*p, frame, scale, pieces[0], pieces[1]);
    for (std::uint32_t k = 0; k < kept; ++k) out.push_back(pieces[k]);
  }
  return out;
}

}  // namespace raster3d
