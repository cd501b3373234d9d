// DS texture formats: one texel at a time, straight from the VRAM mapped as texture image and palette.
#include <algorithm>
#include <array>

#include "runtime/raster3d.h"
#include "runtime/raster3d_internal.h"
#include "runtime/raster3d_texel.h"

namespace raster3d {

// Takes the parameter word apart by bit field: format in bits 26-28, repeat in 16-17, flip in
// 18-19, zero_clear in bit 29. Width and height are 8 shifted by bits 20-22 and 23-25, so a field
// of 3 gives 64 texels.
TextureView texture_view(std::uint32_t params, std::uint32_t palette_base) {
  TextureView v;
  v.format = (params >> 26) & 7;
  v.width = std::int64_t{8} << ((params >> 20) & 7);
  v.height = std::int64_t{8} << ((params >> 23) & 7);
  v.repeat_s = (params >> 16) & 1;
  v.repeat_t = (params >> 17) & 1;
  v.flip_s = (params >> 18) & 1;
  v.flip_t = (params >> 19) & 1;
  v.zero_clear = (params >> 29) & 1;
  // The low 16 bits count 8-byte units: a field of 0x100 puts the image at byte 0x800.
  v.base = std::uint64_t{params & 0xFFFF} * 8;
  // Thirteen bits of palette base, counted in 8-byte units for format 2 and 16-byte units for the
  // rest: a base of 3 gives byte 24 or byte 48.
  v.palette = std::uint64_t{palette_base & 0x1FFF} * (v.format == 2 ? 8 : 16);
  return v;
}

std::optional<Texel> sample_view(const vram::VramBanks& banks, const TextureView& view, std::int32_t s,
                                 std::int32_t t) {
  return texel::sample(texel::Reader{banks}, view, s, t);
}

std::optional<Texel> sample_texture(const vram::VramBanks& banks, std::uint32_t texture_params,
                                    std::uint32_t palette_base, std::int32_t s, std::int32_t t) {
  // Decodes the parameters again on every call; for the many texels of one triangle, Triangle
  // keeps its TextureView instead.
  return sample_view(banks, texture_view(texture_params, palette_base), s, t);
}

std::optional<Texel> sample_texture(const ram::MemoryBus& bus, std::uint32_t texture_params,
                                    std::uint32_t palette_base, std::int32_t s, std::int32_t t) {
  return sample_texture(bus.vram, texture_params, palette_base, s, t);
}

}  // namespace raster3d
