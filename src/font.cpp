#include "font.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <unordered_set>

#include "bytes.h"

namespace font {
namespace {

using util::ByteView;

constexpr std::uint16_t kVersionWithHeight = 0x0102;
constexpr std::uint32_t kNoGlyph = 0xFFFF;  // a code-table entry without a glyph

// Reads fields in order and keeps the first failure, so that a run of fields reads as a run of
// lines and still reports the offset of the first field that lies past the end.
class Fields {
 public:
  explicit Fields(ByteView data) : data_(data) {}
  std::uint32_t u8(std::uint64_t at) { return take(bytes::read_u8(data_, at)); }
  std::uint32_t u16(std::uint64_t at) { return take(bytes::read_u16(data_, at)); }
  std::uint32_t u32(std::uint64_t at) { return take(bytes::read_u32(data_, at)); }
  std::int8_t i8(std::uint64_t at) { return static_cast<std::int8_t>(u8(at)); }
  bool ok() const { return !error_; }
  std::unexpected<std::string> failure() const { return util::fail(error_.value_or("")); }

 private:
  std::uint32_t take(util::Result<std::uint32_t> r) {
    if (r) return *r;
    if (!error_) error_ = r.error();
    return 0;
  }
  ByteView data_;
  std::optional<std::string> error_;
};

// The font files of the game store each block tag reversed ("FNIF" for the info block), as the
// file magic "RTFN" is; a tag spelled in reading order is taken as the same block.
bool tag_is(ByteView file, std::uint64_t at, std::string_view name) {
  bool forward = true, reversed = true;
  for (std::size_t i = 0; i < 4; ++i) {
    forward = forward && file[at + i] == static_cast<std::uint8_t>(name[i]);
    reversed = reversed && file[at + i] == static_cast<std::uint8_t>(name[3 - i]);
  }
  return forward || reversed;
}

struct Block {
  std::uint64_t data_offset = 0;
  std::uint64_t data_size = 0;  // 0 for a block shorter than its head
};

struct Blocks {
  std::optional<Block> info, glyphs;
};

util::Result<Blocks> walk_blocks(ByteView file, std::uint32_t first, std::uint32_t count) {
  Blocks found;
  std::uint64_t at = first;
  for (std::uint32_t i = 0; i < count; ++i) {
    Fields f(file);
    std::uint32_t size = f.u32(at + 4);  // fails unless the whole 8-byte head lies in the file
    if (!f.ok()) return f.failure();
    Block block{at + 8, size >= 8 ? size - 8u : 0u};
    if (tag_is(file, at, "FINF") && !found.info) found.info = block;
    if (tag_is(file, at, "CGLP") && !found.glyphs) found.glyphs = block;
    at += size;
  }
  return found;
}

util::Status read_info(ByteView file, std::uint64_t at, std::uint32_t version, NftrFont& font,
                       std::uint32_t& glyph_data, std::uint32_t& width_start, std::uint32_t& map_start) {
  Fields f(file);
  font.line_feed = f.i8(at + 1);
  font.default_glyph = static_cast<std::uint16_t>(f.u16(at + 2));
  font.default_left = f.i8(at + 4);
  font.default_width = static_cast<std::uint8_t>(f.u8(at + 5));
  font.default_advance = f.i8(at + 6);
  glyph_data = f.u32(at + 8);
  width_start = f.u32(at + 12);
  map_start = f.u32(at + 16);
  if (version >= kVersionWithHeight) font.height = static_cast<std::uint8_t>(f.u8(at + 20));
  if (!f.ok()) return f.failure();
  return {};
}

util::Status read_glyph_info(ByteView file, std::uint64_t at, NftrFont& font) {
  Fields f(file);
  font.cell_width = static_cast<std::uint8_t>(f.u8(at));
  font.cell_height = static_cast<std::uint8_t>(f.u8(at + 1));
  font.bytes_per_cell = static_cast<std::uint16_t>(f.u16(at + 2));
  font.bits_per_pixel = static_cast<std::uint8_t>(f.u8(at + 6));
  std::uint32_t flags = f.u8(at + 7);
  if (!f.ok()) return f.failure();
  font.rotation = static_cast<std::uint8_t>((flags >> 1) & 3);
  // Pixel values are handed on as bytes; deeper cells would not fit them.
  if (font.bits_per_pixel > kMaxBitsPerPixel)
    return util::fail(fmt::format("unsupported bit depth {}", font.bits_per_pixel));
  return {};
}

// Follows a chain of tables linked by their "next" offsets; 0 ends it (also as the start). A
// chain that comes back to a table already read is refused instead of followed for ever.
template <class ReadOne>
util::Status walk_chain(ByteView file, std::uint32_t start, std::string_view loop_text, ReadOne read_one) {
  std::unordered_set<std::uint32_t> seen;
  for (std::uint32_t at = start; at != 0;) {
    if (!seen.insert(at).second) return util::fail(std::string(loop_text));
    Fields f(file);
    auto next = read_one(f, std::uint64_t{at});
    if (!f.ok()) return f.failure();
    at = next;
  }
  return {};
}

// Entries a chain may still read. Each table may cover the whole 16-bit range again, so a long
// chain of small tables would otherwise cost its length times 65,536.
struct EntryBudget {
  std::uint64_t left;
  bool exceeded = false;
  // Takes n entries; false (and the chain ends) when they are more than are left.
  bool take(std::uint64_t n) {
    if (n > left) exceeded = true;
    if (exceeded) return false;
    left -= n;
    return true;
  }
};

std::uint64_t span_of(std::uint32_t first, std::uint32_t last) { return last >= first ? last - first + 1ull : 0; }

std::uint32_t read_width_table(Fields& f, std::uint64_t at, NftrFont& font, EntryBudget& budget) {
  std::uint32_t first = f.u16(at), last = f.u16(at + 2), next = f.u32(at + 4);
  if (!f.ok() || !budget.take(span_of(first, last))) return 0;
  for (std::uint32_t g = first; g <= last && f.ok(); ++g) {
    std::uint64_t e = at + 8 + 3ull * (g - first);
    WidthEntry w{f.i8(e), static_cast<std::uint8_t>(f.u8(e + 1)), f.i8(e + 2)};
    if (f.ok()) font.widths[g] = w;
  }
  return next;
}

std::uint32_t read_code_map(Fields& f, std::uint64_t at, NftrFont& font, EntryBudget& budget) {
  std::uint32_t first = f.u16(at), last = f.u16(at + 2), type = f.u16(at + 4), next = f.u32(at + 8);
  if (!f.ok()) return 0;
  const std::uint64_t entries = type == 0 || type == 1 ? span_of(first, last) : f.u16(at + 12);
  if (!f.ok() || !budget.take(entries)) return 0;
  if (type == 0) {
    std::uint32_t base = f.u16(at + 12);
    for (std::uint32_t c = first; c <= last && f.ok(); ++c) font.glyph_by_code[c] = base + (c - first);
  } else if (type == 1) {
    for (std::uint32_t c = first; c <= last && f.ok(); ++c) {
      std::uint32_t g = f.u16(at + 12 + 2ull * (c - first));
      if (f.ok() && g != kNoGlyph) font.glyph_by_code[c] = g;
    }
  } else {
    std::uint32_t count = f.u16(at + 12);
    for (std::uint32_t i = 0; i < count && f.ok(); ++i) {
      std::uint32_t code = f.u16(at + 14 + 4ull * i), g = f.u16(at + 16 + 4ull * i);
      if (f.ok()) font.glyph_by_code[code] = g;
    }
  }
  return next;
}

// Bit k of a cell is bit 7 - k % 8 of byte k / 8; bits past the cell read as 0.
std::uint8_t pixel_value(ByteView cell, std::uint64_t first_bit, unsigned bits) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < bits; ++i) {
    std::uint64_t k = first_bit + i;
    std::uint32_t bit = k / 8 < cell.size() ? (cell[k / 8] >> (7 - k % 8)) & 1u : 0u;
    v = (v << 1) | bit;
  }
  return static_cast<std::uint8_t>(v);
}

