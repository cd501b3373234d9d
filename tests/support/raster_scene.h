// 3D frames and texture memory for the rasteriser's tests and benchmark: polygons placed by screen
// pixel, a bus with texture image and palette banks mapped, and a busy frame of lit, textured, partly
// translucent polygons.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "video/gx/gx.h"
#include "core/ram.h"

namespace support {

// Polygon attribute: alpha 0-31, id 0-63, mode 0-3, both faces drawn unless told.
std::uint32_t polygon_attr(std::uint32_t alpha, std::uint32_t id = 0, std::uint32_t mode = 0,
                           std::uint32_t faces = 0xC0);
// A clip-space vertex (w = 1) that lands on screen pixel position (x, y) of the 256 × 192 screen under
// the default viewport, at depth (z + 1) / 2 = depth.
gx::GxVertex at_pixel(double x, double y, double depth, double s = 0, double t = 0, double r = 31, double g = 31,
                      double b = 31);
gx::GxPolygon make_polygon(std::initializer_list<gx::GxVertex> vertices, std::uint32_t attribute,
                           std::uint32_t texture_params = 0, std::uint32_t palette_base = 0);
// Bank A-D as texture image slots 0-3, bank E as texture palette slots 0-3.
ram::MemoryBus texture_bus();
void put_image(ram::MemoryBus& bus, std::uint32_t offset, const std::vector<std::uint8_t>& bytes);
void put_palette(ram::MemoryBus& bus, std::uint32_t offset, const std::vector<std::uint16_t>& colours);
// TEXIMAGE_PARAM of a texture: image offset in bytes (a multiple of 8), size 8 << size_log each way.
std::uint32_t tex_params(std::uint32_t format, std::uint32_t offset, std::uint32_t width_log, std::uint32_t height_log,
                         std::uint32_t flags = 0);
// A perspective projection (near 1, far 16) for the 4:3 screen, one view unit at depth z spanning
// 144 / −z pixels.
gx::Mat4 perspective();
// Textures for busy_frame: a 32 × 32 16-colour, a 32 × 32 A3I5 and a 16 × 16 direct-colour texture.
void put_busy_textures(ram::MemoryBus& bus);
// count distinct 16-colour textures of (8 << size_log) texels a side, one after another in the texture
// image from offset 0 (16 of 256 x 256 fill it), all on palette 0, which gets 16 colours; returns their
// TEXIMAGE_PARAMs (repeat in both directions).
std::vector<std::uint32_t> put_distinct_textures(ram::MemoryBus& bus, std::uint32_t count, std::uint32_t size_log);
// One opaque quad per texture, showing the whole texture, in a grid of `columns` across the screen.
gx::GeometryFrame texture_grid(const std::vector<std::uint32_t>& texture_params, std::uint32_t columns);
// count polygons drawn through the geometry engine: lit, textured quads and triangles of varied size,
// about a third translucent, spread so the screen is covered about `overdraw` times.
gx::GeometryFrame busy_frame(std::uint32_t count, double overdraw, std::uint64_t seed);

}  // namespace support
