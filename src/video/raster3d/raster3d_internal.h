// Pieces of the rasteriser shared between its files: the registers a frame is drawn with and the
// per-triangle setup that every band reuses.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "video/raster3d/raster3d.h"

namespace raster3d {

// gx::trunc_saturate<i32>(floor(v)) without the library floor, which costs more than the rest of a
// texel on the baseline instruction set: values well inside the i32 range are truncated and stepped
// down when they lay below their truncation; others (NaN and infinities too) take the long way.
[[gnu::cold, gnu::noinline]] inline std::int32_t floor_to_i32_far(float v) {
  return gx::trunc_saturate<std::int32_t>(std::floor(v));
}
inline std::int32_t floor_to_i32(float v) {
  if (!(v > -0x1p31f && v < 0x1p31f)) [[unlikely]]
    return floor_to_i32_far(v);
  const auto i = static_cast<std::int32_t>(v);
  return static_cast<float>(i) > v ? i - 1 : i;
}

struct FrameState {
  std::uint32_t disp3dcnt = 0;
  float alpha_ref = -1;  // pixels with alpha at or below it fail the alpha test
  std::array<Rgba, 32> toon{};
  RasterOptions options;
};

FrameState read_frame_state(const ram::MemoryBus& bus, const RasterOptions& options);

// The drawing order into the caller's buffers (keyed holds the translucent sort keys).
void drawing_order(const gx::GeometryFrame& frame, std::vector<const gx::GxPolygon*>& order,
                   std::vector<std::pair<double, const gx::GxPolygon*>>& keyed);
// clip_to_volume into the caller's pieces.
void clip_to_volume(const gx::GxPolygon& p, ClipPieces& out);
// One polygon clipped, mapped to the screen and culled: the number of screen polygons kept (0 to 2, two
// only for a split quad), which first and second then hold in that order.
std::uint32_t clip_polygon(const gx::GxPolygon& p, const gx::GeometryFrame& frame, float scale, ClippedPolygon& first,
                           ClippedPolygon& second);

// A texture's parameters taken apart once, for the many texels a triangle samples.
struct TextureView {
  std::uint32_t format = 0;
  std::int64_t width = 8, height = 8;
  bool repeat_s = false, repeat_t = false, flip_s = false, flip_t = false, zero_clear = false;
  std::uint64_t base = 0;     // image byte offset
  std::uint64_t palette = 0;  // palette byte offset
  bool operator==(const TextureView&) const = default;
};

TextureView texture_view(std::uint32_t texture_params, std::uint32_t palette_base);
std::optional<Texel> sample_view(const vram::VramBanks& banks, const TextureView& view, std::int32_t s,
                                 std::int32_t t);

// Where a texture's bytes lie in the bank buffer when its whole image, and the part of the palette its
// format can index, each lie in one run of pages mapped to a single bank: a texture offset plus its
// shift (modulo 2^64) is the buffer index.
struct FlatTexture {
  std::uint64_t image_shift = 0;
  std::uint64_t palette_shift = 0;
};
// Nothing for a texture that does not lie so, for format 0 and for 4×4 compressed textures.
std::optional<FlatTexture> flatten(const vram::VramBanks& banks, const TextureView& view);
// sample_view through the flat view; the same texel wherever flatten gives one.
std::optional<Texel> sample_flat(const vram::VramBanks& banks, const FlatTexture& flat, const TextureView& view,
                                 std::int32_t s, std::int32_t t);

// One fan triangle with everything a pixel needs that depends only on its vertices.
struct Triangle {
  float x[3], y[3];
  float area;          // (y2 − y0)(x1 − x0) − (y1 − y0)(x2 − x0)
  bool owns_edge[3];   // edge k (opposite vertex k) draws the pixels lying exactly on it
  float depth[3];
  float inv_w[3];      // 1 / w
  float s[3], t[3], r[3], g[3], b[3];
  float strg[3][4];    // s, t, r, g of vertex 0, then their differences vertex 1 − 0 and vertex 2 − 0
  float min_x, max_x, min_y, max_y;
  std::uint32_t attribute, texture_params, palette_base;
  TextureView texture;
  bool operator==(const Triangle&) const = default;
};

// The fan triangles of the polygons in drawing order; polygons that can never draw a pixel (alpha 0,
// shadow mode) and degenerate triangles are left out.
std::vector<Triangle> setup_triangles(const std::vector<ClippedPolygon>& polygons);
// The same for one polygon: how many triangles it gives, and those triangles written from out on.
std::uint32_t triangle_count(const ClippedPolygon& p);
void setup_polygon(const ClippedPolygon& p, Triangle* out);

// Everything a frame's bands share, worked out once per frame: the polygons in drawing order, each
// clipped into two slots (source null where nothing was kept; the second holds only a split quad's
// second piece), the index of each slot's first triangle, and the triangles. Kept from frame to frame
// so that drawing allocates nothing once the buffers have grown.
struct FramePrep {
  std::vector<const gx::GxPolygon*> order;
  std::vector<std::pair<double, const gx::GxPolygon*>> keyed;
  std::vector<ClippedPolygon> clipped;        // two slots per polygon
  std::vector<std::uint32_t> first_triangle;  // one more than the slots: the last is the total
  std::vector<Triangle> triangles;
};
// Fills prep for the frame at the given scale: in one pass on the calling thread without workers, else
// split over them. Both give the very triangles setup_triangles gives over clip_polygons.
void prepare_frame(FramePrep& prep, const gx::GeometryFrame& frame, float scale, const Workers* workers);
// How a triangle's pixels are tested, all passing the very same pixels (tests hold them against each
// other): Box tests every pixel of the box one by one, the plain form; Spans tests on each row only the
// columns its edges can reach, four at a time; Fast takes the whole box four at a time for narrow
// triangles and spans for wide ones.
enum class Scan { Box, Spans, Fast };
// Draws the triangles into the screen rows row0 .. row0 + rows − 1, which the target holds.
void draw_rows(RasterTarget& target, const vram::VramBanks& vram, const FrameState& state,
               const std::vector<Triangle>& triangles, std::uint64_t row0, std::uint64_t rows,
               Scan scan = Scan::Fast);

}  // namespace raster3d
