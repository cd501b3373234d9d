// Whole scenes through the geometry engine and the rasteriser, against pictures kept as PNG files in
// tests/video/raster3d/raster3d_goldens. Each picture was looked at before it was kept; after a deliberate
// change of the renderer, TD_UPDATE_GOLDENS=1 writes them anew, to be looked at again.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "video/raster3d/raster3d.h"
#include "support/gx_commands.h"
#include "support/png_picture.h"
#include "support/raster_scene.h"

namespace {

using support::GxCommands;
using support::rgb15;

// The 3D display control register; the bits written to it here match the render tests' kBlend
// (0x08), kEdges (0x20) and kHighlight (0x02).
constexpr std::uint32_t kDisp3dCnt = 0x04000060;

// Yaw turns about y and pitch then about x, in the row-vector convention of gx::Mat4; yaw = pitch
// = 0 gives the identity, and pitch = 0 alone leaves y untouched.
gx::Mat4 rotation(double yaw, double pitch) {
  const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  // about y, then about x (row vectors)
  return {{{cy, sy * sp, -sy * cp, 0}, {0, cp, sp, 0}, {sy, -cy * sp, cy * cp, 0}, {0, 0, 0, 1}}};
}

// Loads the shared perspective into matrix mode 0 and resets mode 2, then sets a bright key light
// and a dim bluish fill light and a grey material whose diffuse and ambient levels come from the
// arguments.
void setup_view(GxCommands& list, std::uint32_t diffuse = 25, std::uint32_t ambient = 7) {
  list.mtx_mode(0).load4x4(support::perspective()).mtx_mode(2).identity();
  list.light_vector(0, -0.45, -0.55, -0.7).light_color(0, rgb15(31, 31, 29));
  list.light_vector(1, 0.6, 0.3, -0.5).light_color(1, rgb15(6, 8, 16));
  list.dif_amb(rgb15(diffuse, diffuse, diffuse), rgb15(ambient, ambient, ambient), false).spe_emi(rgb15(12, 12, 12), rgb15(1, 1, 1), false);
}

// A unit cube with a textured, lit face on each side.
void cube(GxCommands& list, double x, double y, double z, double yaw, double pitch, std::uint32_t attribute) {
  // normal, then two axes across the face with u × v = normal, so every face winds the same way
  static constexpr double kFaces[6][3][3] = {
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
  static constexpr double kCorner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  // The push here and the pop(1) at the end keep the translation and rotation local, so a second
  // cube in the same list starts from the view matrix again.
  list.push().trans(x, y, z).mult4x3(rotation(yaw, pitch));
  list.polygon_attr(attribute).teximage_param(support::tex_params(3, 0, 1, 1, 0x30000)).pltt_base(0).begin(1);
  for (const auto& [n, u, v] : kFaces) {
    list.normal(n[0] * 0.99, n[1] * 0.99, n[2] * 0.99);
    for (const auto& c : kCorner) {
      // Maps corner (-1..1) to texel 0..16 with t flipped, so corner (-1, -1) gets (0, 16) and (1,
      // 1) gets (16, 0).
      list.texcoord((c[0] + 1) * 8, (1 - c[1]) * 8);
      // Each corner lies half a unit out along the normal and half a unit along u and v; for the
      // +z face, corner (1, -1) is (0.5, -0.5, 0.5).
      list.vtx16(0.5 * (n[0] + c[0] * u[0] + c[1] * v[0]), 0.5 * (n[1] + c[0] * u[1] + c[1] * v[1]),
                 0.5 * (n[2] + c[0] * u[2] + c[1] * v[2]));
    }
  }
  list.pop(1);
}

void checker_texture(ram::MemoryBus& bus) {
  // 16 × 16 texels at four bits each is 128 bytes, zeroed so the nibbles can be ORed in.
  std::vector<std::uint8_t> nibbles(16 * 16 / 2);
  for (std::uint32_t t = 0; t < 16; ++t)
    for (std::uint32_t s = 0; s < 16; ++s) {
      const std::uint32_t i = t * 16 + s;
      // Border texels take index 3; inside, 4 × 4 blocks alternate 1 and 2, e.g. s = 5, t = 2
      // gives (1 ^ 0) & 1 = 1, so index 2.
      const std::uint32_t index = (s == 0 || t == 0 || s == 15 || t == 15) ? 3 : 1 + (((s / 4) ^ (t / 4)) & 1);
      // Two texels per byte: even i fills the low nibble, odd i the high one.
      nibbles[i / 2] |= static_cast<std::uint8_t>(index << (4 * (i % 2)));
    }
  support::put_image(bus, 0, nibbles);
  // Index 0 is never produced by checker_texture, so palette entry 0 is unused by the texture.
  support::put_palette(bus, 0, {0, std::uint16_t(rgb15(31, 30, 24)), std::uint16_t(rgb15(24, 8, 6)), std::uint16_t(rgb15(4, 10, 22))});
}

// A ball of lit quads in toon mode.
void ball(GxCommands& list, double x, double y, double z, std::uint32_t attribute) {
  constexpr int kRings = 10, kSegments = 16;
  constexpr double kPi = 3.14159265358979323846;
  list.push().trans(x, y, z).polygon_attr(attribute).teximage_param(0).begin(1);
  auto point = [&](int ring, int seg) {
    // Ring 0 and ring kRings sit at the poles, where every segment gives the same point, so the
    // pole quads have two coinciding vertices; segment kSegments wraps to the angle of segment 0.
    const double a = kPi * ring / kRings, b = 2 * kPi * seg / kSegments;
    const double n[3] = {std::sin(a) * std::cos(b), std::cos(a), std::sin(a) * std::sin(b)};
    // The normal is the unit direction from the centre; the vertex is that direction at radius
    // 0.9.
    list.normal(n[0] * 0.99, n[1] * 0.99, n[2] * 0.99).vtx16(n[0] * 0.9, n[1] * 0.9, n[2] * 0.9);
  };
  // 10 rings × 16 segments gives 160 quads of four vertices each.
  for (int r = 0; r < kRings; ++r)
    for (int s = 0; s < kSegments; ++s) {
      point(r, s);
      point(r + 1, s);
      point(r + 1, s + 1);
      point(r, s + 1);
    }
  list.pop(1);
}

// A fresh engine per scene, so state from one command list never reaches another.
gx::GeometryFrame run(const GxCommands& list) {
  auto e = gx::new_engine();
  list.send_packed(e);
  return e.frame;
}

// registers prepares VRAM and registers on the bus; frame builds the polygons, either through the
// geometry engine or directly.
struct GoldenScene {
  const char* name;
  std::function<void(ram::MemoryBus&)> registers;
  std::function<gx::GeometryFrame()> frame;
};

const GoldenScene kScenes[] = {
    {"lit_textured_cube", [](ram::MemoryBus& bus) { checker_texture(bus); },
     [] {
       GxCommands list;
       setup_view(list);
       cube(list, 0, 0, -3, 0.6, 0.45, support::polygon_attr(31, 1) | 3);
       return run(list.swap(0));
     }},
    {"translucent_pair",
     [](ram::MemoryBus& bus) {
       checker_texture(bus);
       ram::write32(bus, kDisp3dCnt, 0x08);
       ram::write32(bus, 0x04000350, 0x001F'0842);
     },
     [] {
       using support::at_pixel;
       // Built by hand, bypassing the geometry engine: a full-screen opaque backdrop at depth 0.9
       // (id 1), then translucent quads of alpha 16 (id 2) and 20 (id 3) nearer the eye.
       gx::GeometryFrame f{{}, {0, 0, 255, 191}, 0};
       f.polygons.push_back(support::make_polygon(
           {at_pixel(0, 0, 0.9, 0, 0, 4, 4, 12), at_pixel(256, 0, 0.9, 0, 0, 4, 12, 20),
            at_pixel(256, 192, 0.9, 0, 0, 20, 12, 4), at_pixel(0, 192, 0.9, 0, 0, 12, 4, 4)},
           support::polygon_attr(31, 1)));
       f.polygons.push_back(support::make_polygon(
           {at_pixel(40, 30, 0.5, 0, 0, 31, 4, 4), at_pixel(170, 50, 0.5, 0, 0, 31, 4, 4),
            at_pixel(150, 160, 0.5, 0, 0, 31, 20, 4), at_pixel(30, 140, 0.5, 0, 0, 31, 20, 4)},
           support::polygon_attr(16, 2)));
       f.polygons.push_back(support::make_polygon(
           {at_pixel(100, 60, 0.4, 0, 0, 4, 31, 8), at_pixel(230, 80, 0.4, 0, 0, 4, 31, 8),
            at_pixel(210, 180, 0.4, 0, 0, 4, 16, 31), at_pixel(90, 170, 0.4, 0, 0, 4, 16, 31)},
           support::polygon_attr(20, 3)));
       return f;
     }},
    {"edge_marking",
     [](ram::MemoryBus& bus) {
       checker_texture(bus);
       ram::write32(bus, kDisp3dCnt, 0x20);
       ram::write16(bus, 0x04000332, rgb15(31, 31, 0));  // ids 8-15
       ram::write16(bus, 0x04000336, rgb15(0, 31, 31));  // ids 24-31
     },
     [] {
       GxCommands list;
       setup_view(list);
       cube(list, -0.55, 0.1, -3.2, 0.5, 0.4, support::polygon_attr(31, 8) | 3);
       cube(list, 0.6, -0.2, -2.8, -0.4, 0.3, support::polygon_attr(31, 24) | 3);
       return run(list.swap(0));
     }},
    {"toon",
     [](ram::MemoryBus& bus) {
       // Three bands of the 32-entry toon table: entries 0-15 dark, 16-26 middle, 27-31 light;
       // entry 20 gives rgb15(16, 10, 8).
       for (std::uint32_t i = 0; i < 32; ++i)
         ram::write16(bus, 0x04000380 + 2 * i, rgb15(i < 16 ? 6 : i < 27 ? 16 : 28, i < 16 ? 4 : i < 27 ? 10 : 22, 8));
     },
     [] {
       GxCommands list;
       setup_view(list);
       ball(list, 0, 0, -3, support::polygon_attr(31, 4, 2) | 3);
       return run(list.swap(0));
     }},
    {"highlight",
     [](ram::MemoryBus& bus) {
       // The same polygon mode as the toon scene, with the highlight bit set instead.
       ram::write32(bus, kDisp3dCnt, 0x02);
       // Entries 0-11 are dark blue; past those a grey ramp rises, e.g. entry 31 gives (31 - 12) *
       // 3 / 2 = 28.
       for (std::uint32_t i = 0; i < 32; ++i)
         ram::write16(bus, 0x04000380 + 2 * i, i < 12 ? rgb15(0, 2, 6) : rgb15((i - 12) * 3 / 2, (i - 12) * 3 / 2, 31));
     },
     [] {
       GxCommands list;
       setup_view(list, 14, 3);
       ball(list, 0, 0, -3, support::polygon_attr(31, 4, 2) | 3);
       return run(list.swap(0));
     }},
};

std::filesystem::path golden_path(const std::string& name) {
  return std::filesystem::path(TD_SOURCE_DIR) / "tests/video/raster3d/raster3d_goldens" / (name + ".png");
}

void check_golden(const std::string& name, const ppu::Rgb555Picture& picture) {
  const auto path = golden_path(name);
  // Any set value of the variable rewrites the file instead of comparing.
  if (std::getenv("TD_UPDATE_GOLDENS") != nullptr) {
    ASSERT_TRUE(support::write_png(path, picture).has_value()) << path;
    return;
  }
  const auto golden = support::read_png(path);
  ASSERT_TRUE(golden.has_value()) << path << ": " << golden.error();
  // Sizes are checked first so the pixel loop below can index the golden with the picture's
  // indices.
  ASSERT_EQ(golden->width, picture.width);
  ASSERT_EQ(golden->height, picture.height);
  std::size_t differing = 0;
  // Counts every differing pixel instead of stopping at the first, so the failure reports how much
  // changed.
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) differing += picture.pixels[i] != golden->pixels[i];
  EXPECT_EQ(differing, 0u) << name;
}

TEST(Raster3dGolden, Scenes) {
  for (const GoldenScene& scene : kScenes) {
    // A new bus per scene keeps one scene's registers and textures out of the next.
    auto bus = support::texture_bus();
    scene.registers(bus);
    const auto frame = scene.frame();
    // An empty frame would compare only the clear plane and prove nothing about the rasteriser.
    ASSERT_FALSE(frame.polygons.empty()) << scene.name;
    // The DS size, as display capture draws it.
    bus.geometry.frame = frame;
    // render_native_picture reads the frame from bus.geometry.frame, which is why it is stored
    // just above.
    check_golden(std::string(scene.name) + "_256x192", raster3d::render_native_picture(bus));
    // Twice the size with the presenter's options: outlines at DS thickness, filtering, smooth toon.
    auto target = raster3d::new_target(512, 0, 384, {2, true, true});
    ASSERT_TRUE(target.has_value());
    raster3d::render(*target, bus, frame);
    // A factor of 1 keeps the full 512 × 384 size while turning the target into a picture.
    check_golden(std::string(scene.name) + "_512x384", raster3d::downscale(*target, 1).picture);
  }
}

}  // namespace
