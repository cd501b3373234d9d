#include "present/texcache/key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// TEXIMAGE_PARAM with a format and size fields (width 8 << ws, height 8 << hs).
constexpr std::uint32_t param(std::uint32_t format, std::uint32_t ws, std::uint32_t hs) {
  return format << 26 | ws << 20 | hs << 23;
}

// The key as a plain concatenation: the whole byte string is built first, then hashed in one go.
std::uint64_t reference_key(std::uint32_t p, std::vector<std::uint8_t> texels, std::uint64_t texel_n,
                            std::vector<std::uint8_t> index, std::uint64_t index_n,
                            std::vector<std::uint8_t> palette, std::uint64_t palette_n) {
  std::vector<std::uint8_t> all;
  const std::uint32_t kept = p & 0x3FF00000u;
  for (int i = 0; i < 4; ++i) all.push_back(static_cast<std::uint8_t>(kept >> (8 * i)));
  texels.resize(texel_n);
  index.resize(index_n);
  palette.resize(palette_n);
  all.insert(all.end(), texels.begin(), texels.end());
  all.insert(all.end(), index.begin(), index.end());
  all.insert(all.end(), palette.begin(), palette.end());
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const std::uint8_t b : all) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 37 + (i >> 5));
  return v;
}

TEST(TexcacheKey, ByteCountsPerFormat) {
  struct Case {
    std::uint32_t p;
    std::uint64_t texels, index, palette;
  };
  for (const Case& c : {Case{param(1, 0, 0), 64, 0, 64}, Case{param(2, 1, 0), 32, 0, 8},
                        Case{param(3, 0, 1), 64, 0, 32}, Case{param(4, 7, 7), 1024ull * 1024, 0, 512},
                        Case{param(5, 1, 1), 64, 32, 8}, Case{param(6, 0, 0), 64, 0, 16},
                        Case{param(7, 2, 0), 512, 0, 0}, Case{param(0, 3, 3), 0, 0, 0}}) {
    EXPECT_EQ(texcache::texel_byte_count(c.p), c.texels) << std::hex << c.p;
    EXPECT_EQ(texcache::index_byte_count(c.p), c.index) << std::hex << c.p;
    EXPECT_EQ(texcache::palette_byte_count(c.p, {}), c.palette) << std::hex << c.p;
  }
}

TEST(TexcacheKey, MatchesConcatenationWithZeroPadding) {
  struct Case {
    std::uint32_t p;
    std::size_t texels_given, index_given, palette_given;
  };
  // Slices exact, short, empty and longer than needed, for every format with a key.
  for (const Case& c : {Case{param(1, 0, 0), 64, 0, 64}, Case{param(2, 1, 1), 10, 0, 100},
                        Case{param(3, 0, 0), 32, 0, 16}, Case{param(4, 1, 0), 128, 0, 0},
                        Case{param(6, 0, 2), 0, 0, 16}, Case{param(7, 0, 0), 128, 0, 3},
                        Case{param(1, 0, 0) | 0xC00FFFFFu, 64, 0, 64},
                        // Largest texture, almost all padding: 2 MiB less 3 bytes of zeros.
                        Case{param(7, 7, 7), 3, 0, 0}, Case{param(4, 7, 6), 65535, 0, 511}}) {
    const auto texels = pattern(c.texels_given, 3);
    const auto palette = pattern(c.palette_given, 99);
    const std::uint64_t want = reference_key(c.p, texels, texcache::texel_byte_count(c.p), {}, 0, palette,
                                             texcache::palette_byte_count(c.p, {}));
    EXPECT_EQ(texcache::texture_key(c.p, texels, {}, palette), want) << std::hex << c.p;
  }
}

