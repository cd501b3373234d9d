// Pieces of the rasteriser shared between its files: the registers a frame is drawn with and the
// per-triangle setup that every band reuses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/raster3d.h"

namespace raster3d {

struct FrameState {
  std::uint32_t disp3dcnt = 0;
  float alpha_ref = -1;  // pixels with alpha at or below it fail the alpha test
  std::array<Rgba, 32> toon{};
  present::DisplayOptions options;
};

FrameState read_frame_state(const ram::MemoryBus& bus, const present::DisplayOptions& options);

// A texture's parameters taken apart once, for the many texels a triangle samples.
struct TextureView {
  std::uint32_t format = 0;
  std::int64_t width = 8, height = 8;
  bool repeat_s = false, repeat_t = false, flip_s = false, flip_t = false, zero_clear = false;
  std::uint64_t base = 0;     // image byte offset
  std::uint64_t palette = 0;  // palette byte offset
};

TextureView texture_view(std::uint32_t texture_params, std::uint32_t palette_base);
std::optional<Texel> sample_view(const vram::VramBanks& banks, const TextureView& view, std::int32_t s,
                                 std::int32_t t);

// One fan triangle with everything a pixel needs that depends only on its vertices.
struct Triangle {
  float x[3], y[3];
  float area;          // (y2 − y0)(x1 − x0) − (y1 − y0)(x2 − x0)
  bool owns_edge[3];   // edge k (opposite vertex k) draws the pixels lying exactly on it
  float depth[3];
  float inv_w[3];      // 1 / w
  float s[3], t[3], r[3], g[3], b[3];
  float min_x, max_x, min_y, max_y;
  std::uint32_t attribute, texture_params, palette_base;
  TextureView texture;
};

// The fan triangles of the polygons in drawing order; polygons that can never draw a pixel (alpha 0,
// shadow mode) and degenerate triangles are left out.
std::vector<Triangle> setup_triangles(const std::vector<ClippedPolygon>& polygons);
// Which pixels of a triangle's box are tested: all of them, or on each row only the columns its edges
// can reach (the same pixels pass; tests hold the two against each other).
enum class Scan { Box, Spans };
// Draws the triangles into the screen rows row0 .. row0 + rows − 1, which the target holds.
void draw_rows(RasterTarget& target, const vram::VramBanks& vram, const FrameState& state,
               const std::vector<Triangle>& triangles, std::uint64_t row0, std::uint64_t rows,
               Scan scan = Scan::Spans);

}  // namespace raster3d
