// The rasteriser reads a texture straight from the bank buffer when its image and palette each lie in
// one run of pages of one bank; otherwise through the page tables. Over any bank mapping and any
// texture parameters, wherever the flat view is offered it must give the very texel the page tables
// give. Input: nine VRAMCNT bytes, the texture parameters and palette base (little-endian words),
// then texel coordinates as pairs of little-endian 16-bit signed numbers.
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "core/vram.h"
#include "support/bus_fixture.h"
#include "video/raster3d/raster3d_internal.h"

namespace {

constexpr std::size_t kBanks = vram::kBankCount;

std::uint32_t word_at(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

ram::MemoryBus& bus() {
  static ram::MemoryBus b = [] {
    auto fresh = support::blank_bus();
    std::mt19937 rng(0x7E7E1);
    for (auto& byte : fresh.vram.bytes) byte = static_cast<std::uint8_t>(rng());
    return fresh;
  }();
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kBanks + 8) return 0;
  ram::MemoryBus& b = bus();
  for (std::size_t bank = 0; bank < kBanks; ++bank) ram::write8(b, vram::kControlAddress[bank], data[bank]);
  const std::uint8_t* at = data + kBanks;
  const std::uint32_t params = word_at(at), palette_base = word_at(at + 4) & 0x1FFF;
  at += 8;
  const raster3d::TextureView view = raster3d::texture_view(params, palette_base);
  const auto flat = raster3d::flatten(b.vram, view);
  if (!flat) return 0;
  const std::uint8_t* end = data + size;
  // Every texel of a small texture, or the corners and the coordinates the input lists.
  std::vector<std::pair<std::int32_t, std::int32_t>> points;
  if (view.width * view.height <= 64 * 64) {
    for (std::int64_t t = -1; t <= view.height; ++t)
      for (std::int64_t s = -1; s <= view.width; ++s) points.emplace_back(static_cast<std::int32_t>(s), static_cast<std::int32_t>(t));
  }
  for (; at + 4 <= end; at += 4)
    points.emplace_back(static_cast<std::int16_t>(at[0] | at[1] << 8), static_cast<std::int16_t>(at[2] | at[3] << 8));
  for (const auto& [s, t] : points)
    if (raster3d::sample_flat(b.vram, *flat, view, s, t) != raster3d::sample_view(b.vram, view, s, t)) __builtin_trap();
  return 0;
}
