/*
 * Builds NITRO containers byte by byte for tests. Each builder writes its fixed fields first and
 * patches size fields once the parts after them are appended. The optional fields replace computed
 * values, so a test can produce inconsistent files. Nns3dBuilder fills its data regions before the
 * dictionaries so that entries can carry their offsets. It then lays out the TEX0 block after any
 * other blocks and reports absolute positions. TexturePack writes its entry table first, then each
 * entry's data behind it.
 */
#include "support/nitro_files.h"

#include <algorithm>
#include <iterator>

#include "support/cartridge.h"

namespace support {
namespace {

void append(util::Bytes& out, const util::Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void pad_to(util::Bytes& out, std::size_t alignment) {
  while (out.size() % alignment) out.push_back(0);
}
std::uint32_t size32(const util::Bytes& b) { return static_cast<std::uint32_t>(b.size()); }

}  // namespace

util::Bytes Nitro2dBuilder::build() const {
  // The header is at least 16 bytes, zero beyond the fields, and blocks start right after it. The
  // tag is stored last character first ("NCGR" becomes "RGCN"); a tag shorter than 4 fills fewer
  // bytes, and a longer one contributes its last four.
  util::Bytes out(std::max<std::size_t>(header_size, 16), 0);
  for (int i = 0; i < 4 && i < static_cast<int>(file_tag.size()); ++i)
    out[i] = static_cast<std::uint8_t>(file_tag[file_tag.size() - 1 - i]);
  put_u16(out, 4, 0xFEFF);
  put_u16(out, 6, 0x0101);
  put_u16(out, 12, header_size);
  put_u16(out, 14, count_field.value_or(static_cast<std::uint16_t>(blocks.size())));
  for (const NitroBlock& b : blocks) {
    const std::size_t at = out.size();
    for (std::size_t i = 0; i < 4; ++i)
      out.push_back(static_cast<std::uint8_t>(b.reversed ? b.tag[3 - i] : b.tag[i]));
    put_u32(out, at + 4, b.size_field.value_or(size32(b.data) + 8));
    append(out, b.data);
  }
  // Patched last, once every block is in.
  put_u32(out, 8, size32(out));
  return out;
}

// 24 bytes of fields, with linear widened to 32 bits; tile_offset is written as given, and the
// default of 24 matches where the tiles actually follow.
util::Bytes CharBlock::data() const {
  util::Bytes d;
  put_u16(d, 0, height);
  put_u16(d, 2, width);
  put_u32(d, 4, depth);
  put_u32(d, 8, mapping);
  put_u32(d, 12, linear);
  put_u32(d, 16, tile_size.value_or(size32(tiles)));
  put_u32(d, 20, tile_offset);
  append(d, tiles);
  return d;
}

util::Bytes ScrnBlock::data() const {
  util::Bytes d;
  put_u16(d, 0, width);
  put_u16(d, 2, height);
  put_u16(d, 4, format0);
  put_u16(d, 6, format1);
  put_u32(d, 8, map_size.value_or(size32(map)));
  append(d, map);
  return d;
}

util::Bytes ncgr_file(const CharBlock& block) {
  Nitro2dBuilder b;
  b.file_tag = "NCGR";
  // The character file always carries an 8-byte zero "CPOS" block after "CHAR".
  b.blocks = {{"CHAR", block.data()}, {"CPOS", util::Bytes(8, 0)}};
  return b.build();
}

util::Bytes nscr_file(const ScrnBlock& block) {
  Nitro2dBuilder b;
  b.file_tag = "NSCR";
  b.blocks = {{"SCRN", block.data()}};
  return b.build();
}

// Offset in bits 0-15, width_log in 20-22, height_log in 23-25, format in 26-28, transparent in
// 29, and extra_bits ORed in unmasked. Offset 2, width_log 1, format 3 gives 0x0C100002.
std::uint32_t TextureDef::param(std::uint32_t offset) const {
  return (offset & 0xFFFF) | (width_log & 7) << 20 | (height_log & 7) << 23 | (format & 7) << 26 |
         std::uint32_t{transparent} << 29 | extra_bits;
}

util::Bytes nitro_dictionary(const std::vector<std::pair<std::string, util::Bytes>>& entries,
                             std::uint16_t entry_size) {
  const auto n = static_cast<std::uint32_t>(entries.size());
  // Byte 1 holds the count in 8 bits, +2 the total size patched at the end, +4 the value 8 and +6
  // the section offset. With n = 2 and entry size 8, the section is at 20, entries fill 24..39,
  // names start at 40 (written as 20, relative to the section) and the size is 72.
  const std::uint32_t section = 8 + 4 * (n + 1);  // header, then the lookup tree this reader skips
  util::Bytes d(section, 0);
  d[1] = static_cast<std::uint8_t>(n);
  put_u16(d, 4, 8);
  put_u16(d, 6, static_cast<std::uint16_t>(section));
  put_u16(d, section, entry_size);
  put_u16(d, section + 2, static_cast<std::uint16_t>(4 + entry_size * n));
  for (const auto& [name, data] : entries) {
    // Entries are cut or zero-padded to entry_size.
    util::Bytes e = data;
    e.resize(entry_size, 0);
    append(d, e);
  }
  for (const auto& [name, data] : entries) {
    util::Bytes field(16, 0);
    // Names are cut at 16 bytes, and one of exactly 16 gets no zero terminator.
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 16), field.begin());
    append(d, field);
  }
  put_u16(d, 2, static_cast<std::uint16_t>(d.size()));
  return d;
}

