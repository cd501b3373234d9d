// The DS 3D geometry engine. The guest feeds it through GXFIFO (packed command words followed by
// their parameters) and through the per-command ports; every command runs inside the write that
// completes it. It keeps the matrices with their stacks, answers the box, position and vector tests,
// and builds clip-space vertices and polygons that SWAP_BUFFERS hands over as one frame.
//
// The memory bus holds the engine as a plain value: it reads the matrices and test results directly
// for the 3D status and result registers, and its display copy copies the whole engine each frame,
// so every member is a value type (polygons keep their vertices inline).
#pragma once

#include <array>
#include <concepts>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace gx {

// 4x4, row-major, used with row vectors: a point transforms as v' = v × M (translation in row 3).
using Mat4 = std::array<std::array<double, 4>, 4>;
using Vec4 = std::array<double, 4>;

inline constexpr Mat4 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

inline constexpr std::size_t kStackSlots = 32;
inline constexpr std::size_t kMaxParams = 32;  // SHININESS, the command with the most parameters
// What the hardware's polygon and vertex memories hold in one frame; polygons past either limit
// are dropped until the next SWAP_BUFFERS.
inline constexpr std::size_t kMaxFramePolygons = 2048;
inline constexpr std::size_t kMaxFrameVertices = 6144;

// A short list with its room inline, so that the lists it makes up copy as plain values.
template <class T, std::size_t N>
struct InlineList {
  std::array<T, N> items{};
  std::uint32_t count = 0;

  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  T& operator[](std::size_t i) { return items[i]; }
  const T& operator[](std::size_t i) const { return items[i]; }
  T* begin() { return items.data(); }
  T* end() { return items.data() + count; }
  const T* begin() const { return items.data(); }
  const T* end() const { return items.data() + count; }
  T& front() { return items[0]; }
  const T& front() const { return items[0]; }
  void clear() { count = 0; }
  void push_back(const T& v);      // more than N items is a broken invariant
  void erase_front(std::size_t n);  // later items move to the front
  bool operator==(const InlineList& o) const {
    if (count != o.count) return false;
    for (std::size_t i = 0; i < count; ++i)
      if (!(items[i] == o.items[i])) return false;
    return true;
  }
};

struct Rgb {
  double r = 0, g = 0, b = 0;  // each 0-31; lighting gives fractions
  bool operator==(const Rgb&) const = default;
};

struct Vec3 {
  double x = 0, y = 0, z = 0;
  bool operator==(const Vec3&) const = default;
};

// One clip-space vertex.
struct GxVertex {
  double x = 0, y = 0, z = 0, w = 0;  // (x, y, z, 1) × position × projection
  double s = 0, t = 0;                // texture coordinates in texels
  double r = 0, g = 0, b = 0;         // vertex colour, 0-31
  bool operator==(const GxVertex&) const = default;
};

using VertexList = InlineList<GxVertex, 4>;

// One closed triangle or quad.
struct GxPolygon {
  VertexList vertices;               // 3 or 4
  std::uint32_t attribute = 0;       // POLYGON_ATTR latched by the BEGIN_VTXS that opened it
  std::uint32_t texture_params = 0;  // TEXIMAGE_PARAM when it closed
  std::uint32_t palette_base = 0;    // PLTT_BASE (13 bits) when it closed
  bool operator==(const GxPolygon&) const = default;
};

using PolygonList = std::vector<GxPolygon>;

struct Viewport {
  std::uint32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // each 0-255; y counts from the screen's bottom
  bool operator==(const Viewport&) const = default;
};

// What SWAP_BUFFERS hands to the renderers.
struct GeometryFrame {
  PolygonList polygons;  // in the order they closed
  Viewport viewport;     // the engine's viewport at the swap
  std::uint32_t swap_param = 0;  // bit 0: translucent polygons keep their order; bit 1: depth is w
  bool operator==(const GeometryFrame&) const = default;
};

struct Light {
  Vec3 direction;  // already through the vector matrix of its LIGHT_VECTOR
  Rgb color;
  bool operator==(const Light&) const = default;
};

// Each light's products with the material, per channel: diffuse_c · C_c / 31, specular_c · C_c / 31
// and C_c · ambient_c / 31. Formed when a light colour or material register is written, so that
// NORMAL multiplies and adds without dividing. Derived from the registers, so it takes no part in
// comparing engines.
struct LightTerms {
  std::array<Rgb, 4> diffuse{}, specular{}, ambient{};
  bool operator==(const LightTerms&) const { return true; }
};

// position × projection as last formed for a vertex, with the two matrices it was formed from.
// Vertices reuse it while both matrices are bit for bit the same, which gives the very product
// forming it anew would. Being a cache, it takes no part in comparing engines.
struct ClipCache {
  Mat4 position{}, projection{}, clip{};
  bool valid = false;
  bool operator==(const ClipCache&) const { return true; }
};

