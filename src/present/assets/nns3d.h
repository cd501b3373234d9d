// The texture block "TEX0" of the game's NITRO 3D files (texture files and model files carry the
// same block): the texture and palette dictionaries and where the texel, 4x4 texel, 4x4 palette-index
// and palette data start. Nothing else of a model is read. Every offset handed out is absolute in the
// file; one past the end is not an error here, the reader of the data gets nothing there.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util.h"

namespace nns3d {

struct Block {
  std::uint64_t offset = 0;  // of the block's tag
  std::uint64_t size = 0;    // as recorded; not checked against the file
  bool operator==(const Block&) const = default;
};

struct Nns3dFile {
  std::string file_tag;                 // the first four bytes, reversed
  std::map<std::string, Block> blocks;  // by tag in file order ("TEX0"); a later one replaces the earlier
};

struct DictEntry {
  std::string name;  // up to 16 characters, each byte one character
  util::Bytes data;
};

struct Tex0Texture {
  std::string name;
  std::uint64_t offset = 0;  // from the texel data (the 4x4 texel data for format 5)
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t param = 0;   // TEXIMAGE_PARAM as stored
  std::uint32_t format = 0;  // 0-7
  bool transparent = false;  // colour 0 transparent
};

struct Tex0Palette {
  std::string name;
  std::uint64_t offset = 0;  // from the palette data
};

struct Tex0Block {
  std::vector<Tex0Texture> textures;  // dictionary order
  std::vector<Tex0Palette> palettes;  // dictionary order
  std::shared_ptr<const util::Bytes> bytes;  // the whole file
  std::uint64_t texel_data = 0;
  std::uint64_t compressed_texel_data = 0;  // 4x4 texels
  std::uint64_t compressed_index_data = 0;  // 4x4 palette indices
  std::uint64_t palette_data = 0;
};

util::Result<Nns3dFile> parse_file(util::ByteView data);
// The entries of the dictionary at `at`, in entry order.
util::Result<std::vector<DictEntry>> parse_dict(util::ByteView data, std::uint64_t at);
// The "TEX0" block whose tag is at `at` (the offset parse_file recorded for it).
util::Result<Tex0Block> parse_tex0(std::shared_ptr<const util::Bytes> file, std::uint64_t at);

// A texture dictionary entry's TEXIMAGE_PARAM word taken apart.
Tex0Texture texture_from_param(std::string name, std::uint32_t param);

}  // namespace nns3d
