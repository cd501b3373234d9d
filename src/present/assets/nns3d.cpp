/*
 * Reads the texture part of a NITRO 3D file. parse_file lists the blocks by tag, parse_tex0 reads
 * six header fields of the TEX0 block and calls parse_dict once for textures and once for
 * palettes, and texture_from_param splits each texture word into its sizes and format. A field
 * that lies past the end of the data makes the parse fail with the reader's error.
 */
#include "present/assets/nns3d.h"

#include <algorithm>
#include <utility>

#include "bytes.h"

namespace nns3d {
namespace {

// Entries whose data is too short for the words read from them (the game's files give texture
// entries 8 bytes and palette entries 4).
constexpr std::size_t kTextureEntryBytes = 4;
// These are the smallest entry sizes the code reads from: a u32 texture word and a u16 palette
// offset.
constexpr std::size_t kPaletteEntryBytes = 2;

// Each byte one character, up to the first zero byte or `max` bytes.
std::string name_at(util::ByteView data, std::uint64_t at, std::size_t max) {
  // parse_dict has already checked that `max` bytes fit from `at`, so the subspan stays inside the
  // data.
  const auto field = data.subspan(at, max);
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return util::latin1_to_utf8(util::ByteView(field.begin(), end));
}

}  // namespace

util::Result<Nns3dFile> parse_file(util::ByteView data) {
  if (data.size() < 4) return util::fail("short file");
  Nns3dFile file;
  // The file tag is reversed, but each block tag below is taken in its stored byte order.
  file.file_tag = util::latin1_to_utf8(std::vector<std::uint8_t>{data[3], data[2], data[1], data[0]});
  auto table = bytes::read_u16(data, 12);
  if (!table) return util::fail(std::move(table.error()));
  auto count = bytes::read_u16(data, 14);
  if (!count) return util::fail(std::move(count.error()));
  for (std::uint32_t i = 0; i < *count; ++i) {
    // The block offset table starts at the u16 at 12 and holds one u32 per block. Each offset
    // points at the block's 4-byte tag, and the block's u32 size follows that tag.
    auto b = bytes::read_u32(data, *table + 4ull * i);
    if (!b) return util::fail(std::move(b.error()));
    if (!bytes::fits(data, *b, 4)) return util::fail("block past end");
    auto size = bytes::read_u32(data, *b + 4ull);
    if (!size) return util::fail(std::move(size.error()));
    file.blocks[util::latin1_to_utf8(data.subspan(*b, 4))] = {*b, *size};
  }
  return file;
}

util::Result<std::vector<DictEntry>> parse_dict(util::ByteView data, std::uint64_t at) {
  auto n = bytes::read_u8(data, at + 1);
  if (!n) return util::fail(std::move(n.error()));
  auto t = bytes::read_u16(data, at + 6);
  if (!t) return util::fail(std::move(t.error()));
  // The entry section starts `t` bytes after the dictionary. Example: with at 0x40, t 0x10, s 4
  // and names 0x0C, e is 0x50; entry 1 then has its data at 0x58 and its name at 0x6C.
  const std::uint64_t e = at + *t;
  auto s = bytes::read_u16(data, e);
  if (!s) return util::fail(std::move(s.error()));
  auto names = bytes::read_u16(data, e + 2);
  if (!names) return util::fail(std::move(names.error()));
  std::vector<DictEntry> entries;
  entries.reserve(*n);
  for (std::uint64_t i = 0; i < *n; ++i) {
    const std::uint64_t data_at = e + 4 + *s * i;
    if (!bytes::fits(data, data_at, *s)) return util::fail("dictionary data past end");
    const std::uint64_t name_at_offset = e + *names + 16 * i;
    if (!bytes::fits(data, name_at_offset, 16)) return util::fail("dictionary name past end");
    const auto bytes = data.subspan(data_at, *s);
    entries.push_back({name_at(data, name_at_offset, 16), util::Bytes(bytes.begin(), bytes.end())});
  }
  return entries;
}

Tex0Texture texture_from_param(std::string name, std::uint32_t param) {
  Tex0Texture t;
  t.name = std::move(name);
  // Example: param 0x0DA00010 gives offset 0x10 * 8 = 0x80, width 8 << 2 = 32, height 8 << 3 = 64,
  // format 3, and transparent false.
  t.offset = std::uint64_t{param & 0xFFFFu} * 8;
  t.width = std::uint64_t{8} << ((param >> 20) & 7);
  t.height = std::uint64_t{8} << ((param >> 23) & 7);
  t.param = param;
  t.format = (param >> 26) & 7;
  t.transparent = (param >> 29) & 1;
  return t;
}

util::Result<Tex0Block> parse_tex0(std::shared_ptr<const util::Bytes> file, std::uint64_t at) {
  const util::ByteView data(*file);
  std::uint32_t fields[6] = {};
  // Each field's offset is counted from the block's tag: the texture dictionary (u16), the texel
  // data, the 4x4 texel data, the 4x4 index data, the palette dictionary (u16) and the palette
  // data. Each value is itself relative to `at`.
  constexpr struct {
    std::uint64_t offset;
    bool wide;
  } kFields[6] = {{0x0E, false}, {0x14, true}, {0x24, true}, {0x28, true}, {0x34, false}, {0x38, true}};
  for (int i = 0; i < 6; ++i) {
    auto v = kFields[i].wide ? bytes::read_u32(data, at + kFields[i].offset) : bytes::read_u16(data, at + kFields[i].offset);
    if (!v) return util::fail(std::move(v.error()));
    fields[i] = *v;
  }
  Tex0Block block;
  auto textures = parse_dict(data, at + fields[0]);
  if (!textures) return util::fail(std::move(textures.error()));
  for (auto& entry : *textures) {
    if (entry.data.size() < kTextureEntryBytes) return util::fail("dictionary entry too short");
    block.textures.push_back(texture_from_param(std::move(entry.name), bytes::u32_at(entry.data, 0)));
  }
  auto palettes = parse_dict(data, at + fields[4]);
  if (!palettes) return util::fail(std::move(palettes.error()));
  for (auto& entry : *palettes) {
    if (entry.data.size() < kPaletteEntryBytes) return util::fail("dictionary entry too short");
    // Palette offsets are stored in 8-byte units, so 0x0004 becomes 0x20 from the palette data.
    block.palettes.push_back({std::move(entry.name), std::uint64_t{bytes::u16_at(entry.data, 0)} * 8});
  }
  // `data` views the bytes the pointer owns. Moving the pointer leaves those bytes where they are,
  // and the block keeps them alive for the later texel reads.
  block.bytes = std::move(file);
  block.texel_data = at + fields[1];
  block.compressed_texel_data = at + fields[2];
  block.compressed_index_data = at + fields[3];
  block.palette_data = at + fields[5];
  return block;
}

}  // namespace nns3d
