#include "present/texcache/key.h"

#include <algorithm>
#include <array>

#include "util.h"

namespace texcache {

namespace {

// Palette bytes by format for all but the 4x4-compressed one (0: none or from the index words).
constexpr std::array<std::uint64_t, 8> kPaletteBytes{0, 64, 8, 32, 512, 0, 16, 0};
// Texel bits by format.
constexpr std::array<std::uint64_t, 8> kTexelBits{0, 8, 2, 4, 8, 2, 8, 16};

// Hashes exactly n bytes of the slice: its first bytes, then zeros where it is short. A zero byte only
// multiplies by the prime (XOR with 0 changes nothing), so the padding is one multiplication by the
// prime's power, taken by squaring (modulo 2^64 as the hash itself).
std::uint64_t hash_padded(std::uint64_t hash, std::span<const std::uint8_t> bytes, std::uint64_t n) {
  const std::uint64_t have = std::min<std::uint64_t>(bytes.size(), n);
  hash = util::fnv1a64(bytes.first(have), hash);
  std::uint64_t power = 1, base = util::kFnvPrime;
  for (std::uint64_t zeros = n - have; zeros != 0; zeros >>= 1) {
    if (zeros & 1) power *= base;
    base *= base;
  }
  return hash * power;
}

}  // namespace

std::uint32_t texture_format(std::uint32_t teximage_param) { return teximage_param >> 26 & 7; }
std::uint32_t texture_width(std::uint32_t teximage_param) { return 8u << (teximage_param >> 20 & 7); }
std::uint32_t texture_height(std::uint32_t teximage_param) { return 8u << (teximage_param >> 23 & 7); }

std::uint64_t texel_byte_count(std::uint32_t teximage_param) {
  const std::uint64_t texels = std::uint64_t{texture_width(teximage_param)} * texture_height(teximage_param);
  return texels * kTexelBits[texture_format(teximage_param)] / 8;
}

std::uint64_t index_byte_count(std::uint32_t teximage_param) {
  if (texture_format(teximage_param) != 5) return 0;
  return std::uint64_t{texture_width(teximage_param)} * texture_height(teximage_param) / 8;
}

std::uint64_t palette_byte_count(std::uint32_t teximage_param, std::span<const std::uint8_t> index_bytes) {
  const std::uint32_t format = texture_format(teximage_param);
  if (format != 5) return kPaletteBytes[format];
  // Missing index bytes count as zero, and a zero word still reaches the block's first palette entries.
  const std::uint64_t n = std::min<std::uint64_t>(index_bytes.size(), index_byte_count(teximage_param));
  std::uint64_t largest = 0;
  for (std::uint64_t i = 0; i < n; i += 2) {
    const std::uint64_t high = i + 1 < n ? index_bytes[i + 1] : 0;
    largest = std::max(largest, (index_bytes[i] | high << 8) & 0x3FFF);
  }
  return largest * 4 + 8;
}

TextureKey texture_key(std::uint32_t teximage_param, std::span<const std::uint8_t> texels,
                       std::span<const std::uint8_t> index_bytes, std::span<const std::uint8_t> palette) {
  const std::uint32_t kept = teximage_param & 0x3FF00000u;
  const std::array<std::uint8_t, 4> param{static_cast<std::uint8_t>(kept), static_cast<std::uint8_t>(kept >> 8),
                                          static_cast<std::uint8_t>(kept >> 16),
                                          static_cast<std::uint8_t>(kept >> 24)};
  std::uint64_t hash = util::fnv1a64(param);
  hash = hash_padded(hash, texels, texel_byte_count(teximage_param));
  hash = hash_padded(hash, index_bytes, index_byte_count(teximage_param));
  return hash_padded(hash, palette, palette_byte_count(teximage_param, index_bytes));
}

std::vector<std::uint8_t> gather_wrapped(std::span<const std::uint8_t> buffer, std::uint64_t offset, std::uint64_t n) {
  std::vector<std::uint8_t> out(n, 0);
  if (buffer.empty()) return out;
  const std::uint64_t mask = buffer.size() - 1;
  for (std::uint64_t i = 0; i < n; ++i) out[i] = buffer[(offset + i) & mask];
  return out;
}

std::optional<TextureKey> texture_key_from_vram(std::span<const std::uint8_t> image, std::span<const std::uint8_t> palette,
                                                std::uint32_t teximage_param, std::uint32_t pltt_base) {
  const std::uint32_t format = texture_format(teximage_param);
  if (format == 0) return std::nullopt;
  const std::uint64_t texel_at = std::uint64_t{teximage_param & 0xFFFF} * 8;
  const auto texels = gather_wrapped(image, texel_at, texel_byte_count(teximage_param));
  std::vector<std::uint8_t> index;
  if (format == 5) {
    // The block indexes of slots 0 and 2 lie in the first half of slot 1, those of slots 1 and 3 (bit 15
    // of the offset) in its second half.
    const std::uint64_t index_at = 0x20000 + std::uint64_t{teximage_param & 0x3FFF} * 4 +
                                   (teximage_param & 0x8000 ? 0x10000 : 0);
    index = gather_wrapped(image, index_at, index_byte_count(teximage_param));
  }
  const std::uint64_t palette_at = std::uint64_t{pltt_base} * (format == 2 ? 8 : 16);
  const auto reachable = palette_at < palette.size() ? palette.subspan(palette_at) : std::span<const std::uint8_t>{};
  return texture_key(teximage_param, texels, index, reachable);
}

std::vector<std::optional<TextureKey>> texture_keys(std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs,
                                                    std::span<const std::uint8_t> image,
                                                    std::span<const std::uint8_t> palette) {
  std::vector<std::optional<TextureKey>> keys;
  keys.reserve(pairs.size());
  for (const auto& [param, pltt_base] : pairs) keys.push_back(texture_key_from_vram(image, palette, param, pltt_base));
  return keys;
}

}  // namespace texcache
