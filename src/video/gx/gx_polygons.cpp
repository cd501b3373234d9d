// The geometry commands that make vertices and polygons: vertex colour, materials and lights with the
// lighting NORMAL computes, texture coordinates and their four sources, the six vertex forms,
// polygon attributes, BEGIN_VTXS with the assembly of triangles, quads and strips, and SWAP_BUFFERS.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "video/gx/gx.h"
#include "video/gx/gx_internal.h"

namespace gx {
namespace {

// Unpacks three 5-bit channels (red lowest) and keeps them as 0-31 without widening, so 0x7FFF
// gives {31, 31, 31}.
Rgb rgb5(std::uint32_t w) {
  return {static_cast<double>(w & 31), static_cast<double>((w >> 5) & 31), static_cast<double>((w >> 10) & 31)};
}

// The top two bits of TEXIMAGE_PARAM choose where texture coordinates come from: 1 sends TEXCOORD
// through the texture matrix, 2 derives them in NORMAL, 3 derives them in each vertex, and other
// values take TEXCOORD as it is.
std::uint32_t texture_source(const GeometryEngine& e) { return e.teximage_param >> 30; }

// The signed halves of the last TEXCOORD word, in texels.
std::pair<double, double> raw_texcoord(const GeometryEngine& e) {
  // Each half is a signed 12.4 value, so a half of 0x0010 is 1 texel and 0xFFF0 is -1.
  return {static_cast<std::int16_t>(e.last_texcoord & 0xFFFF) / 16.0,
          static_cast<std::int16_t>(e.last_texcoord >> 16) / 16.0};
}

// Only the first three components of b count; its fourth is ignored.
double dot(const Vec3& a, const Vec4& b) { return a.x * b[0] + a.y * b[1] + a.z * b[2]; }

// Three signed 1.9 fields at bits 0, 10 and 20; bits 30-31 are left out here (LIGHT_VECTOR uses
// them as the light index).
Vec3 field_vector(std::uint32_t w) { return {fx1_9(w), fx1_9(w >> 10), fx1_9(w >> 20)}; }

// The specular factor of one light, through the shininess table when it is on.
double shine_of(const GeometryEngine& e, const Vec3& l, const Vec4& n) {
  // The half-way vector between the light direction and the fixed view direction (0, 0, -1).
  Vec3 half{l.x / 2, l.y / 2, (l.z - 1) / 2};
  double shine = std::max(0.0, -dot(half, n));
  // The factor is clipped at 0 by the max above and squared, so it stays within 0-1.
  shine = std::min(1.0, shine * shine);
  if (!e.shininess_enable) return shine;
  // Scales the factor to a table index clamped to 0-127, and the table byte over 255 replaces it.
  auto k = std::clamp(trunc_saturate<std::int32_t>(shine * 127), 0, 127);
  return e.shininess[static_cast<std::size_t>(k)] / 255.0;
}

// A signed 10-bit field over 64, so a field value of 64 gives 1.0.
double vtx10(std::uint32_t w) { return static_cast<double>(sign_extend(w, 10)) / 64; }

// A signed 10-bit difference over 4096, so one step is at most 511/4096 (about 0.125) either way.
double diff10(std::uint32_t w) { return static_cast<double>(sign_extend(w, 10)) / 4096; }

// Appends a polygon of the open primitive's vertices in the given order, unless the frame is full.
// new_vertices is what it adds to the hardware's vertex memory (strip polygons share the vertices of
// the one before).
void close_polygon(GeometryEngine& e, std::initializer_list<std::size_t> order, std::uint64_t new_vertices) {
  // At either frame limit the polygon is dropped whole and its vertices are not counted.
  if (e.building.size() >= kMaxFramePolygons || e.frame_vertex_count + new_vertices > kMaxFrameVertices) return;
  e.frame_vertex_count += new_vertices;
  GxPolygon& p = e.building.emplace_back();
  for (std::size_t i : order) p.vertices.push_back(e.open_primitive[i]);
  // The attributes latched at BEGIN_VTXS are used, not the current POLYGON_ATTR.
  p.attribute = e.latched_polygon_attr;
  p.texture_params = e.teximage_param;
  p.palette_base = e.pltt_base;
}

// n is the 0-based index, since BEGIN_VTXS, of the vertex just appended to the open primitive.
void assemble(GeometryEngine& e, std::uint64_t n) {
  VertexList& open = e.open_primitive;
  std::size_t u = open.size();
  switch (e.primitive_type) {
    // The type from BEGIN_VTXS is 0 for separate triangles, 1 for quads, 2 for triangle strips and
    // 3 (default) for quad strips.
    case 0:
      if (u == 3) {
        close_polygon(e, {0, 1, 2}, 3);
        open.clear();
      }
      break;
    case 1:
      if (u == 4) {
        close_polygon(e, {0, 1, 2, 3}, 4);
        open.clear();
      }
      break;
    case 2:
      if (u == 3) {
        // Every second strip triangle swaps its first two vertices so the winding stays the same.
        // The first triangle (n = 2) adds 3 vertices; each later one adds 1, e.g. n = 3 gives
        // order 1, 0, 2.
        if (n % 2 == 0)
          close_polygon(e, {0, 1, 2}, n == 2 ? 3 : 1);
        else
          close_polygon(e, {1, 0, 2}, 1);
        // Dropping the oldest vertex leaves the two that the next triangle shares.
        open.erase_front(1);
      }
      break;
    default:
      if (u == 4) {
        // Quad-strip vertices arrive in pairs, so 0, 1, 3, 2 walks the quad's edge. The first quad
        // (n = 3) adds 4 vertices and later ones add 2; erasing two keeps the shared pair.
        close_polygon(e, {0, 1, 3, 2}, n == 3 ? 4 : 2);
        open.erase_front(2);
      }
      break;
  }
}

const Mat4& clip_matrix_for_vertex(GeometryEngine& e) {
  ClipCache& c = e.clip_cache;
  // The product is recomputed only when either matrix differs byte for byte from the cached copy,
  // not once per vertex.
  bool same = c.valid && std::memcmp(&c.position, &e.position_matrix, sizeof(Mat4)) == 0 &&
              std::memcmp(&c.projection, &e.projection_matrix, sizeof(Mat4)) == 0;
  if (!same) {
    c.position = e.position_matrix;
    c.projection = e.projection_matrix;
    c.clip = mat_mul(e.position_matrix, e.projection_matrix);
    c.valid = true;
  }
  return c.clip;
}

}  // namespace

void cmd_color(GeometryEngine& e, std::uint32_t w) { e.vertex_color = rgb5(w); }

void cmd_texcoord(GeometryEngine& e, std::uint32_t w) {
  e.last_texcoord = w;
  auto [s, t] = raw_texcoord(e);
  if (texture_source(e) == 1) {
    // Source 1: the texture matrix applied to (s, t, 1/16, 1/16).
    Vec4 v = transform_xy({s, t, 1.0 / 16, 1.0 / 16}, e.texture_matrix);
    s = v[0];
    t = v[1];
  }
  e.tex_s = s;
  e.tex_t = t;
}

void cmd_normal(GeometryEngine& e, std::uint32_t w) {
  Vec3 n = field_vector(w);
  if (texture_source(e) == 2) {
    auto [s0, t0] = raw_texcoord(e);
    const Mat4& t = e.texture_matrix;
    // Source 2: the raw coordinates plus the matrix's translation row over 16 plus the normal
    // times its first three rows.
    e.tex_s = s0 + t[3][0] / 16 + n.x * t[0][0] + n.y * t[1][0] + n.z * t[2][0];
    e.tex_t = t0 + t[3][1] / 16 + n.x * t[0][1] + n.y * t[1][1] + n.z * t[2][1];
  }
  Vec4 nv = transform_xy({n.x, n.y, n.z, 0}, e.vector_matrix);
  Rgb colour = e.emission;
  // A light counts when its bit is set in either the latched or the current polygon attributes.
  std::uint32_t enabled = (e.latched_polygon_attr | e.polygon_attr) & 0xF;
  const LightTerms& k = e.light_terms;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!(enabled & (1u << i))) continue;
    const Light& light = e.lights[i];
    // Diffuse is the negated dot of light direction and transformed normal, clipped to 0-1.
    double diffuse = std::min(1.0, std::max(0.0, -dot(light.direction, nv)));
    double shine = shine_of(e, light.direction, nv);
    colour.r += diffuse * k.diffuse[i].r + shine * k.specular[i].r + k.ambient[i].r;
    colour.g += diffuse * k.diffuse[i].g + shine * k.specular[i].g + k.ambient[i].g;
    colour.b += diffuse * k.diffuse[i].b + shine * k.specular[i].b + k.ambient[i].b;
  }
  // Emission is the starting value; each channel is capped at 31.
  e.vertex_color = {std::min(colour.r, 31.0), std::min(colour.g, 31.0), std::min(colour.b, 31.0)};
}

