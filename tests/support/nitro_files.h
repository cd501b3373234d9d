// Builds small NITRO graphics files for the tests: 2D containers with "CHAR" and "SCRN" blocks
// (character and screen files), 3D files with a "TEX0" block and its texture and palette
// dictionaries, and the game's texture packs. Fields a test wants to damage can be set by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util.h"

namespace support {

// ---- 2D ----

struct NitroBlock {
  std::string tag;        // as read ("CHAR"); stored byte-reversed unless `reversed` is false
  util::Bytes data{};
  bool reversed = true;
  std::optional<std::uint32_t> size_field{};  // written in place of data.size() + 8
};

struct Nitro2dBuilder {
  std::string file_tag = "NCGR";  // stored byte-reversed, as the game's files do
  std::uint16_t header_size = 16;
  std::optional<std::uint16_t> count_field{};  // in place of the number of blocks
  std::vector<NitroBlock> blocks{};
  util::Bytes build() const;
};

// A "CHAR" block's data: its 24 bytes of fields, then the tiles.
struct CharBlock {
  std::uint16_t height = 4, width = 4;  // tiles
  std::uint32_t depth = 3;              // 3: 4 bits per pixel
  std::uint32_t mapping = 0x10;
  std::uint8_t linear = 0;
  util::Bytes tiles{};
  std::optional<std::uint32_t> tile_size{};  // in place of tiles.size()
  std::uint32_t tile_offset = 24;          // from the block's data
  util::Bytes data() const;
};

// A "SCRN" block's data: 12 bytes of fields, then the map.
struct ScrnBlock {
  std::uint16_t width = 256, height = 256;
  std::uint16_t format0 = 0, format1 = 0;
  util::Bytes map{};
  std::optional<std::uint32_t> map_size{};  // in place of map.size()
  util::Bytes data() const;
};

// Whole files as the game stores them.
util::Bytes ncgr_file(const CharBlock& block);
util::Bytes nscr_file(const ScrnBlock& block);

// ---- 3D ----

struct TextureDef {
  std::string name{};
  std::uint32_t format = 3;  // DS texture format 1-7 (0 allowed: no texture)
  std::uint32_t width_log = 0, height_log = 0;  // size 8 << log
  bool transparent = false;
  std::uint32_t extra_bits = 0;  // repeat, flip and bits 30-31, which no key takes in
  util::Bytes texels{};            // for format 5 the 4x4 texel words
  util::Bytes indices{};           // format 5 only: the 4x4 palette-index words
  // The TEXIMAGE_PARAM word the builder stores for it (offset in units of 8 bytes).
  std::uint32_t param(std::uint32_t offset) const;
};

struct PaletteDef {
  std::string name{};
  util::Bytes colours{};
};

// Where the builder put things (absolute in the file).
struct Tex0Layout {
  std::uint32_t block = 0;
  std::uint32_t texture_dict = 0, palette_dict = 0;
  std::uint32_t texel_data = 0, compressed_texel_data = 0, compressed_index_data = 0, palette_data = 0;
  std::vector<std::uint32_t> params{};  // per texture, as stored
  std::vector<std::uint32_t> palette_offsets{};  // per palette, relative to the palette data
};

struct Nns3dBuilder {
  std::string magic = "BTX0";  // as the file begins ("BMD0" for a model file)
  std::vector<TextureDef> textures{};
  std::vector<PaletteDef> palettes{};
  std::uint16_t texture_entry_size = 8, palette_entry_size = 4;
  // Blocks placed before "TEX0" (tag in file order, whole block bytes after the tag and size).
  std::vector<std::pair<std::string, util::Bytes>> other_blocks{};
  util::Bytes build(Tex0Layout* layout = nullptr) const;
};

// A NITRO resource dictionary: entry count at +1, entry section offset at +6, then the entry size,
// the name table offset, the entries' data and 16-byte names.
util::Bytes nitro_dictionary(const std::vector<std::pair<std::string, util::Bytes>>& entries,
                             std::uint16_t entry_size);

// ---- texture packs ----

struct PackEntry {
  std::string name{};  // a palette's ends with ".tmbpl"
  bool variant = false;
  util::Bytes data{};     // a palette's colours, or a variant's texels
  util::Bytes palette{};  // a variant's palette
  // In place of the offsets and sizes the builder computes: {offset, size} of a palette entry, or
  // {texel offset, palette offset, texel size, palette size} of a variant.
  std::optional<std::vector<std::uint32_t>> words{};
};

struct TexturePack {
  std::vector<PackEntry> entries{};
  std::optional<std::uint32_t> count_field{}, entry_size_field{};
  util::Bytes build() const;
};

}  // namespace support
