#include "present/texcache/key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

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

TEST(TexcacheKey, FnvTestVectors) {
  // Published FNV-1a 64 vectors.
  struct Case {
    std::string_view in;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{"", 0xcbf29ce484222325ull}, Case{"a", 0xaf63dc4c8601ec8cull},
                        Case{"foobar", 0x85944171f73967e8ull}}) {
    EXPECT_EQ(texcache::fnv1a64(as_bytes(c.in)), c.hash) << c.in;
  }
  // Hashing in pieces continues the same hash.
  EXPECT_EQ(texcache::fnv1a64(as_bytes("bar"), texcache::fnv1a64(as_bytes("foo"))), 0x85944171f73967e8ull);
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
                        Case{param(1, 0, 0) | 0xC00FFFFFu, 64, 0, 64}}) {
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

}  // namespace
