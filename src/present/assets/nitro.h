// The NITRO 2D graphics files the plane index reads from the game's extracted files: the block
// container, the character file's "CHAR" block (tile bytes) and the screen file's "SCRN" block (the
// screen map). Whole files in memory; nothing else of them is decoded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "bytes.h"
#include "util.h"

namespace nitro {

// Little-endian fields that fail with "read past end at {:#x}" instead of reading outside the file.
using bytes::read_u16;
using bytes::read_u32;
using bytes::read_u8;

struct Block {
  std::uint64_t offset = 0;  // of the block's data, just after its 8-byte header
  std::uint64_t length = 0;  // the size field less the header; may run past the end of the file
  bool operator==(const Block&) const = default;
};

struct NitroFile {
  std::string file_tag;                 // the first four bytes, reversed
  std::map<std::string, Block> blocks;  // by tag; a later block of the same tag replaces the earlier
};

struct NcgrChar {
  util::Bytes tiles;
  std::uint32_t height = 0;  // in tiles
  std::uint32_t width = 0;   // in tiles
  std::uint32_t bits_per_pixel = 0;  // 4 or 8
  std::uint32_t mapping = 0;
  bool linear = false;
};

struct NscrScreen {
  util::Bytes map;  // the screen entries
  std::uint32_t width = 0;  // in pixels
  std::uint32_t height = 0;
  std::uint32_t format0 = 0;
  std::uint32_t format1 = 0;
};

// Block tags are stored byte-reversed ("RAHC" is the tag "CHAR"); each byte is one character.
util::Result<NitroFile> parse_container(util::ByteView data);
// The data offset of the block tagged `tag`, or "missing block {tag}".
util::Result<std::uint64_t> find_block(const NitroFile& file, std::string_view tag);

// Any file holding the block is read, whatever its own tag. The tile and map bytes are clamped to the
// file: a file that ends early gives fewer bytes than its size field says, without an error.
util::Result<NcgrChar> parse_ncgr(util::ByteView data);
util::Result<NscrScreen> parse_nscr(util::ByteView data);

}  // namespace nitro
