// One texel of a DS texture, decoded from the VRAM mapped as texture image and palette. Inline so that
// the rasteriser's pixel loop and the public sampler run the very same code without a call per texel.
#pragma once

#include <algorithm>
#include <array>
#include <optional>

#include "video/raster3d/raster3d.h"
#include "video/raster3d/raster3d_internal.h"

namespace raster3d::texel {

using vram::VramKind;

// Reads through the page tables of the texture image and palette spaces: any mapping, unmapped bytes 0.
struct Reader {
  const vram::VramBanks& banks;
  std::uint8_t image(std::uint64_t offset) const { return vram::read_mapped(banks, VramKind::TexImage, 0, offset); }
  std::uint32_t image16(std::uint64_t offset) const { return image(offset) | (std::uint32_t{image(offset + 1)} << 8); }
  Texel palette(std::uint64_t offset) const {
    const std::uint32_t lo = vram::read_mapped(banks, VramKind::TexPalette, 0, offset);
    const std::uint32_t hi = vram::read_mapped(banks, VramKind::TexPalette, 0, offset + 1);
    const Rgba c = rgb555(lo | (hi << 8), 1);
    return {c.r, c.g, c.b, 1};
  }
};

// Reads straight from the bank buffer, for a texture whose image and palette each lie in one run of
// pages mapped to a single bank (flatten finds the shifts); every read the texture can make lands in
// those runs, so this reads the very bytes Reader reads.
struct FlatReader {
  const std::uint8_t* bytes;
  FlatTexture flat;
  std::uint8_t image(std::uint64_t offset) const { return bytes[offset + flat.image_shift]; }
  std::uint32_t image16(std::uint64_t offset) const { return image(offset) | (std::uint32_t{image(offset + 1)} << 8); }
  Texel palette(std::uint64_t offset) const {
    const std::uint32_t lo = bytes[offset + flat.palette_shift], hi = bytes[offset + 1 + flat.palette_shift];
    const Rgba c = rgb555(lo | (hi << 8), 1);
    return {c.r, c.g, c.b, 1};
  }
};

inline Texel mix(const Texel& a, const Texel& b, float wa, float wb, float div) {
  return {(a.r * wa + b.r * wb) / div, (a.g * wa + b.g * wb) / div, (a.b * wa + b.b * wb) / div, 1};
}

// 4×4 compressed: two bits per texel in blocks of four rows, each block with a palette-index halfword
// in the second texture slot.
template <class R>
std::optional<Texel> compressed(const R& r, std::uint64_t base, std::uint64_t width, std::uint64_t palette,
                                std::uint64_t s, std::uint64_t t) {
  const std::uint64_t block = base + ((t / 4) * (width / 4) + s / 4) * 4;
  const std::uint32_t code = (r.image(block + t % 4) >> (2 * (s % 4))) & 3;
  const std::uint64_t index_at = 0x20000 + ((block >> 1) & 0xFFFE) + (block >= 0x40000 ? 0x10000 : 0);
  const std::uint32_t index = r.image16(index_at);
  const std::uint64_t q = palette + std::uint64_t{index & 0x3FFF} * 4;
  const std::uint32_t mode = index >> 14;
  if (code < 2) return r.palette(q + 2 * code);
  const Texel c0 = r.palette(q), c1 = r.palette(q + 2);
  switch (mode) {
    case 0: return code == 2 ? std::optional(r.palette(q + 4)) : std::nullopt;
    case 1: return code == 2 ? std::optional(mix(c0, c1, 1, 1, 2)) : std::nullopt;
    case 2: return r.palette(q + 2 * code);
    default: return code == 2 ? mix(c0, c1, 5, 3, 8) : mix(c0, c1, 3, 5, 8);
  }
}

template <class R>
[[gnu::always_inline]] inline std::optional<Texel> sample(const R& r, const TextureView& view, std::int32_t s, std::int32_t t) {
  const std::uint32_t format = view.format;
  if (format == 0) return std::nullopt;
  const auto u = static_cast<std::uint64_t>(fold_coordinate(s, view.width, view.repeat_s, view.flip_s));
  const auto v = static_cast<std::uint64_t>(fold_coordinate(t, view.height, view.repeat_t, view.flip_t));
  const std::uint64_t base = view.base, palette = view.palette;
  const std::uint64_t i = u + v * static_cast<std::uint64_t>(view.width);
  auto indexed = [&](std::uint32_t index) -> std::optional<Texel> {
    if (index == 0 && view.zero_clear) return std::nullopt;
    return r.palette(palette + 2 * index);
  };
  switch (format) {
    case 1: {
      const std::uint32_t byte = r.image(base + i), a3 = byte >> 5;
      if (a3 == 0) return std::nullopt;
      Texel c = r.palette(palette + 2 * (byte & 31));
      c.a = static_cast<float>((a3 << 2) | (a3 >> 1)) / 31;
      return c;
    }
    case 2: return indexed((r.image(base + i / 4) >> (2 * (i % 4))) & 3);
    case 3: return indexed((r.image(base + i / 2) >> (4 * (i % 2))) & 15);
    case 4: return indexed(r.image(base + i));
    case 5: return compressed(r, base, static_cast<std::uint64_t>(view.width), palette, u, v);
    case 6: {
      const std::uint32_t byte = r.image(base + i), a5 = byte >> 3;
      if (a5 == 0) return std::nullopt;
      Texel c = r.palette(palette + 2 * (byte & 7));
      c.a = static_cast<float>(a5) / 31;
      return c;
    }
    default: {
      const std::uint32_t colour = r.image16(base + 2 * i);
      if ((colour & 0x8000) == 0) return std::nullopt;
      const Rgba c = rgb555(colour, 1);
      return Texel{c.r, c.g, c.b, 1};
    }
  }
}


}  // namespace raster3d::texel