namespace {
// The light terms of every light, after a light colour or material register changed.
void update_light_terms(GeometryEngine& e) {
  // Material times light colour over 31, e.g. 31 and 16 give 16.
  auto scaled = [](const Rgb& m, const Rgb& c) { return Rgb{m.r * c.r / 31, m.g * c.g / 31, m.b * c.b / 31}; };
  for (std::size_t i = 0; i < 4; ++i) {
    const Rgb& c = e.lights[i].color;
    e.light_terms.diffuse[i] = scaled(e.diffuse, c);
    e.light_terms.specular[i] = scaled(e.specular, c);
    e.light_terms.ambient[i] = scaled(e.ambient, c);
  }
}
}  // namespace

void cmd_dif_amb(GeometryEngine& e, std::uint32_t w) {
  e.diffuse = rgb5(w);
  e.ambient = rgb5(w >> 16);
  update_light_terms(e);
  // With bit 15 set the diffuse colour also becomes the vertex colour at once.
  if (w & 0x8000) e.vertex_color = e.diffuse;
}

void cmd_spe_emi(GeometryEngine& e, std::uint32_t w) {
  e.specular = rgb5(w);
  e.emission = rgb5(w >> 16);
  e.shininess_enable = (w & 0x8000) != 0;
  update_light_terms(e);
}

