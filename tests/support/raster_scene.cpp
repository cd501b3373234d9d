/*
 * Builds inputs for the 3D rasteriser: a bus with texture banks mapped, textures and palettes
 * written straight into VRAM, and polygon attributes and texture parameters packed into their bit
 * fields. texture_grid places one screen-space quad per texture, while busy_frame drives a
 * geometry engine with a command list of lit, textured triangles under a perspective matrix. The
 * texture offsets chosen by put_busy_textures and put_distinct_textures must match the parameters
 * built with them. A fixed seed in busy_frame gives the same frame on every standard library.
 */
#include "support/raster_scene.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "support/bus_fixture.h"
#include "support/gx_commands.h"

namespace support {

std::uint32_t polygon_attr(std::uint32_t alpha, std::uint32_t id, std::uint32_t mode, std::uint32_t faces) {
  // The fields are not masked, so each value must fit its field: alpha below 32 fits in bits 16-20
  // and id below 64 fits above bit 24.
  return faces | (mode << 4) | (alpha << 16) | (id << 24);
}

gx::GxVertex at_pixel(double x, double y, double depth, double s, double t, double r, double g, double b) {
  // Maps pixels to clip space with w 1: x 0 to 256 becomes -1 to 1, y 0 to 192 becomes 1 to -1,
  // and depth 0 to 1 becomes -1 to 1.
  return {x / 128 - 1, 1 - y / 96, depth * 2 - 1, 1, s, t, r, g, b};
}

gx::GxPolygon make_polygon(std::initializer_list<gx::GxVertex> vertices, std::uint32_t attribute,
                           std::uint32_t texture_params, std::uint32_t palette_base) {
  gx::GxPolygon p;
  for (const auto& v : vertices) p.vertices.push_back(v);
  p.attribute = attribute;
  p.texture_params = texture_params;
  p.palette_base = palette_base;
  return p;
}

ram::MemoryBus texture_bus() {
  auto bus = blank_bus();
  for (std::uint32_t bank = 0; bank < 4; ++bank)
    ram::write8(bus, vram::kControlAddress[bank], static_cast<std::uint8_t>(0x83 | (bank << 3)));
  ram::write8(bus, vram::kControlAddress[4], 0x83);
  return bus;
}

void put_image(ram::MemoryBus& bus, std::uint32_t offset, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    // Each 128 KiB of texture offset selects a bank, so 0x21000 lands at 0x1000 inside bank 1. The
    // bytes bypass the bus mapping.
    bus.vram.bytes[vram::kBankOffset[at >> 17] + (at & 0x1FFFF)] = bytes[i];
  }
}

void put_palette(ram::MemoryBus& bus, std::uint32_t offset, const std::vector<std::uint16_t>& colours) {
  for (std::size_t i = 0; i < colours.size(); ++i) {
    // Palettes always go into bank 4, low byte first.
    const std::uint32_t at = vram::kBankOffset[4] + offset + 2 * static_cast<std::uint32_t>(i);
    bus.vram.bytes[at] = static_cast<std::uint8_t>(colours[i]);
    bus.vram.bytes[at + 1] = static_cast<std::uint8_t>(colours[i] >> 8);
  }
}

std::uint32_t tex_params(std::uint32_t format, std::uint32_t offset, std::uint32_t width_log,
                         std::uint32_t height_log, std::uint32_t flags) {
  // The offset is stored in 8-byte units: 0x1000 becomes 0x200.
  return (offset / 8) | (width_log << 20) | (height_log << 23) | (format << 26) | flags;
}

