// DS texture formats: one texel at a time, straight from the VRAM mapped as texture image and palette.
#include <algorithm>
#include <array>

#include "video/raster3d/raster3d.h"
#include "video/raster3d/raster3d_internal.h"
#include "video/raster3d/raster3d_texel.h"

namespace raster3d {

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
  v.base = std::uint64_t{params & 0xFFFF} * 8;
  v.palette = std::uint64_t{palette_base & 0x1FFF} * (v.format == 2 ? 8 : 16);
  return v;
}

namespace {

// The shift of the run of pages holding [begin, end) of a space, when each of them is mapped to one
// bank and they follow each other in the bank buffer.
template <std::size_t N>
std::optional<std::uint64_t> run_shift(const std::array<std::uint32_t, N>& pages, std::uint64_t begin,
                                       std::uint64_t end) {
  if (end <= begin || end > (std::uint64_t{N} << vram::kPageShift)) return std::nullopt;
  const std::uint64_t first = begin >> vram::kPageShift, last = (end - 1) >> vram::kPageShift;
  const std::uint32_t start = pages[first];
  if (start >= vram::kSeveralBanks) return std::nullopt;
  for (std::uint64_t p = first + 1; p <= last; ++p)
    if (pages[p] != start + ((p - first) << vram::kPageShift)) return std::nullopt;
  return std::uint64_t{start} - (first << vram::kPageShift);
}

// Bytes of image per texel row of eight texels, and palette entries a texel can index, by format.
constexpr std::array<std::uint64_t, 8> kImageBytesPer8 = {0, 8, 2, 4, 8, 0, 8, 16};
constexpr std::array<std::uint64_t, 8> kPaletteEntries = {0, 32, 4, 16, 256, 0, 8, 0};

}  // namespace

std::optional<FlatTexture> flatten(const vram::VramBanks& banks, const TextureView& view) {
  if (view.format == 0 || view.format == 5) return std::nullopt;
  const std::uint64_t image_bytes = static_cast<std::uint64_t>(view.width * view.height) / 8 * kImageBytesPer8[view.format];
  const auto image = run_shift(banks.tex_image_pages, view.base, view.base + image_bytes);
  if (!image) return std::nullopt;
  FlatTexture flat{*image, 0};
  if (const std::uint64_t entries = kPaletteEntries[view.format]; entries != 0) {
    const auto palette = run_shift(banks.tex_palette_pages, view.palette, view.palette + 2 * entries);
    if (!palette) return std::nullopt;
    flat.palette_shift = *palette;
  }
  return flat;
}

std::optional<Texel> sample_flat(const vram::VramBanks& banks, const FlatTexture& flat, const TextureView& view,
                                 std::int32_t s, std::int32_t t) {
  return texel::sample(texel::FlatReader{banks.bytes.data(), flat}, view, s, t);
}

std::optional<Texel> sample_view(const vram::VramBanks& banks, const TextureView& view, std::int32_t s,
                                 std::int32_t t) {
  return texel::sample(texel::Reader{banks}, view, s, t);
}

std::optional<Texel> sample_texture(const vram::VramBanks& banks, std::uint32_t texture_params,
                                    std::uint32_t palette_base, std::int32_t s, std::int32_t t) {
  return sample_view(banks, texture_view(texture_params, palette_base), s, t);
}

std::optional<Texel> sample_texture(const ram::MemoryBus& bus, std::uint32_t texture_params,
                                    std::uint32_t palette_base, std::int32_t s, std::int32_t t) {
  return sample_texture(bus.vram, texture_params, palette_base, s, t);
}

}  // namespace raster3d