TEST(TexcacheKey, CompressedPaletteLengthFromLargestIndexWord) {
  const std::uint32_t p = param(5, 0, 0);  // 8x8: 16 texel bytes, 8 index bytes
  const auto texels = pattern(16, 1);
  const auto palette = pattern(2048, 7);
  struct Case {
    std::vector<std::uint8_t> index;
    std::uint64_t palette_n;
  };
  // Mode bits 14-15 do not count; a short index slice is zero-padded; only the texture's own words count.
  for (const Case& c : {Case{{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 8},
                        Case{{0x03, 0xC0, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00}, 3 * 4 + 8},
                        Case{{0x05, 0x00, 0x10, 0x01}, 0x110 * 4 + 8},
                        Case{{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}, 7 * 4 + 8},
                        Case{{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x3F}, 8}}) {
    EXPECT_EQ(texcache::palette_byte_count(p, c.index), c.palette_n);
    EXPECT_EQ(texcache::texture_key(p, texels, c.index, palette),
              reference_key(p, texels, 16, c.index, 8, palette, c.palette_n));
  }
}

TEST(TexcacheKey, IgnoredBitsAndContentSensitivity) {
  const std::uint32_t p = param(3, 1, 1);
  const auto texels = pattern(128, 5);
  const auto palette = pattern(32, 50);
  const std::uint64_t base = texcache::texture_key(p, texels, {}, palette);
  // VRAM offset, repeat, flip, coordinate transform (bits 0-19, 30-31) leave the key alone.
  for (const std::uint32_t other : {0x0000FFFFu, 0x00010000u, 0x000C0000u, 0xC0000000u}) {
    EXPECT_EQ(texcache::texture_key(p | other, texels, {}, palette), base) << std::hex << other;
  }
  // Colour 0 transparency, format, size, a texel and a palette colour change it.
  auto texels2 = texels;
  texels2[77] ^= 1;
  auto palette2 = palette;
  palette2[31] ^= 0x80;
  EXPECT_NE(texcache::texture_key(p | 1u << 29, texels, {}, palette), base);
  EXPECT_NE(texcache::texture_key(param(4, 1, 0), texels, {}, palette), base);
  EXPECT_NE(texcache::texture_key(p, texels2, {}, palette), base);
  EXPECT_NE(texcache::texture_key(p, texels, {}, palette2), base);
  // Palette bytes beyond the ones the format reaches do not count.
  auto longer = palette;
  longer.resize(600, 0xEE);
  EXPECT_EQ(texcache::texture_key(p, texels, {}, longer), base);
}

// ---- Keys of textures as they stand in VRAM.

constexpr std::size_t kImageBytes = 0x80000, kPaletteBytes = 0x20000;

struct Vram {
  std::vector<std::uint8_t> image = std::vector<std::uint8_t>(kImageBytes);
  std::vector<std::uint8_t> palette = std::vector<std::uint8_t>(kPaletteBytes);
  void put_image(std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) image[(at + i) % kImageBytes] = bytes[i];
  }
  void put_palette(std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), palette.begin() + static_cast<std::ptrdiff_t>(at));
  }
};

