// The texture index: readable names for the game's textures. The first run scans the game's NITRO 3D
// files (and the game's own texture packs) once and writes index/textures.json in the content folder,
// naming every texture with every palette it may be drawn with by the key the renderer computes when
// the game draws it; every start reads that file back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "present/texcache/key.h"
#include "util.h"

namespace assetindex {

struct IndexedTexture {
  std::string name;  // asset path/texture name, then @palette name for paletted textures
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t param = 0;  // TEXIMAGE_PARAM the key was computed with
  bool operator==(const IndexedTexture&) const = default;
};

struct TextureScan {
  std::map<std::uint64_t, IndexedTexture> entries;  // by texture key
  std::uint64_t duplicates = 0;  // names dropped because another name had their key already
  // Names already given to another key: such a texture is entered under its key's hexadecimal form,
  // so that one replacement image never stands for two different textures.
  std::uint64_t renamed = 0;
};

// Texture key -> asset name; immutable once read, shared by the presenter and the renderer.
using TextureIndex = texcache::TextureIndex;

// The texture key of one texture with each palette in turn (texcache::texture_key gives the same
// keys): the part before the palette, which is most of the bytes, is hashed once.
class KeyPrefix {
 public:
  KeyPrefix(std::uint32_t param, util::ByteView texels, util::ByteView indices);
  std::uint64_t with_palette(util::ByteView palette) const;

 private:
  // FNV-1a 64 continued over n bytes: the slice's first ones, then zeros where it is short.
  static std::uint64_t padded(std::uint64_t hash, util::ByteView bytes, std::uint64_t n);
  std::uint64_t hash_ = 0;
  std::uint64_t palette_bytes_ = 0;
};

// Never fails: files that cannot be read or are not what they seem are passed over silently.
TextureScan scan_textures(const std::filesystem::path& content);
// The text of index/textures.json: one member per key ({:016x}) with its name, pretty form; "{}"
// when empty, and empty should the writer fail.
std::string textures_json(const std::map<std::uint64_t, IndexedTexture>& entries);
// index/textures.json of the content folder; an empty index for any trouble.
TextureIndex read_textures(const std::filesystem::path& content);
// The same from the file's text.
TextureIndex textures_from_text(std::string_view text);

}  // namespace assetindex
