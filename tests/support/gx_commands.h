// Builds 3D command lists the way the game's display lists are written, and sends them to a geometry
// engine in either form the hardware takes: packed GXFIFO words (up to four command bytes per word,
// then all their parameters in order) or one write per parameter to each command's own port.
#pragma once

#include <cstdint>
#include <vector>

#include "video/gx/gx.h"

namespace support {

// DS fixed-point encoders, rounding to the nearest step.
std::uint32_t fx20_12(double v);                     // the whole word
std::uint32_t fx4_12(double v);                      // 16 bits
std::uint32_t fx1_9(double v);                       // 10 bits
std::uint32_t halves(double lo, double hi);          // two 4.12 halves in one word
std::uint32_t fields10(double x, double y, double z);  // three 1.9 fields: normals, light and test vectors
std::uint32_t rgb15(std::uint32_t r, std::uint32_t g, std::uint32_t b);

struct GxPortWrite {
  std::uint32_t address = 0;  // 0x04000440-0x040005FF
  std::uint32_t value = 0;
};

class GxCommands {
 public:
  GxCommands& cmd(std::uint8_t id, std::vector<std::uint32_t> params = {});

  GxCommands& mtx_mode(std::uint32_t mode) { return cmd(0x10, {mode}); }
  GxCommands& push() { return cmd(0x11); }
  GxCommands& pop(std::int32_t n) { return cmd(0x12, {static_cast<std::uint32_t>(n) & 0x3F}); }
  GxCommands& store(std::uint32_t slot) { return cmd(0x13, {slot}); }
  GxCommands& restore(std::uint32_t slot) { return cmd(0x14, {slot}); }
  GxCommands& identity() { return cmd(0x15); }
  GxCommands& load4x4(const gx::Mat4& m);
  GxCommands& load4x3(const gx::Mat4& m);  // rows 0-3, columns 0-2
  GxCommands& mult4x4(const gx::Mat4& m);
  GxCommands& mult4x3(const gx::Mat4& m);
  GxCommands& mult3x3(const gx::Mat4& m);  // rows and columns 0-2
  GxCommands& scale(double x, double y, double z);
  GxCommands& trans(double x, double y, double z);
  GxCommands& color(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return cmd(0x20, {rgb15(r, g, b)}); }
  GxCommands& normal(double x, double y, double z) { return cmd(0x21, {fields10(x, y, z)}); }
  GxCommands& texcoord(double s, double t);  // in texels
  GxCommands& vtx16(double x, double y, double z) { return cmd(0x23, {halves(x, y), fx4_12(z)}); }
  GxCommands& vtx10(double x, double y, double z);  // steps of 1/64
  GxCommands& vtx_xy(double x, double y) { return cmd(0x25, {halves(x, y)}); }
  GxCommands& vtx_xz(double x, double z) { return cmd(0x26, {halves(x, z)}); }
  GxCommands& vtx_yz(double y, double z) { return cmd(0x27, {halves(y, z)}); }
  GxCommands& vtx_diff(double dx, double dy, double dz);  // steps of 1/4096
  GxCommands& polygon_attr(std::uint32_t w) { return cmd(0x29, {w}); }
  GxCommands& teximage_param(std::uint32_t w) { return cmd(0x2A, {w}); }
  GxCommands& pltt_base(std::uint32_t w) { return cmd(0x2B, {w}); }
  GxCommands& dif_amb(std::uint32_t diffuse, std::uint32_t ambient, bool set_vertex_color);
  GxCommands& spe_emi(std::uint32_t specular, std::uint32_t emission, bool use_table);
  GxCommands& light_vector(std::uint32_t light, double x, double y, double z);
  GxCommands& light_color(std::uint32_t light, std::uint32_t rgb);
  GxCommands& shininess(const std::vector<std::uint8_t>& table);  // 128 bytes
  GxCommands& begin(std::uint32_t type) { return cmd(0x40, {type}); }
  GxCommands& end() { return cmd(0x41); }
  GxCommands& swap(std::uint32_t w) { return cmd(0x50, {w}); }
  GxCommands& viewport(std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2);
  GxCommands& box_test(double x, double y, double z, double w, double h, double d);
  GxCommands& pos_test(double x, double y, double z) { return cmd(0x71, {halves(x, y), fx4_12(z)}); }
  GxCommands& vec_test(double x, double y, double z) { return cmd(0x72, {fields10(x, y, z)}); }

  // GXFIFO words: each group of up to four commands as one packed word, then their parameters.
  std::vector<std::uint32_t> packed() const;
  // One write per parameter to the command's port; a command without parameters writes 0 once.
  std::vector<GxPortWrite> ports() const;
  std::size_t param_words() const;

  void send_packed(gx::GeometryEngine& e) const;
  void send_ports(gx::GeometryEngine& e) const;

 private:
  struct Command {
    std::uint8_t id;
    std::vector<std::uint32_t> params;
  };
  std::vector<Command> commands_;
};

}  // namespace support
