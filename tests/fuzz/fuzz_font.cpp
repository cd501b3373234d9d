// Font files come from the content folder, which the player can change; no file may crash the reader
// or make a glyph picture that breaks its own shape.
#include <cstdint>

#include "font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto f = font::parse_nftr(util::ByteView(data, size));
  if (!f) return 0;
  if (f->bits_per_pixel > font::kMaxBitsPerPixel || f->rotation > 3) __builtin_trap();
  if (f->bitmaps.size() != std::uint64_t{f->glyph_count} * f->bytes_per_cell) __builtin_trap();
  const std::uint32_t limit = 1u << f->bits_per_pixel;
  std::uint32_t glyphs = f->glyph_count < 64 ? f->glyph_count + 1 : 64;
  for (std::uint32_t g = 0; g < glyphs; ++g) {
    auto pic = font::glyph_rows(*f, g);
    if (pic.height != pic.rows.size()) __builtin_trap();
    for (const auto& row : pic.rows) {
      if (row.size() != pic.width) __builtin_trap();
      for (auto px : row)
        if (px >= limit) __builtin_trap();
    }
  }
  for (std::uint32_t code = 32; code < 127; ++code) (void)f->width_of(f->glyph_of(code));
  return 0;
}