util::Bytes Nns3dBuilder::build(Tex0Layout* layout) const {
  Tex0Layout l;
  // Data regions first, so that the dictionaries can carry their offsets.
  util::Bytes texels, compressed, indices, colours;
  std::vector<std::pair<std::string, util::Bytes>> texture_entries, palette_entries;
  for (const TextureDef& t : textures) {
    // Format 5 goes to the compressed region and every other format to the plain texels. Each
    // texture starts on an 8-byte boundary, and its offset is counted in 8-byte units.
    util::Bytes& region = t.format == 5 ? compressed : texels;
    pad_to(region, 8);
    const std::uint32_t offset = size32(region) / 8;
    append(region, t.texels);
    if (t.format == 5) {
      // The index words of a 4x4 texture lie at half its texel offset.
      const std::size_t at = std::size_t{offset} * 4;
      if (indices.size() < at + t.indices.size()) indices.resize(at + t.indices.size(), 0);
      std::copy(t.indices.begin(), t.indices.end(), indices.begin() + static_cast<std::ptrdiff_t>(at));
    }
    util::Bytes entry;
    put_u32(entry, 0, t.param(offset));
    put_u32(entry, 4, 0);
    l.params.push_back(t.param(offset));
    texture_entries.emplace_back(t.name, entry);
  }
  for (const PaletteDef& p : palettes) {
    // The layout records the byte offset, while the entry stores that offset divided by 8, exact
    // after the padding.
    pad_to(colours, 8);
    l.palette_offsets.push_back(size32(colours));
    util::Bytes entry;
    put_u16(entry, 0, static_cast<std::uint16_t>(colours.size() / 8));
    put_u16(entry, 2, 0);
    append(colours, p.colours);
    palette_entries.emplace_back(p.name, entry);
  }
  const util::Bytes texture_dict = nitro_dictionary(texture_entries, texture_entry_size);
  const util::Bytes palette_dict = nitro_dictionary(palette_entries, palette_entry_size);

  // The block: 0x3C bytes of header, the two dictionaries, then the data regions.
  util::Bytes block(0x3C, 0);
  std::copy_n("TEX0", 4, block.begin());
  // Aligns each part to 8 within the block and returns its offset from the block start, where the
  // tag sits.
  auto place = [&](const util::Bytes& part) {
    pad_to(block, 8);
    const std::uint32_t at = size32(block);
    append(block, part);
    return at;
  };
  const std::uint32_t tex_dict_at = place(texture_dict), pal_dict_at = place(palette_dict);
  const std::uint32_t texel_at = place(texels), compressed_at = place(compressed), index_at = place(indices);
  const std::uint32_t colour_at = place(colours);
  put_u32(block, 4, size32(block));
  // Sizes in 8-byte units are floored by the division and truncated to 16 bits.
  put_u16(block, 0x0C, static_cast<std::uint16_t>(texels.size() / 8));
  put_u16(block, 0x0E, static_cast<std::uint16_t>(tex_dict_at));
  put_u32(block, 0x14, texel_at);
  put_u16(block, 0x1C, static_cast<std::uint16_t>(compressed.size() / 8));
  put_u32(block, 0x24, compressed_at);
  put_u32(block, 0x28, index_at);
  put_u16(block, 0x30, static_cast<std::uint16_t>(colours.size() / 8));
  put_u16(block, 0x34, static_cast<std::uint16_t>(pal_dict_at));
  put_u32(block, 0x38, colour_at);

  // The container: header, the block-offset table, the other blocks, then "TEX0".
  const auto count = static_cast<std::uint32_t>(other_blocks.size() + 1);
  // The offset table has 4 bytes per block, and "TEX0" always takes the last slot.
  util::Bytes out(16 + 4 * count, 0);
  std::copy_n(magic.begin(), std::min<std::size_t>(magic.size(), 4), out.begin());
  put_u16(out, 4, 0xFEFF);
  put_u16(out, 6, 2);
  put_u16(out, 12, 16);
  put_u16(out, 14, static_cast<std::uint16_t>(count));
  for (std::size_t i = 0; i < other_blocks.size(); ++i) {
    pad_to(out, 4);
    put_u32(out, 16 + 4 * i, size32(out));
    const std::size_t at = out.size();
    // Other tags are copied as exactly 4 bytes in the given order, not reversed.
    std::copy_n(other_blocks[i].first.begin(), 4, std::back_inserter(out));
    put_u32(out, at + 4, size32(other_blocks[i].second) + 8);
    append(out, other_blocks[i].second);
  }
  pad_to(out, 4);
  l.block = size32(out);
  put_u32(out, 16 + 4 * (count - 1), l.block);
  append(out, block);
  put_u32(out, 8, size32(out));

  // Absolute positions are the block start plus the offsets inside the block.
  l.texture_dict = l.block + tex_dict_at;
  l.palette_dict = l.block + pal_dict_at;
  l.texel_data = l.block + texel_at;
  l.compressed_texel_data = l.block + compressed_at;
  l.compressed_index_data = l.block + index_at;
  l.palette_data = l.block + colour_at;
  if (layout) *layout = l;
  return out;
}