// One quarter turn counter-clockwise: H rows of W become W rows of H.
std::vector<std::vector<std::uint8_t>> turn(const std::vector<std::vector<std::uint8_t>>& old) {
  std::size_t h = old.size(), w = old.front().size();
  std::vector<std::vector<std::uint8_t>> out(w, std::vector<std::uint8_t>(h));
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) out[w - 1 - x][y] = old[y][x];
  return out;
}

}  // namespace

std::uint32_t NftrFont::glyph_of(std::uint32_t code) const {
  auto it = glyph_by_code.find(code);
  return it != glyph_by_code.end() ? it->second : default_glyph;
}

WidthEntry NftrFont::width_of(std::uint32_t glyph) const {
  auto it = widths.find(glyph);
  return it != widths.end() ? it->second : WidthEntry{default_left, default_width, default_advance};
}

util::Result<NftrFont> parse_nftr(ByteView file) {
  if (file.size() < 4 || !std::equal(file.begin(), file.begin() + 4, "RTFN")) return util::fail("not an NFTR");
  Fields head(file);
  std::uint32_t version = head.u16(6), first_block = head.u16(12), block_count = head.u16(14);
  if (!head.ok()) return head.failure();

  auto blocks = walk_blocks(file, first_block, block_count);
  if (!blocks) return util::fail(blocks.error());
  if (!blocks->info) return util::fail("no FINF");

  NftrFont font;
  std::uint32_t glyph_data = 0, width_start = 0, map_start = 0;
  if (auto s = read_info(file, blocks->info->data_offset, version, font, glyph_data, width_start, map_start); !s)
    return util::fail(s.error());
  if (auto s = read_glyph_info(file, glyph_data, font); !s) return util::fail(s.error());
  if (!blocks->glyphs) return util::fail("no CGLP");
  // The glyph block's data holds an 8-byte head before the cells; a block too short for it has none.
  std::uint64_t cells_size = blocks->glyphs->data_size >= 8 ? blocks->glyphs->data_size - 8 : 0;
  font.glyph_count = static_cast<std::uint32_t>(cells_size / std::max<std::uint32_t>(font.bytes_per_cell, 1));

  EntryBudget width_budget{kMaxWidthEntries};
  auto widths = walk_chain(file, width_start, "width table chain loops",
                           [&](Fields& f, std::uint64_t at) { return read_width_table(f, at, font, width_budget); });
  if (!widths) return util::fail(widths.error());
  if (width_budget.exceeded) return util::fail("too many width entries");
  EntryBudget map_budget{kMaxCodeMappings};
  auto maps = walk_chain(file, map_start, "code map chain loops",
                         [&](Fields& f, std::uint64_t at) { return read_code_map(f, at, font, map_budget); });
  if (!maps) return util::fail(maps.error());
  if (map_budget.exceeded) return util::fail("too many code mappings");

  std::uint64_t bitmap_start = std::uint64_t{glyph_data} + 8;
  std::uint64_t bitmap_size = std::uint64_t{font.glyph_count} * font.bytes_per_cell;
  if (bitmap_start > file.size() || bitmap_size > file.size() - bitmap_start)
    return util::fail("glyph bitmaps past end of file");
  font.bitmaps.assign(file.begin() + static_cast<std::ptrdiff_t>(bitmap_start),
                      file.begin() + static_cast<std::ptrdiff_t>(bitmap_start + bitmap_size));
  return font;
}

GlyphPicture glyph_rows(const NftrFont& font, std::uint32_t glyph) {
  if (glyph >= font.glyph_count || font.cell_width == 0 || font.cell_height == 0) return {};
  std::uint64_t start = std::uint64_t{glyph} * font.bytes_per_cell;
  ByteView bitmaps(font.bitmaps);
  ByteView cell = start < bitmaps.size()
                      ? bitmaps.subspan(start, std::min<std::uint64_t>(font.bytes_per_cell, bitmaps.size() - start))
                      : ByteView{};
  std::vector<std::vector<std::uint8_t>> rows(font.cell_height, std::vector<std::uint8_t>(font.cell_width));
  std::uint64_t p = 0;
  for (auto& row : rows)
    for (auto& px : row) px = pixel_value(cell, p++ * font.bits_per_pixel, font.bits_per_pixel);
  for (unsigned r = 0; r < font.rotation; ++r) rows = turn(rows);
  GlyphPicture out;
  out.height = static_cast<std::uint32_t>(rows.size());
  out.width = static_cast<std::uint32_t>(rows.front().size());
  out.rows = std::move(rows);
  return out;
}

}  // namespace font
