// What the two halves of the geometry engine share: the DS fixed-point register formats and the
// dispatch of the vertex and polygon commands.
#pragma once

#include <cstdint>
#include <span>

#include "video/gx/gx.h"

namespace gx {

// The low `bits` bits of v as a two's-complement number.
inline std::int64_t sign_extend(std::uint32_t v, int bits) {
  std::uint32_t mask = (1u << bits) - 1;
  std::uint32_t sign = 1u << (bits - 1);
  return static_cast<std::int64_t>((v & mask) ^ sign) - static_cast<std::int64_t>(sign);
}

// A 20.12 word: the whole word, signed, over 4096.
inline double fx20_12(std::uint32_t w) { return static_cast<std::int32_t>(w) / 4096.0; }
// A 4.12 half: the low 16 bits, signed, over 4096.
inline double fx4_12(std::uint32_t w) { return static_cast<std::int16_t>(w & 0xFFFF) / 4096.0; }
// A 1.9 field: the low 10 bits, signed, over 512.
inline double fx1_9(std::uint32_t w) { return static_cast<double>(sign_extend(w, 10)) / 512.0; }

// The handlers of the commands that make vertices and polygons (gx_polygons.cpp).
void cmd_color(GeometryEngine& e, std::uint32_t w);
void cmd_normal(GeometryEngine& e, std::uint32_t w);
void cmd_texcoord(GeometryEngine& e, std::uint32_t w);
// VTX_16, VTX_10, VTX_XY, VTX_XZ, VTX_YZ and VTX_DIFF.
void cmd_vertex(GeometryEngine& e, std::uint8_t command, std::span<const std::uint32_t> p);
void cmd_dif_amb(GeometryEngine& e, std::uint32_t w);
void cmd_spe_emi(GeometryEngine& e, std::uint32_t w);
void cmd_light_vector(GeometryEngine& e, std::uint32_t w);
void cmd_light_color(GeometryEngine& e, std::uint32_t w);
void cmd_shininess(GeometryEngine& e, std::span<const std::uint32_t> p);
void cmd_begin_vtxs(GeometryEngine& e, std::uint32_t w);
void cmd_swap_buffers(GeometryEngine& e, std::uint32_t w);

}  // namespace gx
