/*
 * Converts pictures at the two ends of the enhancement chain. texture_spaces, read_vram_u16 and
 * decode_texture read VRAM through the 3D engine's mappings, and decode_texture samples every
 * texel into a float image. to_rgba8 and resample_to_rgb555 turn pictures into output pixels, both
 * quantising through unit_to_int so they clamp and round alike.
 */
#include "present/texcache/image.h"

#include <algorithm>
#include <cmath>

#include "present/texcache/key.h"
#include "video/raster3d/raster3d.h"

namespace texcache {

// Example: 0.5 with k = 255 gives 127.5 + 0.5 = 128.0, truncated to 128; any v of 1 or more gives
// k itself.
std::uint32_t unit_to_int(float v, std::uint32_t k) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 1.0f) return k;
  // v * k is exact in a double (24 + 32 bits at most), and so is adding one half to it wherever the sum
  // reaches 1: truncating the sum is rounding halves away from zero, without a library call per channel.
  return static_cast<std::uint32_t>(static_cast<double>(v) * k + 0.5);
}

TextureSpaces texture_spaces(const vram::VramBanks& frame) {
  // Every byte goes through read_mapped, so the copies follow whichever banks are mapped. Both
  // lengths are powers of two, as the mask in gather_wrapped needs.
  TextureSpaces spaces{std::vector<std::uint8_t>(vram::kTexImageSize), std::vector<std::uint8_t>(0x20000)};
  for (std::uint64_t i = 0; i < spaces.image.size(); ++i)
    spaces.image[i] = vram::read_mapped(frame, vram::VramKind::TexImage, 0, i);
  for (std::uint64_t i = 0; i < spaces.palette.size(); ++i)
    spaces.palette[i] = vram::read_mapped(frame, vram::VramKind::TexPalette, 0, i);
  return spaces;
}

std::uint16_t read_vram_u16(const vram::VramBanks& frame, std::uint64_t offset) {
  // Little-endian: the byte at offset is the low half, so bytes 0x1F then 0x7C give 0x7C1F.
  const std::uint32_t lo = vram::read_mapped(frame, vram::VramKind::TexPalette, 0, offset);
  const std::uint32_t hi = vram::read_mapped(frame, vram::VramKind::TexPalette, 0, offset + 1);
  return static_cast<std::uint16_t>(lo | hi << 8);
}

RgbaF32Image decode_texture(const vram::VramBanks& frame, std::uint32_t teximage_param, std::uint32_t pltt_base) {
  RgbaF32Image image{texture_width(teximage_param), texture_height(teximage_param), {}};
  image.texels.resize(std::size_t{image.width} * image.height);
  for (std::uint32_t t = 0; t < image.height; ++t) {
    for (std::uint32_t s = 0; s < image.width; ++s) {
      const auto texel = raster3d::sample_texture(frame, teximage_param, pltt_base, static_cast<std::int32_t>(s),
                                                  static_cast<std::int32_t>(t));
      // A texel the sampler yields nothing for keeps the zero value from resize, which is
      // transparent (0, 0, 0, 0).
      if (texel) image.at(s, t) = {texel->r, texel->g, texel->b, texel->a};
    }
  }
  return image;
}

Rgba8Image to_rgba8(const RgbaF32Image& image) {
  Rgba8Image out{image.width, image.height, std::vector<std::uint8_t>(image.texels.size() * 4)};
  for (std::size_t i = 0; i < image.texels.size(); ++i) {
    const RgbaF32& t = image.texels[i];
    out.pixels[4 * i] = static_cast<std::uint8_t>(unit_to_int(t.r, 255));
    out.pixels[4 * i + 1] = static_cast<std::uint8_t>(unit_to_int(t.g, 255));
    out.pixels[4 * i + 2] = static_cast<std::uint8_t>(unit_to_int(t.b, 255));
    out.pixels[4 * i + 3] = static_cast<std::uint8_t>(unit_to_int(t.a, 255));
  }
  return out;
}

namespace {

// Source index pair and fraction of one target coordinate.
struct Tap {
  std::uint32_t i0, i1;
  float f;
};

// Maps target pixel centres into source space as s = (v + 0.5) * source / target - 0.5, clamped
// below at 0, with i1 clamped to the last index so the edges repeat. Example: source 4, target 8
// and v = 3 give s = 1.25, so i0 = 1, i1 = 2 and f = 0.25. source must be nonzero, which the
// caller's early return ensures.
std::vector<Tap> taps(std::uint32_t source, std::uint32_t target) {
  std::vector<Tap> out(target);
  for (std::uint32_t v = 0; v < target; ++v) {
    const float s = std::max((static_cast<float>(v) + 0.5f) * static_cast<float>(source) / static_cast<float>(target) - 0.5f, 0.0f);
    const std::uint32_t i0 = std::min(static_cast<std::uint32_t>(std::floor(s)), source - 1);
    out[v] = {i0, std::min(i0 + 1, source - 1), s - static_cast<float>(i0)};
  }
  return out;
}

}  // namespace

std::vector<std::uint32_t> resample_to_rgb555(const Rgba8Image& image, std::uint32_t target_width,
                                              std::uint32_t target_height) {
  std::vector<std::uint32_t> out(std::size_t{target_width} * target_height, 0);
  const std::uint64_t w = image.width, h = image.height;
  // A buffer too short for its stated size is treated like an empty image, so the channel lookups
  // below stay in bounds.
  if (w == 0 || h == 0 || image.pixels.size() < w * h * 4) return out;
  const auto xs = taps(image.width, target_width);
  const auto ys = taps(image.height, target_height);
  auto channel = [&](std::uint32_t x, std::uint32_t y, int c) {
    return static_cast<float>(image.pixels[(std::size_t{y} * image.width + x) * 4 + c]) / 255.0f;
  };
  for (std::uint32_t y = 0; y < target_height; ++y) {
    const Tap& ty = ys[y];
    for (std::uint32_t x = 0; x < target_width; ++x) {
      const Tap& tx = xs[x];
      float v[4];
      // Bilinear per channel: blend along x on rows i0 and i1, then blend those two along y.
      for (int c = 0; c < 4; ++c) {
        const float top = channel(tx.i0, ty.i0, c) * (1 - tx.f) + channel(tx.i1, ty.i0, c) * tx.f;
        const float bottom = channel(tx.i0, ty.i1, c) * (1 - tx.f) + channel(tx.i1, ty.i1, c) * tx.f;
        v[c] = top * (1 - ty.f) + bottom * ty.f;
      }
      // Red goes to bits 0-4, green to 5-9 and blue to 10-14. Alpha keeps only bit 15, set when
      // the blended alpha is 0.5 or more.
      out[std::size_t{y} * target_width + x] = unit_to_int(v[0], 31) | unit_to_int(v[1], 31) << 5 |
                                                unit_to_int(v[2], 31) << 10 | (v[3] >= 0.5f ? 0x8000u : 0u);
    }
  }
  return out;
}

}  // namespace texcache