void put_busy_textures(ram::MemoryBus& bus) {
  // The images are 32x32 4-bit (512 bytes), 32x32 8-bit (1024 bytes) and 16x16 16-bit (512 bytes).
  std::vector<std::uint8_t> nibbles(32 * 32 / 2), a3i5(32 * 32), direct(16 * 16 * 2);
  for (std::uint32_t t = 0; t < 32; ++t)
    for (std::uint32_t s = 0; s < 32; ++s) {
      const std::uint32_t i = t * 32 + s;
      const std::uint32_t index = ((s / 4) ^ (t / 4)) & 15;
      nibbles[i / 2] |= static_cast<std::uint8_t>(index << (4 * (i % 2)));
      // The top 3 bits grow along the diagonal and the low 5 bits index the 32-entry palette.
      a3i5[i] = static_cast<std::uint8_t>(((s + t) % 8) << 5 | ((s * 3 + t) & 31));
    }
  for (std::uint32_t i = 0; i < 16 * 16; ++i) {
    // Bit 15 is set. For i 17, red is 119 & 31 = 23, green 2 and blue 2.
    const std::uint32_t c = 0x8000 | ((i * 7) & 31) | (((i / 16) * 2 & 31) << 5) | (((i % 16) * 2 & 31) << 10);
    direct[2 * i] = static_cast<std::uint8_t>(c);
    direct[2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
  }
  // These offsets and formats are the ones kTextures in busy_frame refers to.
  put_image(bus, 0x0000, nibbles);
  put_image(bus, 0x1000, a3i5);
  put_image(bus, 0x2000, direct);
  std::vector<std::uint16_t> palette(32);
  for (std::uint32_t i = 0; i < 32; ++i)
    palette[i] = static_cast<std::uint16_t>((i & 31) | ((31 - i) << 5) | (((i * 5) & 31) << 10));
  put_palette(bus, 0, palette);
}

std::vector<std::uint32_t> put_distinct_textures(ram::MemoryBus& bus, std::uint32_t count, std::uint32_t size_log) {
  // size_log 0 gives 8x8 textures of 32 bytes and size_log 2 gives 32x32 of 512 bytes, packed back
  // to back at k * bytes.
  const std::uint32_t side = 8u << size_log, bytes = side * side / 2;
  std::vector<std::uint32_t> params;
  for (std::uint32_t k = 0; k < count; ++k) {
    // Checks of 8 texels with a pattern of their own per texture (the diagonal tells apart textures 16
    // apart), so every texture has its own key and the upscaler meets edges.
    std::vector<std::uint8_t> nibbles(bytes);
    for (std::uint32_t t = 0; t < side; ++t)
      for (std::uint32_t s = 0; s < side; ++s) {
        const std::uint32_t i = t * side + s;
        // The k * 7 term repeats every 16 textures, so k / 16 on the diagonal separates textures
        // 16 apart.
        const std::uint32_t index = ((s / 8) * 3 + (t / 8) * 5 + k * 7 + ((s ^ t) & 3) + (s == t ? k / 16 : 0)) & 15;
        nibbles[i / 2] |= static_cast<std::uint8_t>(index << (4 * (i % 2)));
      }
    put_image(bus, k * bytes, nibbles);
    params.push_back(tex_params(3, k * bytes, size_log, size_log, 0x30000));
  }
  std::vector<std::uint16_t> palette(16);
  for (std::uint32_t i = 0; i < 16; ++i)
    palette[i] = static_cast<std::uint16_t>((i * 2) | ((31 - i * 2) << 5) | (((i * 9) & 31) << 10));
  put_palette(bus, 0, palette);
  return params;
}

gx::GeometryFrame texture_grid(const std::vector<std::uint32_t>& texture_params, std::uint32_t columns) {
  gx::GeometryFrame frame;
  frame.viewport = {0, 0, 255, 191};
  // Rounds up: 5 textures in 4 columns make 2 rows. With no textures, max keeps the height
  // division finite. columns must not be 0.
  const std::uint32_t rows = (static_cast<std::uint32_t>(texture_params.size()) + columns - 1) / columns;
  const double w = 256.0 / columns, h = 192.0 / std::max(rows, 1u);
  for (std::uint32_t i = 0; i < texture_params.size(); ++i) {
    const double x = (i % columns) * w, y = (i / columns) * h;
    // Reads the width exponent back from bits 20-22, so each quad shows its texture exactly once.
    const double side = 8u << ((texture_params[i] >> 20) & 7);
    frame.polygons.push_back(make_polygon({at_pixel(x, y, 0.5, 0, 0), at_pixel(x + w, y, 0.5, side, 0),
                                           at_pixel(x + w, y + h, 0.5, side, side), at_pixel(x, y + h, 0.5, 0, side)},
                                          polygon_attr(31, i % 64), texture_params[i], 0));
  }
  return frame;
}

gx::Mat4 perspective() {
  // Near 1 and far 16. fx is fy scaled by 192/256 to keep squares square on the 256 x 192 screen.
  const double n = 1, f = 16, fy = 1.5, fx = fy * 192 / 256;
  return {{{fx, 0, 0, 0}, {0, fy, 0, 0}, {0, 0, (f + n) / (n - f), -1}, {0, 0, 2 * f * n / (n - f), 0}}};
}

namespace {

// Uniform in [0, 1) from the generator's exact output, the same on every standard library.
double unit(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

}  // namespace

gx::GeometryFrame busy_frame(std::uint32_t count, double overdraw, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto e = gx::new_engine();
  GxCommands list;
  list.mtx_mode(0).load4x4(perspective()).mtx_mode(2).identity();
  list.light_vector(0, -0.5, -0.6, -0.6).light_color(0, rgb15(31, 31, 28));
  list.light_vector(1, 0.7, 0.2, -0.6).light_color(1, rgb15(8, 10, 20));
  list.dif_amb(rgb15(24, 24, 24), rgb15(6, 6, 6), false).spe_emi(rgb15(10, 10, 10), rgb15(2, 2, 2), false);
  // A triangle of half-size h pixels covers 2h² pixels; a tenth more makes up for those that fall
  // partly off the screen. One view unit at depth z spans 144 / −z pixels either way.
  const double half_pixels = std::sqrt(49152.0 * overdraw / count / 2) * 1.1;
  static constexpr std::uint32_t kTextures[3][2] = {{3, 0x0000}, {1, 0x1000}, {7, 0x2000}};
  for (std::uint32_t i = 0; i < count; ++i) {
    // Depth in view units lies between -6 and -2.
    const double z = -2 - 4 * unit(rng);
    // Scaling by -z keeps the spread on screen the same at every depth, a little wider than the
    // view in each direction.
    const double cx = (unit(rng) * 2 - 1) * 1.2 * -z / 1.5 * 256 / 192, cy = (unit(rng) * 2 - 1) * 1.1 * -z / 1.5;
    // Dividing by 144 and multiplying by -z turns pixels into view units, so the on-screen
    // half-size is half_pixels times 0.5 to 1.5.
    const double size = half_pixels * -z / 144 * (0.5 + unit(rng));
    const std::uint32_t pick = i % 3;
    const bool translucent = rng() % 3 == 0;
    // The direct-colour image is 16x16 (log 1) and the other two are 32x32 (log 2), as
    // put_busy_textures wrote them.
    const std::uint32_t log = pick == 2 ? 1 : 2;
    // One polygon in three gets alpha 18, every seventh gets mode 1, and 0x3 sets both face bits.
    list.polygon_attr(polygon_attr(translucent ? 18 : 31, i % 64, i % 7 == 0 ? 1 : 0) | 0x3)
        .teximage_param(tex_params(kTextures[pick][0], kTextures[pick][1], log, log, 0x30000))
        .pltt_base(pick == 1 ? 1 : 0)
        .begin(0);
    const double corners[3][2] = {{-1, -1}, {1, -1}, {0, 1}};
    for (const auto& c : corners) {
      list.normal(0.3 * c[0], 0.3 * c[1], 0.9).texcoord((c[0] + 1) * 16, (c[1] + 1) * 16);
      // Z varies with x, so each triangle has a depth slope.
      list.vtx16(cx + c[0] * size, cy + c[1] * size, z + 0.2 * c[0] * size);
    }
  }
  // The frame is taken from e after the packed command list has run in it.
  list.swap(0);
  list.send_packed(e);
  return e.frame;
}

}  // namespace support