util::Bytes TexturePack::build() const {
  const auto n = static_cast<std::uint32_t>(entries.size());
  util::Bytes out;
  // The table always takes 40 bytes per entry, whatever the entry-size field says.
  put_u32(out, 0, count_field.value_or(n));
  put_u32(out, 4, entry_size_field.value_or(40));
  out.resize(8 + 40 * n, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    const PackEntry& e = entries[i];
    const std::size_t at = 8 + 40 * i;
    // Names go at +8, cut at 16 bytes for a variant and 32 otherwise.
    std::copy_n(e.name.begin(), std::min<std::size_t>(e.name.size(), e.variant ? 16 : 32), out.begin() + at + 8);
    std::vector<std::uint32_t> words;
    if (e.variant) {
      // Data goes behind the table, so offsets count from the pack start: one non-variant entry
      // with 4 data bytes gives the words {48, 4}.
      const std::uint32_t a = size32(out);
      append(out, e.data);
      const std::uint32_t b = size32(out);
      append(out, e.palette);
      words = {a, b, size32(e.data), size32(e.palette)};
    } else {
      words = {size32(out), size32(e.data)};
      append(out, e.data);
    }
    // An override of any length is written from the first word's position.
    if (e.words) words = *e.words;
    // A variant's four words fill +24..+39 after its 16-byte name; a palette entry's two words sit
    // at +0 and +4.
    const std::size_t first = at + (e.variant ? 24 : 0);
    for (std::size_t k = 0; k < words.size(); ++k) put_u32(out, first + 4 * k, words[k]);
  }
  return out;
}

}  // namespace support