TEST(TexcacheKey, GatherWrapsAtTheEnd) {
  const std::vector<std::uint8_t> buffer{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(texcache::gather_wrapped(buffer, 6, 5), (std::vector<std::uint8_t>{7, 8, 1, 2, 3}));
  EXPECT_EQ(texcache::gather_wrapped(buffer, 8 * 3 + 1, 2), (std::vector<std::uint8_t>{2, 3}));
  EXPECT_EQ(texcache::gather_wrapped({}, 5, 3), (std::vector<std::uint8_t>(3, 0)));
}

TEST(TexcacheKey, SameTextureAnywhereInVramHasOneKey) {
  // A 16x8 16-colour texture: 64 texel bytes, 32 palette bytes.
  const auto texels = pattern(64, 11);
  const auto colours = pattern(32, 200);
  const std::uint32_t p = param(3, 1, 0);
  const std::uint64_t want = texcache::texture_key(p, texels, {}, colours);
  struct Place {
    std::uint32_t offset_field;  // TEXIMAGE_PARAM bits 0-15, in units of 8 bytes
    std::uint32_t extra_bits;    // repeat, flip, transform
    std::uint32_t pltt_base;     // in units of 16 bytes
  };
  for (const Place& at : {Place{0, 0, 0}, Place{0x1234, 0x00030000, 7}, Place{0xFFF8, 0x000C0000, 0x1FFE},
                          Place{0x8000, 0xC0000000, 0x100}}) {
    Vram v;
    v.put_image(std::uint64_t{at.offset_field} * 8, texels);
    v.put_palette(std::uint64_t{at.pltt_base} * 16, colours);
    EXPECT_EQ(texcache::texture_key_from_vram(v.image, v.palette, p | at.offset_field | at.extra_bits, at.pltt_base),
              want)
        << std::hex << at.offset_field;
  }
}

TEST(TexcacheKey, PaletteAtTheEndIsPaddedAndFourColourPalettesStepByEight) {
  Vram v;
  const auto texels = pattern(32, 1);
  v.put_image(0, texels);
  const auto tail = pattern(16, 60);
  v.put_palette(kPaletteBytes - 16, tail);
  // 16 colours from the last 16 bytes: those bytes, then 16 zeros.
  std::vector<std::uint8_t> padded = tail;
  padded.resize(32, 0);
  EXPECT_EQ(texcache::texture_key_from_vram(v.image, v.palette, param(3, 0, 0), (kPaletteBytes - 16) / 16),
            texcache::texture_key(param(3, 0, 0), texels, {}, padded));
  // A base past the end hashes 32 zeros.
  EXPECT_EQ(texcache::texture_key_from_vram(v.image, v.palette, param(3, 0, 0), 0x3000),
            texcache::texture_key(param(3, 0, 0), texels, {}, std::vector<std::uint8_t>(32, 0)));
  // Four-colour palettes are found at PLTT_BASE x 8.
  const auto four = pattern(8, 9);
  v.put_palette(5 * 8, four);
  EXPECT_EQ(texcache::texture_key_from_vram(v.image, v.palette, param(2, 1, 0), 5),
            texcache::texture_key(param(2, 1, 0), texels, {}, four));
}

TEST(TexcacheKey, CompressedIndexesComeFromSlotOne) {
  // 8x8 4x4-compressed: 16 texel bytes, four index words.
  const auto texels = pattern(16, 21);
  const std::vector<std::uint8_t> index{0x02, 0x00, 0x01, 0x80, 0x00, 0x00, 0x03, 0x40};
  const auto colours = pattern(3 * 4 + 8, 77);
  // Texels in slot 0 (offset field x 8); the index words in slot 1 at 0x20000 + (offset & 0x3FFF) x 4,
  // its second half (0x30000 on) for texels in slot 2.
  struct Place {
    std::uint32_t offset_field;
    std::uint64_t texels_at, index_at;
  };
  for (const Place at : {Place{0x0010, 0x80, 0x20040}, Place{0x8010, 0x40080, 0x30040}}) {
    Vram v;
    v.put_image(at.texels_at, texels);
    v.put_image(at.index_at, index);
    v.put_palette(0x40, colours);
    const std::uint32_t p = param(5, 0, 0) | at.offset_field;
    EXPECT_EQ(texcache::texture_key_from_vram(v.image, v.palette, p, 4),
              texcache::texture_key(p, texels, index, colours))
        << std::hex << at.offset_field;
  }
}

TEST(TexcacheKey, WrapsAcrossTheImageEndAndSkipsFormatZero) {
  Vram v;
  const auto texels = pattern(256, 44);  // 16x16 at one byte a texel
  v.put_image(kImageBytes - 96, texels);
  const std::uint32_t p = param(4, 1, 1) | static_cast<std::uint32_t>((kImageBytes - 96) / 8);
  const auto colours = std::vector<std::uint8_t>(v.palette.begin(), v.palette.begin() + 512);
  EXPECT_EQ(texcache::texture_key_from_vram(v.image, v.palette, p, 0), texcache::texture_key(p, texels, {}, colours));
  EXPECT_EQ(texcache::texture_key_from_vram(v.image, v.palette, param(0, 1, 1), 0), std::nullopt);
  // The frame's list: one optional key per pair, in order.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs{{param(0, 0, 0), 0}, {p, 0}, {param(7, 0, 0), 3}};
  const auto keys = texcache::texture_keys(pairs, v.image, v.palette);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], std::nullopt);
  EXPECT_EQ(keys[1], texcache::texture_key(p, texels, {}, colours));
  // 8x8 direct colour at offset 0: the 128 bytes there are the wrapped texture's bytes 96 on; no palette.
  EXPECT_EQ(keys[2], texcache::texture_key(param(7, 0, 0), std::vector<std::uint8_t>(texels.begin() + 96, texels.begin() + 224), {}, {}));
}

}  // namespace
