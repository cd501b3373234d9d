// The software 3D renderer: turns a geometry frame into screen-space polygons (clipping against the view
// volume, viewport mapping, culling, translucent order), rasterises them into a target of any integer
// multiple of the DS resolution, samples the DS texture formats, marks edges and reduces the target to
// an RGB555 picture.
//
// The results are exact and deterministic: every pixel's value depends only on the frame, the registers
// and VRAM, never on how the rows are split into bands or how many workers draw them. The GPU renderer
// is checked against this path.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "video/gx/gx.h"
#include "video/ppu/picture.h"
#include "core/ram.h"
#include "core/vram.h"

namespace raster3d {

// ---------------------------------------------------------------------------------------------------
// Screen-space polygons

struct ScreenVertex {
  float s = 0, t = 0;  // texels, not divided by w
  float x = 0, y = 0;  // pixels of the target; y grows downward, (0, 0) is the top-left pixel's corner
  float depth = 0;     // (z/w + 1) / 2, or w under w-buffering
  float w = 0;         // clip-space w, at least 1e-9
  float r = 0, g = 0, b = 0;  // 0-1
  bool operator==(const ScreenVertex&) const = default;
};

// A convex polygon gains at most one vertex per clipping plane: 4 + 6.
inline constexpr std::size_t kMaxClippedVertices = 10;
using ClipVertices = gx::InlineList<gx::GxVertex, kMaxClippedVertices>;
using ScreenVertices = gx::InlineList<ScreenVertex, kMaxClippedVertices>;

struct ClippedPolygon {
  const gx::GxPolygon* source = nullptr;  // in the frame, which must outlive the list
  ScreenVertices vertices;                // at least 3, drawn as a fan from the first
};

// Alpha 31 or 0 and a format other than A3I5 and A5I3.
bool is_opaque(const gx::GxPolygon& p);
std::vector<const gx::GxPolygon*> select_opaque(const gx::PolygonList& polygons);
std::vector<const gx::GxPolygon*> select_translucent(const gx::PolygonList& polygons);
// The highest y / max(w, 1e-9) over the vertices (NaN skipped); the most negative f64 without any.
double translucent_sort_key(const gx::GxPolygon& p);
// Opaque polygons in frame order, then translucent ones in frame order (manual sort) or by key,
// larger first, equal keys keeping frame order.
std::vector<const gx::GxPolygon*> drawing_order(const gx::GeometryFrame& frame);
// The parts of a polygon inside the view volume, by Sutherland-Hodgman against its six planes: the
// polygon clipped whole, or, for a quad that some plane crosses more than twice (one that is not
// convex, such as a bow-tie), its fan triangles (0, 1, 2) and (0, 2, 3) clipped one by one, which is
// the coverage its fan draws anyway and never more vertices than a list holds. A piece is empty when it
// vanishes or has fewer than 3 vertices left; both are when a coordinate is not finite.
struct ClipPieces {
  ClipVertices first;   // the whole polygon, or the first fan triangle of a split quad
  ClipVertices second;  // the second fan triangle of a split quad, else empty
  bool split = false;
};
ClipPieces clip_to_volume(const gx::GxPolygon& p);
ScreenVertices to_screen(std::span<const gx::GxVertex> vertices, const gx::Viewport& viewport, float scale,
                         bool w_buffering);
// Twice the signed area of the screen polygon, summed in f32: negative for front faces.
float screen_area(const ScreenVertices& v);
// A split quad gives up to two entries, both with the quad as their source, kept or culled together by
// the sign of their summed area (the whole quad's area when nothing was clipped).
std::vector<ClippedPolygon> clip_polygons(const gx::GeometryFrame& frame, float scale);

// ---------------------------------------------------------------------------------------------------
// Textures

struct Texel {
  float r = 0, g = 0, b = 0, a = 0;  // 0-1
  bool operator==(const Texel&) const = default;
};

// One texel of the texture the parameters describe, at integer texel coordinates folded by its repeat,
// flip and clamp rules; nothing where it is transparent or the format is 0. Unmapped VRAM reads 0.
std::optional<Texel> sample_texture(const ram::MemoryBus& bus, std::uint32_t texture_params,
                                    std::uint32_t palette_base, std::int32_t s, std::int32_t t);
std::optional<Texel> sample_texture(const vram::VramBanks& banks, std::uint32_t texture_params,
                                    std::uint32_t palette_base, std::int32_t s, std::int32_t t);
// The coordinate rule of one axis: clamp without repeat, wrap with it, mirror with repeat and flip.
inline std::int64_t fold_coordinate(std::int64_t s, std::int64_t size, bool repeat, bool flip) {
  if (!repeat) return std::clamp<std::int64_t>(s, 0, size - 1);
  if (!flip) return s & (size - 1);  // sizes are powers of two; the mask is the non-negative modulo
  const std::int64_t u = s & (2 * size - 1);
  return u < size ? u : 2 * size - 1 - u;
}

// ---------------------------------------------------------------------------------------------------
// Targets and drawing

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// The settings that change what the rasteriser draws; the presenter's display options hold them.
struct RasterOptions {
  std::uint64_t outline_thickness = 1;  // edge outline width in target pixels; 0 counts as 1
  bool texture_filtering = false;       // bilinear texel filtering
  bool smooth_toon = false;             // interpolated toon-table entries
  bool operator==(const RasterOptions&) const = default;
};

inline constexpr std::uint8_t kNoPolygon = 255;
inline constexpr std::uint64_t kMaxTargetSide = 16384;

struct RasterTarget {
  std::vector<Rgba> colour;              // width × height, row-major
  std::vector<float> depth;              // largest f32 at creation
  std::vector<std::uint8_t> last_id;     // id of the last polygon that wrote the pixel
  std::vector<std::uint8_t> opaque_id;   // id of the last fully opaque write, kNoPolygon for none
  // Id of the translucent polygon whose pixel the pixel now holds, kNoPolygon when it holds an opaque
  // or cleared one: a translucent polygon never blends onto its own pixels.
  std::vector<std::uint8_t> translucent_id;
  RasterOptions options;
  std::uint64_t width = 0;
  std::uint64_t height = 0;     // rows held
  std::uint64_t first_row = 0;  // screen row of the first row held
};

// Refuses an empty target, a side above kMaxTargetSide and sizes whose byte count overflows.
std::expected<RasterTarget, std::string> new_target(std::uint64_t width, std::uint64_t first_row,
                                                    std::uint64_t height, const RasterOptions& options);

// How render splits its work: rows in bands, run in the arena given (the caller's own otherwise);
// one band draws in a single pass on the calling thread. Every split gives the same bytes.
struct Workers {
  tbb::task_arena* arena = nullptr;
  std::uint64_t bands = 16;
};

// Clears and draws the whole frame, then marks edges.
void render(RasterTarget& target, const ram::MemoryBus& bus, const gx::GeometryFrame& frame,
            const Workers& workers = {});
// Clears and draws the rows the target holds (no edge marking).
void render_band(RasterTarget& target, const ram::MemoryBus& bus, const gx::GeometryFrame& frame);
std::array<Rgba, 32> read_toon_table(const ram::MemoryBus& bus);
// One sample per DS pixel, at the middle of its block.
ppu::Rgb555Picture resolve_native(const RasterTarget& target);

struct Downscaled {
  ppu::Rgb555Picture picture;
  std::vector<std::uint8_t> coverage;  // per output pixel, 0-16
};
// Box average of k × k blocks over the covered pixels; k must be at least 1.
Downscaled downscale(const RasterTarget& target, std::uint64_t k);

// The frame of the bus's geometry engine at the DS resolution. The bus may be the live one or a display
// copy: both hold the registers, VRAM and the engine's frame it reads. The machine thread (display
// capture) draws it alone in one pass; the presenter splits it over its pool. Same bytes either way.
ppu::Rgb555Picture render_native_picture(const ram::MemoryBus& bus, const Workers& workers = {nullptr, 1});

// c / 31 for every 5-bit channel, the very quotients the division gives.
inline constexpr std::array<float, 32> kChannel = [] {
  std::array<float, 32> t{};
  for (int c = 0; c < 32; ++c) t[static_cast<std::size_t>(c)] = static_cast<float>(c) / 31;
  return t;
}();

// An RGB555 halfword as three 0-1 channels.
inline Rgba rgb555(std::uint32_t h, float alpha) {
  return {kChannel[h & 31], kChannel[(h >> 5) & 31], kChannel[(h >> 10) & 31], alpha};
}

}  // namespace raster3d