void cmd_light_vector(GeometryEngine& e, std::uint32_t w) {
  Vec3 d = field_vector(w);
  Vec4 v = transform_xy({d.x, d.y, d.z, 0}, e.vector_matrix);
  // Bits 30-31 choose one of the four lights.
  e.lights[w >> 30].direction = {v[0], v[1], v[2]};
}

void cmd_light_color(GeometryEngine& e, std::uint32_t w) {
  e.lights[w >> 30].color = rgb5(w);
  update_light_terms(e);
}

void cmd_shininess(GeometryEngine& e, std::span<const std::uint32_t> p) {
  // Requires 32 words: byte b of word k becomes entry 4k + b, low byte first.
  for (std::size_t k = 0; k < 32; ++k)
    for (std::size_t b = 0; b < 4; ++b) e.shininess[4 * k + b] = static_cast<std::uint8_t>(p[k] >> (8 * b));
}

void cmd_begin_vtxs(GeometryEngine& e, std::uint32_t w) {
  e.primitive_type = w & 3;
  e.open_primitive.clear();
  e.vertices_since_begin = 0;
  e.latched_polygon_attr = e.polygon_attr;
}

void cmd_swap_buffers(GeometryEngine& e, std::uint32_t w) {
  // The old frame's storage is reused for the next frame under construction.
  e.frame.polygons.swap(e.building);
  // After the swap, building holds the old frame's polygons, so it must be emptied.
  e.building.clear();
  e.frame.viewport = e.viewport;
  e.frame.swap_param = w;
  e.frame_vertex_count = 0;
  ++e.swap_count;
}

void cmd_vertex(GeometryEngine& e, std::uint8_t command, std::span<const std::uint32_t> p) {
  // Copied before emit_vertex overwrites last_position, since the forms below read it.
  const Vec3 last = e.last_position;
  std::uint32_t w = p[0];
  switch (command) {
    // 0x23 takes two words (z in the low half of p[1]); 0x25-0x27 keep one coordinate of the last
    // vertex, and the default adds a difference to all three.
    case 0x23: emit_vertex(e, fx4_12(w), fx4_12(w >> 16), fx4_12(p[1])); break;
    case 0x24: emit_vertex(e, vtx10(w), vtx10(w >> 10), vtx10(w >> 20)); break;
    case 0x25: emit_vertex(e, fx4_12(w), fx4_12(w >> 16), last.z); break;
    case 0x26: emit_vertex(e, fx4_12(w), last.y, fx4_12(w >> 16)); break;
    case 0x27: emit_vertex(e, last.x, fx4_12(w), fx4_12(w >> 16)); break;
    default: emit_vertex(e, last.x + diff10(w), last.y + diff10(w >> 10), last.z + diff10(w >> 20)); break;
  }
}

void emit_vertex(GeometryEngine& e, double x, double y, double z) {
  e.last_position = {x, y, z};
  Vec4 clip = transform_xy({x, y, z, 1}, clip_matrix_for_vertex(e));
  double s = e.tex_s, t = e.tex_t;
  // Source 3 derives the coordinates from the vertex position and the texture matrix.
  if (texture_source(e) == 3) {
    auto [s0, t0] = raw_texcoord(e);
    const Mat4& m = e.texture_matrix;
    s = s0 + x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0];
    t = t0 + x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1];
  }
  const Rgb& c = e.vertex_color;
  e.open_primitive.push_back({clip[0], clip[1], clip[2], clip[3], s, t, c.r, c.g, c.b});
  // Post-increment, so the first vertex after BEGIN_VTXS is assembled with n = 0.
  std::uint64_t n = e.vertices_since_begin++;
  assemble(e, n);
}

PolygonList clone_polygon_list(const PolygonList& list) {
  // Polygons hold their vertices inline, so a copy of the list shares nothing with it.
  return PolygonList(list);
}

}  // namespace gx
