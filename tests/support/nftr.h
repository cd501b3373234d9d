// Builds small NFTR font files for the tests: the info block, the glyph cells, chains of width
// tables and code maps of every type. Cells are given as pictures of pixel values and packed at
// the font's bit depth.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "util.h"

namespace support {

using Picture = std::vector<std::vector<std::uint8_t>>;  // rows of pixel values, top row first

// Packs a picture's pixels row by row, most significant bit first, bits_per_pixel bits each, into
// bytes_per_cell bytes (the rest zero).
util::Bytes pack_cell(const Picture& picture, unsigned bits_per_pixel, std::size_t bytes_per_cell);

struct NftrWidths {
  std::uint16_t first = 0;
  std::vector<std::array<std::uint8_t, 3>> entries;  // left, width, advance as stored
};

struct NftrMap {
  std::uint16_t first = 0, last = 0;
  std::uint16_t type = 0;
  std::vector<std::uint16_t> values;  // type 0: {base}; type 1: one per code; others: code, glyph pairs
                                      // (the count is written before them)
};

// Where the builder put things, for tests that damage a file on purpose.
struct NftrLayout {
  std::uint32_t info_block = 0;   // block head of the info block
  std::uint32_t glyph_block = 0;  // block head of the glyph block
  std::vector<std::uint32_t> width_tables;  // data offsets (what the chain links to)
  std::vector<std::uint32_t> code_maps;
};

class NftrBuilder {
 public:
  std::uint16_t version = 0x0102;
  bool reversed_tags = true;  // the block tags as the game's files store them ("FNIF", ...)
  std::int8_t line_feed = 14;
  std::uint16_t default_glyph = 0;
  std::int8_t default_left = 0;
  std::uint8_t default_width = 8;
  std::int8_t default_advance = 9;
  std::uint8_t height = 12;
  std::uint8_t cell_width = 8, cell_height = 8;
  std::uint8_t bits_per_pixel = 1;
  std::uint8_t rotation = 0;  // written into flag bits 1-2
  std::uint16_t bytes_per_cell = 0;  // 0: just enough for one cell's pixels
  std::vector<util::Bytes> cells;    // raw cells; add_glyph packs a picture into one
  std::vector<NftrWidths> widths;
  std::vector<NftrMap> maps;

  NftrBuilder& add_glyph(const Picture& stored_picture);
  std::uint16_t cell_size() const;
  util::Bytes build(NftrLayout* layout = nullptr) const;
};

}  // namespace support
