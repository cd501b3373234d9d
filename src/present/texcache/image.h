// The pictures the enhancement chain works on, and the conversions at its two ends: DS textures in,
// RGBA8 pixels and RGB555 words out.
#pragma once

#include <cstdint>
#include <vector>

namespace vram {
struct VramBanks;
}

namespace texcache {

struct RgbaF32 {
  float r = 0, g = 0, b = 0, a = 0;  // 0-1
  bool operator==(const RgbaF32&) const = default;
};

// Row-major texels.
struct RgbaF32Image {
  std::uint32_t width = 0, height = 0;
  std::vector<RgbaF32> texels;
  const RgbaF32& at(std::uint32_t x, std::uint32_t y) const { return texels[std::size_t{y} * width + x]; }
  RgbaF32& at(std::uint32_t x, std::uint32_t y) { return texels[std::size_t{y} * width + x]; }
};

// Row-major RGBA8, four bytes a pixel.
struct Rgba8Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// round(clamp(v, 0, 1) * k), halves away from zero; NaN gives 0.
std::uint32_t unit_to_int(float v, std::uint32_t k);

// Copies of the texture image (512 KiB) and texture palette (128 KiB) spaces as the 3D engine sees them
// through the VRAM mappings, unmapped bytes 0: what texture keys are taken from.
struct TextureSpaces {
  std::vector<std::uint8_t> image, palette;
};
TextureSpaces texture_spaces(const vram::VramBanks& frame);

// The palette halfword at a byte offset of the texture palette space, as the 3D engine reads it.
std::uint16_t read_vram_u16(const vram::VramBanks& frame, std::uint64_t offset);
// The texture at its own size as the 3D engine samples it; transparent texels are (0, 0, 0, 0).
RgbaF32Image decode_texture(const vram::VramBanks& frame, std::uint32_t teximage_param, std::uint32_t pltt_base);

Rgba8Image to_rgba8(const RgbaF32Image& image);
// Bilinear over pixel centres with clamped edges, to target width x target height words of RGB555
// with bit 15 where the alpha is at least one half. An empty image gives transparent words.
std::vector<std::uint32_t> resample_to_rgb555(const Rgba8Image& image, std::uint32_t target_width,
                                              std::uint32_t target_height);

}  // namespace texcache
