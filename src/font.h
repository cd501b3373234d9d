// Reader of the game's NFTR font files: metrics, glyph bitmaps, glyph widths and the map from
// character code to glyph. The proportional text of the translation measures the ink of the Latin
// letters with it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "util.h"

namespace font {

struct WidthEntry {
  std::int8_t left = 0;     // columns between the pen position and the glyph picture
  std::uint8_t width = 0;   // glyph width
  std::int8_t advance = 0;  // how far the pen moves
  bool operator==(const WidthEntry&) const = default;
};

struct NftrFont {
  util::Bytes bitmaps;                                   // glyph cells, one after another
  std::unordered_map<std::uint32_t, WidthEntry> widths;  // by glyph index
  std::unordered_map<std::uint32_t, std::uint32_t> glyph_by_code;
  std::uint8_t cell_width = 0;
  std::uint8_t cell_height = 0;
  std::uint8_t bits_per_pixel = 0;
  std::uint8_t rotation = 0;  // quarter turns (counter-clockwise) that make a cell upright
  std::uint8_t height = 0;    // the info block's height byte (0 before version 1.2)
  std::uint16_t default_glyph = 0;
  std::uint16_t bytes_per_cell = 0;
  std::uint32_t glyph_count = 0;
  std::int8_t line_feed = 0;
  std::int8_t default_left = 0;
  std::uint8_t default_width = 0;
  std::int8_t default_advance = 0;

  // The glyph of a character code: its map entry, else the default glyph.
  std::uint32_t glyph_of(std::uint32_t code) const;
  // The width entry of a glyph: its table entry, else the font's default widths.
  WidthEntry width_of(std::uint32_t glyph) const;
};

// An upright glyph: height rows of width pixel values each, top row first.
struct GlyphPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::vector<std::uint8_t>> rows;
  bool operator==(const GlyphPicture&) const = default;
};

inline constexpr unsigned kMaxBitsPerPixel = 8;  // a pixel value must fit a byte
// Entries the width-table and code-map chains of one font may hold in all (entries for the same
// glyph or code counted each time): four times the 16-bit range each covers.
inline constexpr std::uint64_t kMaxWidthEntries = 4u << 16;
inline constexpr std::uint64_t kMaxCodeMappings = 4u << 16;

util::Result<NftrFont> parse_nftr(util::ByteView file);

// The empty picture for a glyph index at or beyond the font's glyphs, or for an empty cell.
GlyphPicture glyph_rows(const NftrFont& font, std::uint32_t glyph);

}  // namespace font
