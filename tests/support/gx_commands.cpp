/*
 * Encodes 3D geometry commands for tests. Each builder method converts its arguments into DS
 * fixed-point parameter words and appends one Command in call order, returning the list so calls
 * can be chained. packed() and ports() turn that list into GXFIFO words or per-command port
 * writes. send_packed and send_ports feed those results into a geometry engine.
 */
#include "support/gx_commands.h"

#include <cmath>
#include <stdexcept>

namespace support {

namespace {
// llround rounds halves away from zero. Casting a negative result keeps its two's-complement bits,
// and the masks below then cut it to the field width: fx4_12(-1.0) is -4096, giving 0xF000.
std::int64_t steps(double v, double unit) { return std::llround(v * unit); }
}  // namespace

std::uint32_t fx20_12(double v) { return static_cast<std::uint32_t>(steps(v, 4096)); }
std::uint32_t fx4_12(double v) { return static_cast<std::uint32_t>(steps(v, 4096)) & 0xFFFF; }
// With 512 steps per unit, 0.5 gives 0x100 and -1.0 gives 0x200 after the 10-bit mask.
std::uint32_t fx1_9(double v) { return static_cast<std::uint32_t>(steps(v, 512)) & 0x3FF; }
std::uint32_t halves(double lo, double hi) { return fx4_12(lo) | fx4_12(hi) << 16; }
std::uint32_t fields10(double x, double y, double z) { return fx1_9(x) | fx1_9(y) << 10 | fx1_9(z) << 20; }
std::uint32_t rgb15(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | g << 5 | b << 10; }

GxCommands& GxCommands::cmd(std::uint8_t id, std::vector<std::uint32_t> params) {
  commands_.push_back({id, std::move(params)});
  return *this;
}

namespace {
std::vector<std::uint32_t> matrix_words(const gx::Mat4& m, int rows, int cols) {
  std::vector<std::uint32_t> out;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) out.push_back(fx20_12(m[r][c]));
  return out;
}
}  // namespace

GxCommands& GxCommands::load4x4(const gx::Mat4& m) { return cmd(0x16, matrix_words(m, 4, 4)); }
GxCommands& GxCommands::load4x3(const gx::Mat4& m) { return cmd(0x17, matrix_words(m, 4, 3)); }
GxCommands& GxCommands::mult4x4(const gx::Mat4& m) { return cmd(0x18, matrix_words(m, 4, 4)); }
GxCommands& GxCommands::mult4x3(const gx::Mat4& m) { return cmd(0x19, matrix_words(m, 4, 3)); }
GxCommands& GxCommands::mult3x3(const gx::Mat4& m) { return cmd(0x1A, matrix_words(m, 3, 3)); }
GxCommands& GxCommands::scale(double x, double y, double z) { return cmd(0x1B, {fx20_12(x), fx20_12(y), fx20_12(z)}); }
GxCommands& GxCommands::trans(double x, double y, double z) { return cmd(0x1C, {fx20_12(x), fx20_12(y), fx20_12(z)}); }

GxCommands& GxCommands::texcoord(double s, double t) {
  // Each coordinate is a 16-bit count of 1/16 texels: 2.5 texels gives 40.
  auto half = [](double v) { return static_cast<std::uint32_t>(steps(v, 16)) & 0xFFFF; };
  return cmd(0x22, {half(s) | half(t) << 16});
}

GxCommands& GxCommands::vtx10(double x, double y, double z) {
  auto f = [](double v) { return static_cast<std::uint32_t>(steps(v, 64)) & 0x3FF; };
  return cmd(0x24, {f(x) | f(y) << 10 | f(z) << 20});
}

GxCommands& GxCommands::vtx_diff(double dx, double dy, double dz) {
  // Only 10 bits of 1/4096 steps are kept, so just small offsets survive the mask.
  auto f = [](double v) { return static_cast<std::uint32_t>(steps(v, 4096)) & 0x3FF; };
  return cmd(0x28, {f(dx) | f(dy) << 10 | f(dz) << 20});
}

GxCommands& GxCommands::dif_amb(std::uint32_t diffuse, std::uint32_t ambient, bool set_vertex_color) {
  return cmd(0x30, {diffuse | (set_vertex_color ? 0x8000u : 0u) | ambient << 16});
}

GxCommands& GxCommands::spe_emi(std::uint32_t specular, std::uint32_t emission, bool use_table) {
  return cmd(0x31, {specular | (use_table ? 0x8000u : 0u) | emission << 16});
}

GxCommands& GxCommands::light_vector(std::uint32_t light, double x, double y, double z) {
  return cmd(0x32, {fields10(x, y, z) | light << 30});
}

GxCommands& GxCommands::light_color(std::uint32_t light, std::uint32_t rgb) { return cmd(0x33, {rgb | light << 30}); }

GxCommands& GxCommands::shininess(const std::vector<std::uint8_t>& table) {
  std::vector<std::uint32_t> words(32, 0);
  // Bytes are packed four per word, lowest byte first. Bytes past 128 are ignored and any not
  // given stay 0.
  for (std::size_t i = 0; i < table.size() && i < 128; ++i) words[i / 4] |= std::uint32_t{table[i]} << (8 * (i % 4));
  return cmd(0x34, std::move(words));
}

GxCommands& GxCommands::viewport(std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2) {
  return cmd(0x60, {x1 | y1 << 8 | x2 << 16 | y2 << 24});
}

GxCommands& GxCommands::box_test(double x, double y, double z, double w, double h, double d) {
  return cmd(0x70, {halves(x, y), halves(z, w), halves(h, d)});
}

std::vector<std::uint32_t> GxCommands::packed() const {
  std::vector<std::uint32_t> out;
  // The first command of each group takes the lowest byte. For example, push, identity, trans
  // gives 0x001C1511, followed by trans's three parameters.
  for (std::size_t first = 0; first < commands_.size(); first += 4) {
    std::size_t last = std::min(first + 4, commands_.size());
    std::uint32_t word = 0;
    for (std::size_t i = first; i < last; ++i) word |= std::uint32_t{commands_[i].id} << (8 * (i - first));
    // A group whose ids are all zero is dropped together with any parameters it carries.
    if (word == 0) continue;  // only NOPs: nothing to send
    out.push_back(word);
    for (std::size_t i = first; i < last; ++i) out.insert(out.end(), commands_[i].params.begin(), commands_[i].params.end());
  }
  return out;
}

std::vector<GxPortWrite> GxCommands::ports() const {
  std::vector<GxPortWrite> out;
  for (const auto& c : commands_) {
    // The port is 0x04000400 + 4 * id: trans (0x1C) writes 0x04000470.
    if (c.id < 0x10 || c.id > 0x7F) throw std::logic_error("command without a port");
    std::uint32_t address = 0x04000400u + 4u * c.id;
    if (c.params.empty()) out.push_back({address, 0});
    for (std::uint32_t p : c.params) out.push_back({address, p});
  }
  return out;
}

std::size_t GxCommands::param_words() const {
  std::size_t n = 0;
  for (const auto& c : commands_) n += c.params.size();
  return n;
}

void GxCommands::send_packed(gx::GeometryEngine& e) const {
  for (std::uint32_t w : packed()) gx::write_fifo(e, w);
}

void GxCommands::send_ports(gx::GeometryEngine& e) const {
  // write_port takes the register's word index, hence the shift by 2.
  for (const auto& w : ports()) gx::write_port(e, w.address >> 2, w.value);
}

}  // namespace support