struct GeometryEngine {
  VertexList open_primitive;      // vertices emitted since the last polygon closed
  PolygonList building;           // the frame under construction
  GeometryFrame frame;            // the frame of the last SWAP_BUFFERS
  InlineList<std::uint8_t, 4> queued_commands;  // first to run first
  InlineList<std::uint32_t, kMaxParams> queued_params;  // oldest first
  Mat4 projection_matrix = kIdentity;
  Mat4 projection_stack = kIdentity;
  Mat4 position_matrix = kIdentity;
  Mat4 vector_matrix = kIdentity;
  std::array<Mat4, kStackSlots> position_stack = filled_stack();
  std::array<Mat4, kStackSlots> vector_stack = filled_stack();
  std::uint64_t stack_pointer = 0;  // 0-31, shared by the position and vector stacks
  Mat4 texture_matrix = kIdentity;
  Mat4 texture_stack = kIdentity;
  Rgb vertex_color{31, 31, 31};
  double tex_s = 0, tex_t = 0;  // texture coordinates in texels
  Vec3 last_position;           // untransformed position of the last vertex
  Rgb diffuse, ambient, specular, emission;
  std::array<Light, 4> lights{};
  std::array<std::uint8_t, 128> shininess{};
  std::uint64_t vertices_since_begin = 0;
  std::uint64_t swap_count = 0;  // SWAP_BUFFERS so far: tells presentation a new 3D frame
  Viewport viewport{0, 0, 255, 191};
  std::array<std::int32_t, 4> pos_test_result{};  // x, y, z, w
  std::uint32_t matrix_mode = 0;  // 0 projection, 1 position, 2 position and vector, 3 texture
  std::uint32_t last_texcoord = 0;
  std::uint32_t latched_polygon_attr = 0;
  std::uint32_t polygon_attr = 0;
  std::uint32_t teximage_param = 0;
  std::uint32_t pltt_base = 0;
  std::uint32_t primitive_type = 0;  // 0 triangles, 1 quads, 2 triangle strip, 3 quad strip
  std::uint32_t vec_test_xy = 0;     // x in bits 0-15, y in bits 16-31
  std::uint16_t vec_test_z = 0;
  bool stack_error = false;  // sticky: a PUSH or POP out of range; GXSTAT bit 15
  bool shininess_enable = false;
  bool port_collecting = false;  // the one queued command came from a port and lacks parameters
  bool box_test_result = true;   // the last tested box may be visible
  // Vertices the frame under construction holds, counted as the hardware's vertex memory counts
  // them: strip polygons after the first of their strip bring only their new vertices.
  std::uint64_t frame_vertex_count = 0;
  ClipCache clip_cache;
  LightTerms light_terms;

  bool operator==(const GeometryEngine&) const = default;

 private:
  static std::array<Mat4, kStackSlots> filled_stack() {
    std::array<Mat4, kStackSlots> s;
    s.fill(kIdentity);
    return s;
  }
};

using ParamList = InlineList<std::uint32_t, kMaxParams>;
using StateDump = std::vector<std::pair<std::string, double>>;

// The engine as the memory bus builds it. (Named new_engine: `new` is taken by the language.)
GeometryEngine new_engine();

// One 32-bit word written to GXFIFO: a packed command word or a parameter of the queued commands.
void write_fifo(GeometryEngine& e, std::uint32_t word);
// One 32-bit word written to a command port; the command id is the low byte of port (address >> 2).
void write_port(GeometryEngine& e, std::uint32_t port, std::uint32_t word);
// Runs queued commands in order while the first one has all its parameters.
void drain_fifo(GeometryEngine& e);
// How many parameter words a command takes (0 for ids without a handler).
std::size_t param_count(std::uint8_t command);
// The first n queued parameter words, removed from the queue.
ParamList take_params(GeometryEngine& e, std::size_t n);
// Runs one command; params holds exactly param_count(command) words.
void execute(GeometryEngine& e, std::uint8_t command, std::span<const std::uint32_t> params);

// current := m × current for the matrices the matrix mode selects.
void mult_current(GeometryEngine& e, const Mat4& m);
// a × b: out[i][j] = sum over k of a[i][k] × b[k][j].
inline Mat4 mat_mul(const Mat4& a, const Mat4& b) {
  Mat4 out;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
  return out;
}

// The row vector v × m.
inline Vec4 transform_xy(const Vec4& v, const Mat4& m) {
  Vec4 out;
  for (int j = 0; j < 4; ++j) out[j] = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j] + v[3] * m[3][j];
  return out;
}

// Transforms (x, y, z) to clip space, appends it to the open primitive and closes polygons.
void emit_vertex(GeometryEngine& e, double x, double y, double z);
// A copy of a polygon list that shares nothing with it.
PolygonList clone_polygon_list(const PolygonList& list);

// Every matrix by named element, for comparing the native and the guest way of a routine.
StateDump dump_state(const GeometryEngine& e);
// Appends the 16 elements of m as "{name}[{row}][{col}]"; vector style names row 3
// "{name}.translation[{col}]".
void dump_matrix(StateDump& out, const std::string& name, const Mat4& m, bool vector_style);

// Float-to-integer conversions that are defined for every input: truncation toward zero (or rounding
// with halves away from zero), saturating at Int's range, NaN giving 0.
template <std::integral Int>
Int trunc_saturate(double v) {
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
  if (std::isnan(v)) return 0;
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

template <std::integral Int>
Int round_saturate(double v) {
  return trunc_saturate<Int>(std::round(v));
}

template <class T, std::size_t N>
void InlineList<T, N>::erase_front(std::size_t n) {
  if (n >= count) {
    count = 0;
    return;
  }
  for (std::size_t i = n; i < count; ++i) items[i - n] = items[i];
  count -= static_cast<std::uint32_t>(n);
}

[[noreturn]] void list_overflow();

template <class T, std::size_t N>
void InlineList<T, N>::push_back(const T& v) {
  if (count >= N) list_overflow();
  items[count++] = v;
}

}  // namespace gx
