// Texture identity: a DS texture gets a 64-bit key from its size and format bits, its texels and the
// palette colours it can use, so that the same picture has the same key wherever the game put it in
// VRAM. The asset index names the textures of the game's files with the same function, so that a texture
// seen in VRAM can be found by its asset name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>
#include <string>
#include <unordered_map>

namespace texcache {

using TextureKey = std::uint64_t;
// Texture keys to the asset names of the textures in the game's files; read once, never edited.
using TextureIndex = std::unordered_map<TextureKey, std::string>;

// Texture format (bits 26-28 of TEXIMAGE_PARAM), width and height in texels (8 << the size fields).
std::uint32_t texture_format(std::uint32_t teximage_param);
std::uint32_t texture_width(std::uint32_t teximage_param);
std::uint32_t texture_height(std::uint32_t teximage_param);
// Texel bytes of the texture (width x height at its format's bits per texel); 0 for format 0.
std::uint64_t texel_byte_count(std::uint32_t teximage_param);
// Index bytes of a 4x4-compressed texture (one u16 per 4x4 block), 0 for the other formats.
std::uint64_t index_byte_count(std::uint32_t teximage_param);
// Palette bytes the texture can reach; for 4x4-compressed textures from the largest palette offset of
// its index words, so the index bytes are needed.
std::uint64_t palette_byte_count(std::uint32_t teximage_param, std::span<const std::uint8_t> index_bytes);

// The key: the size, format and colour-0 bits of TEXIMAGE_PARAM (VRAM offset, repeat, flip and
// coordinate-transform bits left out), then the texels, the index bytes (format 5 only) and the palette
// colours it uses. A slice shorter than the texture needs counts as padded with zero bytes; a longer one
// is cut. Format 0 has no key; callers do not ask for one.
TextureKey texture_key(std::uint32_t teximage_param, std::span<const std::uint8_t> texels,
                       std::span<const std::uint8_t> index_bytes, std::span<const std::uint8_t> palette);

// n bytes of the buffer from offset on, continuing at its start past its end; the buffer's length is
// a power of two (the texture image and palette spaces are). An empty buffer gives zeros.
std::vector<std::uint8_t> gather_wrapped(std::span<const std::uint8_t> buffer, std::uint64_t offset, std::uint64_t n);

// The key of a texture as it stands in the 512 KiB texture image and the texture palette (copies of
// the spaces as the 3D engine sees them); none for format 0.
std::optional<TextureKey> texture_key_from_vram(std::span<const std::uint8_t> image, std::span<const std::uint8_t> palette,
                                                std::uint32_t teximage_param, std::uint32_t pltt_base);
// One optional key per (TEXIMAGE_PARAM, PLTT_BASE) pair, in order: what the GPU renderer asks for the
// textures of a frame.
std::vector<std::optional<TextureKey>> texture_keys(std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs,
                                                    std::span<const std::uint8_t> image,
                                                    std::span<const std::uint8_t> palette);

}  // namespace texcache
