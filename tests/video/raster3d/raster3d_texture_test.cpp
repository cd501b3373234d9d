// DS texture formats: every format against every coordinate rule and palette base, the 4×4 compressed
// modes, and reads at the largest parameters, which must stay inside the texture spaces.
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "video/raster3d/raster3d.h"
#include "video/raster3d/raster3d_internal.h"
#include "support/raster_scene.h"

namespace {

using raster3d::Texel;
using support::put_image;
using support::put_palette;
using support::tex_params;

constexpr std::uint32_t kImage = 0x800;  // image byte offset of the test textures
constexpr std::uint32_t kRepeatS = 1u << 16, kRepeatT = 1u << 17, kFlipS = 1u << 18, kFlipT = 1u << 19;
constexpr std::uint32_t kZeroClear = 1u << 29;

Texel colour(std::uint16_t h, float a = 1) {
  return {static_cast<float>(h & 31) / 31, static_cast<float>((h >> 5) & 31) / 31,
          static_cast<float>((h >> 10) & 31) / 31, a};
}

// The palette halfword stored at a palette byte offset: every entry differs from its neighbours.
std::uint16_t palette_word(std::uint32_t byte) {
  const std::uint32_t i = byte / 2;
  return static_cast<std::uint16_t>((i * 13 + 5) & 0x7FFF);
}

void fill_palette(ram::MemoryBus& bus) {
  std::vector<std::uint16_t> words(0x10000 / 2);
  for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = palette_word(2 * i);
  put_palette(bus, 0, words);
}

// The index (or alpha-carrying byte) an 8 × 8 test texture holds at texel (s, t).
std::uint32_t index_at(std::uint32_t s, std::uint32_t t, std::uint32_t count) { return (s * 3 + t * 5) % count; }
std::uint32_t alpha_bits(std::uint32_t s, std::uint32_t t, std::uint32_t count) { return (s + 2 * t) % count; }

// An 8 × 8 texture of the format, each texel coding its own position.
std::vector<std::uint8_t> texture_bytes(std::uint32_t format) {
  std::vector<std::uint8_t> out(128, 0);
  for (std::uint32_t t = 0; t < 8; ++t) {
    for (std::uint32_t s = 0; s < 8; ++s) {
      const std::uint32_t i = t * 8 + s;
      switch (format) {
        case 1: out[i] = static_cast<std::uint8_t>(index_at(s, t, 32) | alpha_bits(s, t, 8) << 5); break;
        case 2: out[i / 4] |= static_cast<std::uint8_t>(index_at(s, t, 4) << (2 * (i % 4))); break;
        case 3: out[i / 2] |= static_cast<std::uint8_t>(index_at(s, t, 16) << (4 * (i % 2))); break;
        case 4: out[i] = static_cast<std::uint8_t>(index_at(s, t, 256)); break;
        case 6: out[i] = static_cast<std::uint8_t>(index_at(s, t, 8) | alpha_bits(s, t, 32) << 3); break;
        case 7: {
          const std::uint32_t h = index_at(s, t, 0x7FFF) * 97 % 0x8000 | (alpha_bits(s, t, 5) != 0 ? 0x8000 : 0);
          out[2 * i] = static_cast<std::uint8_t>(h);
          out[2 * i + 1] = static_cast<std::uint8_t>(h >> 8);
          break;
        }
        default: break;
      }
    }
  }
  return out;
}

// What the texel at the folded position (s, t) must be.
std::optional<Texel> expected_texel(std::uint32_t format, std::uint32_t s, std::uint32_t t, std::uint32_t palette) {
  static constexpr float kA3Alpha[8] = {0, 4, 9, 13, 18, 22, 27, 31};
  switch (format) {
    case 1: {
      const std::uint32_t a3 = alpha_bits(s, t, 8);
      if (a3 == 0) return std::nullopt;
      return colour(palette_word(palette + 2 * index_at(s, t, 32)), kA3Alpha[a3] / 31);
    }
    case 2: return colour(palette_word(palette + 2 * index_at(s, t, 4)));
    case 3: return colour(palette_word(palette + 2 * index_at(s, t, 16)));
    case 4: return colour(palette_word(palette + 2 * index_at(s, t, 256)));
    case 6: {
      const std::uint32_t a5 = alpha_bits(s, t, 32);
      if (a5 == 0) return std::nullopt;
      return colour(palette_word(palette + 2 * index_at(s, t, 8)), static_cast<float>(a5) / 31);
    }
    default: {
      if (alpha_bits(s, t, 5) == 0) return std::nullopt;
      return colour(static_cast<std::uint16_t>(index_at(s, t, 0x7FFF) * 97 % 0x8000));
    }
  }
}

struct Rule {
  const char* name;
  std::uint32_t flags;
  int folded[9];  // for the coordinates in kCoords
};
constexpr int kCoords[9] = {-5, -1, 0, 3, 7, 8, 11, 15, 16};
constexpr Rule kRules[] = {
    {"clamp", 0, {0, 0, 0, 3, 7, 7, 7, 7, 7}},
    {"clamp, flip ignored", kFlipS | kFlipT, {0, 0, 0, 3, 7, 7, 7, 7, 7}},
    {"repeat", kRepeatS | kRepeatT, {3, 7, 0, 3, 7, 0, 3, 7, 0}},
    {"mirror", kRepeatS | kRepeatT | kFlipS | kFlipT, {4, 0, 0, 3, 7, 7, 4, 0, 0}},
};

TEST(Raster3dTexture, EveryFormatRuleAndPaletteBase) {
  auto bus = support::texture_bus();
  fill_palette(bus);
  for (std::uint32_t format : {1u, 2u, 3u, 4u, 6u, 7u}) {
    put_image(bus, kImage, texture_bytes(format));
    for (std::uint32_t base : {0u, 3u, 0x155u}) {
      const std::uint32_t palette = base * (format == 2 ? 8 : 16);
      for (const Rule& rule : kRules) {
        const std::uint32_t params = tex_params(format, kImage, 0, 0, rule.flags);
        for (int i = 0; i < 9; ++i) {
          for (int j = 0; j < 9; j += 2) {
            const auto got = raster3d::sample_texture(bus, params, base, kCoords[i], kCoords[j]);
            const auto want = expected_texel(format, rule.folded[i], rule.folded[j], palette);
            ASSERT_EQ(got, want) << "format " << format << " base " << base << " " << rule.name << " s " << kCoords[i]
                                 << " t " << kCoords[j];
          }
        }
      }
    }
  }
}

TEST(Raster3dTexture, FormatNoneGivesNothing) {
  auto bus = support::texture_bus();
  EXPECT_EQ(raster3d::sample_texture(bus, tex_params(0, 0, 0, 0), 0, 1, 1), std::nullopt);
}

TEST(Raster3dTexture, PaletteIndexZeroIsClearOnlyWithBit29) {
  auto bus = support::texture_bus();
  fill_palette(bus);
  put_image(bus, kImage, std::vector<std::uint8_t>(256, 0));  // every texel index 0
  for (std::uint32_t format : {2u, 3u, 4u}) {
    EXPECT_EQ(raster3d::sample_texture(bus, tex_params(format, kImage, 0, 0), 2, 1, 1),
              colour(palette_word((format == 2 ? 16 : 32))))
        << format;
    EXPECT_EQ(raster3d::sample_texture(bus, tex_params(format, kImage, 0, 0, kZeroClear), 2, 1, 1), std::nullopt)
        << format;
  }
  // The translucent formats and direct colour do not look at the bit.
  put_image(bus, kImage, std::vector<std::uint8_t>(128, 0xE0));  // A3I5: index 0, alpha 7
  EXPECT_EQ(raster3d::sample_texture(bus, tex_params(1, kImage, 0, 0, kZeroClear), 0, 0, 0), colour(palette_word(0)));
}

TEST(Raster3dTexture, SixteenColourHighNibbleForOddS) {
  auto bus = support::texture_bus();
  fill_palette(bus);
  put_image(bus, kImage, {0x21});
  EXPECT_EQ(raster3d::sample_texture(bus, tex_params(3, kImage, 0, 0), 0, 0, 0), colour(palette_word(2)));
  EXPECT_EQ(raster3d::sample_texture(bus, tex_params(3, kImage, 0, 0), 0, 1, 0), colour(palette_word(4)));
}

TEST(Raster3dTexture, FoldCoordinateTable) {
  struct Case {
    std::int64_t s, size;
    bool repeat, flip;
    std::int64_t want;
  } cases[] = {
      {-5, 8, false, false, 0},   {11, 8, false, true, 7},       {8, 8, true, true, 7},
      {15, 8, true, true, 0},     {-1, 8, true, true, 0},        {-1, 8, true, false, 7},
      {1023, 1024, true, false, 1023}, {INT32_MIN, 1024, true, true, 0}, {INT32_MAX, 1024, true, true, 0},
      {INT32_MAX, 8, false, false, 7}, {INT32_MIN, 8, true, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(raster3d::fold_coordinate(c.s, c.size, c.repeat, c.flip), c.want) << c.s << " " << c.size;
}

// 4×4 blocks: one 8 × 4 texture (two blocks) whose palette-index words choose the mode.
TEST(Raster3dTexture, CompressedModes) {
  const Texel red = colour(31), green = colour(31 << 5), blue = colour(31 << 10), white = colour(0x7FFF);
  const auto mix = [](float a, float b) { return Texel{a, b, 0, 1}; };
  const std::optional<Texel> want[4][4] = {
      {red, green, blue, std::nullopt},
      {red, green, mix(0.5f, 0.5f), std::nullopt},
      {red, green, blue, white},
      {red, green, mix(5.0f / 8, 3.0f / 8), mix(3.0f / 8, 5.0f / 8)},
  };
  for (std::uint32_t mode = 0; mode < 4; ++mode) {
    auto bus = support::texture_bus();
    // Row 0 of block 0 holds codes 0, 1, 2, 3.
    put_image(bus, 0, {0xE4, 0, 0, 0});
    // Block 0's palette-index word: palette entry 2 (byte 8 past the base), the mode in bits 14-15.
    const std::uint32_t index = 2 | (mode << 14);
    put_image(bus, 0x20000, {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8)});
    // PLTT_BASE 1: colours from byte 16 + 8.
    put_palette(bus, 24, {31, 31 << 5, 31 << 10, 0x7FFF});
    for (std::int32_t code = 0; code < 4; ++code)
      EXPECT_EQ(raster3d::sample_texture(bus, tex_params(5, 0, 0, 0), 1, code, 0), want[mode][code])
          << "mode " << mode << " code " << code;
  }
}

TEST(Raster3dTexture, CompressedBlocksFindTheirIndexWords) {
  auto bus = support::texture_bus();
  put_palette(bus, 0, {0, 31, 31 << 5, 31 << 10, 0x7FFF});
  // A 16 × 8 texture at image offset 0x40000: block (1, 1) lies 20 bytes in, its index word at
  // 0x20000 + 0x10000 + ((0x40014 >> 1) & 0xFFFE) = 0x3000A.
  put_image(bus, 0x40014, {0, 0, 0, 0x04});  // the block's last row: code 0 at s = 4, code 1 at s = 5
  put_image(bus, 0x3000A, {1, 0});           // colours from palette byte 4: entries 2 and 3
  put_image(bus, 0x2000A, {0, 0});           // where a block of slot 0 would look
  EXPECT_EQ(raster3d::sample_texture(bus, tex_params(5, 0x40000, 1, 0), 0, 5, 7), colour(31 << 10));
  EXPECT_EQ(raster3d::sample_texture(bus, tex_params(5, 0x40000, 1, 0), 0, 4, 7), colour(31 << 5));
}

// The largest offsets reach past the 512 KiB texture image and the 96 KiB palette space; those bytes
// read as 0 even where every mapped byte is 0xFF.
TEST(Raster3dTexture, LargestParametersReadZeroPastTheSpaces) {
  auto bus = support::texture_bus();
  ram::write8(bus, vram::kControlAddress[5], 0x83 | (2 << 3));  // F and G as palette slots 4 and 5
  ram::write8(bus, vram::kControlAddress[6], 0x83 | (3 << 3));
  std::fill(bus.vram.bytes.begin(), bus.vram.bytes.end(), 0xFF);
  const std::uint32_t big = (0xFFFFu) | (7u << 20) | (7u << 23);
  const std::int32_t coords[] = {INT32_MIN, -1, 0, 1, 3, 4, 1023, 1024, INT32_MAX};
  for (std::uint32_t format = 0; format < 8; ++format) {
    for (std::uint32_t flags : {0u, kRepeatS | kRepeatT, kRepeatS | kRepeatT | kFlipS | kFlipT}) {
      for (std::int32_t s : coords)
        for (std::int32_t t : coords) {
          const auto texel = raster3d::sample_texture(bus, big | (format << 26) | flags | kZeroClear, 0x1FFF, s, t);
          // Palette reads lie past the palette space (but for the four-colour format's smaller unit):
          // every colour found is black.
          if (texel && format != 7 && format != 2) {
            EXPECT_EQ((Texel{0, 0, 0, texel->a}), *texel);
          }
        }
    }
  }
  // Direct colour past the image space: bit 15 reads clear, so the texel is transparent; the first
  // texel still lies inside.
  EXPECT_TRUE(raster3d::sample_texture(bus, big | (7u << 26), 0, 0, 0).has_value());
  EXPECT_EQ(raster3d::sample_texture(bus, big | (7u << 26), 0, 4, 0), std::nullopt);
  // A 4×4 index past the palette space gives black.
  EXPECT_EQ(raster3d::sample_texture(bus, (5u << 26) | (7u << 20) | (7u << 23), 0x1FFF, 0, 0), (Texel{0, 0, 0, 1}));
}

// The flat view reads the very texels the page tables give, where the mapping allows one, and the
// mappings that do not allow one get none: banks out of order, two banks on one slot, unmapped pages,
// ranges past the spaces.
TEST(Raster3dTexture, FlatViewReadsWhatTheTablesRead) {
  constexpr std::uint32_t kBig = (7u << 20) | (7u << 23);  // 1024 × 1024
  auto swap_ab = [](ram::MemoryBus& bus) {
    ram::write8(bus, vram::kControlAddress[0], 0x83 | (1 << 3));
    ram::write8(bus, vram::kControlAddress[1], 0x83);
  };
  auto overlap = [](ram::MemoryBus& bus) { ram::write8(bus, vram::kControlAddress[1], 0x83); };
  auto no_palette = [](ram::MemoryBus& bus) { ram::write8(bus, vram::kControlAddress[4], 0); };
  auto keep = [](ram::MemoryBus&) {};
  struct Case {
    const char* name;
    std::function<void(ram::MemoryBus&)> map;
    std::uint32_t offset_units, size, palette_base;
    std::uint32_t flat_formats;  // bit per format that gets a flat view
  };
  constexpr std::uint32_t kAll = 0xDE;  // every format but none and 4×4 compressed
  // The palette at 0xFFF ends past bank E for 32, 16 and 256 entries; the four-colour format's smaller
  // unit and A5I3's 8 entries stay inside, and direct colour reads no palette.
  constexpr std::uint32_t kPaletteFits = 1u << 2 | 1u << 6 | 1u << 7;
  const Case cases[] = {
      {"in one bank", keep, 0x100, 2u << 20 | 3u << 23, 0x20, kAll},
      {"across two banks in order", keep, 0x3FC0, 3u << 20 | 3u << 23, 0x20, kAll},
      {"across two banks out of order", swap_ab, 0x3FC0, 3u << 20 | 3u << 23, 0x20, 0},
      {"out of order, within one", swap_ab, 0x100, 2u << 20 | 2u << 23, 0x20, kAll},
      {"two banks on one slot", overlap, 0x100, 2u << 20 | 2u << 23, 0x20, 0},
      {"palette unmapped", no_palette, 0x100, 2u << 20 | 2u << 23, 0x20, 1u << 7},
      {"palette past its bank", keep, 0x100, 2u << 20 | 2u << 23, 0xFFF, kPaletteFits},
      {"image past the space", keep, 0xFFFF, kBig, 0x1FFF, 0},
      {"image ending with the space", keep, 0xFFF0, 0, 0x20, kAll},
  };
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    auto bus = support::texture_bus();
    for (auto& b : bus.vram.bytes) b = static_cast<std::uint8_t>(rng());
    c.map(bus);
    for (std::uint32_t format = 0; format < 8; ++format) {
      for (std::uint32_t flags : {0u, kRepeatS | kRepeatT | kFlipT, kZeroClear}) {
        const std::uint32_t params = c.offset_units | c.size | format << 26 | flags;
        const auto view = raster3d::texture_view(params, c.palette_base);
        const auto flat = raster3d::flatten(bus.vram, view);
        ASSERT_EQ(flat.has_value(), ((c.flat_formats >> format) & 1) != 0) << c.name << " format " << format;
        if (!flat) continue;
        for (std::int32_t t = -3; t < view.height + 3; t += 5)
          for (std::int32_t s = -3; s < view.width + 3; ++s)
            ASSERT_EQ(raster3d::sample_flat(bus.vram, *flat, view, s, t), raster3d::sample_view(bus.vram, view, s, t))
                << c.name << " format " << format << " s " << s << " t " << t;
      }
    }
  }
}

// Texel coordinates are floored without the library floor; every float, awkward ones and a sweep of
// bit patterns, gives what flooring and the saturating conversion give.
TEST(Raster3dTexture, FloorToI32MatchesTheSaturatedFloor) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> values = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, 1e-45f, -1e-45f, 0x1p23f,
                               -0x1p23f, 0x1p23f + 1, 0x1p31f, -0x1p31f, 0x1p31f - 128, -0x1p31f + 128, 3e9f, -3e9f,
                               inf, -inf, std::numeric_limits<float>::quiet_NaN(), 2147483520.0f, -2147483648.5f};
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 0x3F1D) {
    float v;
    const auto b = static_cast<std::uint32_t>(bits);
    std::memcpy(&v, &b, sizeof v);
    values.push_back(v);
  }
  for (float v : values)
    ASSERT_EQ(raster3d::floor_to_i32(v), gx::trunc_saturate<std::int32_t>(std::floor(v))) << v;
}

}  // namespace
