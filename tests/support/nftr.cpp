/*
 * Builds NFTR fonts from the builder's fields. pack_cell turns pictures into the bit-packed cells
 * that add_glyph stores. build first computes every block's position from the sizes of the cells,
 * width tables and maps. This lets the info block and each chain link name blocks written after
 * them. It then writes the header and blocks in that order through append_block, and reports the
 * same precomputed offsets in NftrLayout.
 */
#include "support/nftr.h"

#include <string_view>

#include "support/cartridge.h"

namespace support {

// bit counts across the whole picture with no row stride: for 2 bpp, pixels 3 then 1 give bits
// 1101, so the first byte is 0xD0. Pixel bits above bits_per_pixel are ignored, and bits past
// bytes_per_cell are dropped.
util::Bytes pack_cell(const Picture& picture, unsigned bits_per_pixel, std::size_t bytes_per_cell) {
  util::Bytes cell(bytes_per_cell, 0);
  std::size_t bit = 0;
  for (const auto& row : picture)
    for (std::uint8_t px : row)
      for (unsigned i = 0; i < bits_per_pixel; ++i, ++bit) {
        unsigned v = (px >> (bits_per_pixel - 1 - i)) & 1u;
        if (v && bit / 8 < cell.size()) cell[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
      }
  return cell;
}

// For an 8x8 cell at 1 bpp this gives 8 bytes; for 10x12 at 2 bpp, 240 bits gives 30. The product
// is truncated to 16 bits.
std::uint16_t NftrBuilder::cell_size() const {
  if (bytes_per_cell) return bytes_per_cell;
  return static_cast<std::uint16_t>((cell_width * cell_height * bits_per_pixel + 7) / 8);
}

NftrBuilder& NftrBuilder::add_glyph(const Picture& stored_picture) {
  cells.push_back(pack_cell(stored_picture, bits_per_pixel, cell_size()));
  return *this;
}

namespace {

// The size field counts the 8-byte tag-and-size head too; reversed stores "FINF" as "FNIF".
void append_block(util::Bytes& out, std::string_view tag, bool reversed, const util::Bytes& data) {
  std::size_t at = out.size();
  for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(reversed ? tag[3 - i] : tag[i]));
  put_u32(out, at + 4, static_cast<std::uint32_t>(data.size() + 8));
  out.insert(out.end(), data.begin(), data.end());
}

void append_u16(util::Bytes& b, std::uint16_t v) { put_u16(b, b.size(), v); }
void append_u32(util::Bytes& b, std::uint32_t v) { put_u32(b, b.size(), v); }

}  // namespace

util::Bytes NftrBuilder::build(NftrLayout* layout) const {
  const std::uint32_t info_size = version >= 0x0102 ? 0x18 : 0x10;
  std::uint32_t cells_size = 0;
  for (const auto& c : cells) cells_size += static_cast<std::uint32_t>(c.size());
  // Blocks one after another from 0x10: info, glyphs, width tables, code maps.
  const std::uint32_t info_at = 0x10;
  // Each block starts with an 8-byte head, and the glyph block adds 8 field bytes before its
  // cells. At version 0x0102 with two 8-byte cells, the glyph block sits at 0x30, the first width
  // block at 0x50, and its data at 0x58.
  const std::uint32_t glyph_at = info_at + 8 + info_size;
  std::uint32_t at = glyph_at + 8 + 8 + cells_size;
  NftrLayout l{info_at, glyph_at, {}, {}};
  for (const auto& w : widths) {
    l.width_tables.push_back(at + 8);
    at += static_cast<std::uint32_t>(8 + 8 + 3 * w.entries.size());
  }
  for (const auto& m : maps) {
    l.code_maps.push_back(at + 8);
    // Types 2 and up have a 2-byte pair count ahead of the values.
    std::size_t payload = m.type >= 2 ? 2 + 2 * m.values.size() : 2 * m.values.size();
    at += static_cast<std::uint32_t>(8 + 12 + payload);
  }

  // The tag "NFTR" stored reversed, a 0xFF 0xFE byte-order mark, the version, the end offset
  // computed above as the file size, the header size, and the block count.
  util::Bytes out{'R', 'T', 'F', 'N', 0xFF, 0xFE};
  append_u16(out, version);
  append_u32(out, at);  // file size
  append_u16(out, 0x10);
  append_u16(out, static_cast<std::uint16_t>(2 + widths.size() + maps.size()));

  util::Bytes info{0, static_cast<std::uint8_t>(line_feed)};
  append_u16(info, default_glyph);
  info.insert(info.end(), {static_cast<std::uint8_t>(default_left), default_width,
                           static_cast<std::uint8_t>(default_advance), 0});
  // The links point past each block's 8-byte head to its data; 0 means there is no table or map.
  append_u32(info, glyph_at + 8);
  append_u32(info, l.width_tables.empty() ? 0 : l.width_tables.front());
  append_u32(info, l.code_maps.empty() ? 0 : l.code_maps.front());
  if (info_size > 0x10) info.insert(info.end(), {height, cell_width, 0, 0});
  append_block(out, "FINF", reversed_tags, info);

  util::Bytes glyph_data{cell_width, cell_height};
  append_u16(glyph_data, cell_size());
  glyph_data.insert(glyph_data.end(), {0, cell_width, bits_per_pixel, static_cast<std::uint8_t>(rotation << 1)});
  for (const auto& c : cells) glyph_data.insert(glyph_data.end(), c.begin(), c.end());
  append_block(out, "CGLP", reversed_tags, glyph_data);

  for (std::size_t i = 0; i < widths.size(); ++i) {
    util::Bytes d;
    append_u16(d, widths[i].first);
    // The last code is first + count - 1; with no entries this wraps to first - 1 in 16 bits.
    append_u16(d, static_cast<std::uint16_t>(widths[i].first + widths[i].entries.size() - 1));
    // Each table links to the next table's data offset and the last links to 0; the maps below
    // chain the same way.
    append_u32(d, i + 1 < widths.size() ? l.width_tables[i + 1] : 0);
    for (const auto& e : widths[i].entries) d.insert(d.end(), e.begin(), e.end());
    append_block(out, "CWDH", reversed_tags, d);
  }
  for (std::size_t i = 0; i < maps.size(); ++i) {
    util::Bytes d;
    append_u16(d, maps[i].first);
    append_u16(d, maps[i].last);
    append_u16(d, maps[i].type);
    append_u16(d, 0);
    append_u32(d, i + 1 < maps.size() ? l.code_maps[i + 1] : 0);
    // The count is values.size() / 2; an odd trailing value is still written after the pairs.
    if (maps[i].type >= 2) append_u16(d, static_cast<std::uint16_t>(maps[i].values.size() / 2));
    for (auto v : maps[i].values) append_u16(d, v);
    append_block(out, "CMAP", reversed_tags, d);
  }
  if (layout) *layout = l;
  return out;
}

}  // namespace support
