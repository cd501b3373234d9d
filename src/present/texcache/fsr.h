// The upscaling chain of textures and photo-like background planes: transparent texels take the colour
// of their neighbours (so the filters do not pull black in from them), an optional bilateral denoise,
// then AMD FidelityFX Super Resolution 1.0: the edge-adaptive upsampler EASU and the sharpener RCAS.
// Every pass returns a new image and reads neighbours past the edges as the texture's own repeat and
// flip bits say.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "present/texcache/image.h"
#include "present/texcache/params.h"

namespace texcache {

// Bit 0 repeat in x, bit 8 mirror in x, bit 16 repeat in y, bit 24 mirror in y.
using WrapFlags = std::uint32_t;
inline constexpr WrapFlags kPlaneWrap = 0x10001;  // planes repeat both ways
// From TEXIMAGE_PARAM's repeat (16, 17) and flip (18, 19) bits.
WrapFlags wrap_flags(std::uint32_t teximage_param);

// One axis: clamped without repeat, wrapped with it, mirrored with repeat and mirror. size > 0.
inline std::int64_t wrap_coord(std::int64_t v, std::int64_t size, bool repeat, bool mirror) {
  if (!repeat) return v < 0 ? 0 : (v >= size ? size - 1 : v);
  if (!mirror) return ((v % size) + size) % size;
  const std::int64_t period = 2 * size;
  const std::int64_t m = ((v % period) + period) % period;
  return m < size ? m : period - 1 - m;
}

// The whole chain on a DS texture: four times its size.
RgbaF32Image enhance_texture(const RgbaF32Image& image, std::uint32_t teximage_param, float sharpness, float denoise);
// The same picture as RGBA8 (`to_rgba8` of `enhance_texture`), converted as the rows are made: the
// enlarged picture is never held in floats.
Rgba8Image enhance_texture_rgba8(const RgbaF32Image& image, std::uint32_t teximage_param, float sharpness,
                                 float denoise);
// The whole chain on a plane of RGB555 words (bit 15 where opaque; missing words count as transparent):
// factor x width by factor x height RGB555 words, every one with bit 15 (the compositor takes only their
// colour). A factor of 0 counts as 1.
std::vector<std::uint32_t> enhance_plane(std::uint32_t width, std::uint32_t height, std::span<const std::uint16_t> pixels,
                                         std::uint32_t factor, float sharpness, float denoise);

// The passes.
void bleed_transparent(RgbaF32Image& image, WrapFlags flags);
RgbaF32Image denoise(const RgbaF32Image& image, WrapFlags flags, float strength);
RgbaF32Image easu(const RgbaF32Image& image, std::uint32_t factor, WrapFlags flags);
RgbaF32Image rcas(const RgbaF32Image& image, WrapFlags flags, float sharpness);
// Their row kernels: output rows [y0, y1) into `out`, already sized.
void denoise_rows(const RgbaF32Image& image, WrapFlags flags, float strength, RgbaF32Image& out, std::uint32_t y0,
                  std::uint32_t y1);
void easu_rows(const RgbaF32Image& image, std::uint32_t factor, WrapFlags flags, RgbaF32Image& out, std::uint32_t y0,
               std::uint32_t y1);
void rcas_rows(const RgbaF32Image& image, WrapFlags flags, float sharpness, RgbaF32Image& out, std::uint32_t y0,
               std::uint32_t y1);

}  // namespace texcache
