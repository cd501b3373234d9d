// Text measuring and glyph drawing of the game's text engine.
#include "natives/game/text.h"

#include <algorithm>
#include <array>

#include "core/ext/call.h"
#include "core/machine.h"
#include "natives/game/bit_reader.h"
#include "natives/game/memory.h"

namespace natives {

namespace {

using runtime::Machine;

constexpr std::uint32_t kFontSelectPointer = 0x02084B78;  // literal: the text engine's state record
constexpr std::uint32_t kFontSelectOffset = 8;
constexpr std::uint32_t kInvokeCallback = 0x0208475C;
constexpr std::uint8_t kEscape = 0x5C;  // the script's backslash
constexpr std::uint8_t kDelete = 0x7F;
constexpr std::uint32_t kMeasureLimit = 512;

// A lead byte of the form 110xxxxx starts a two-byte sequence; every other byte from 0x80 (continuation
// bytes and four-byte leads included) is taken as the start of a three-byte one, as the game does.
constexpr bool two_byte_lead(std::uint8_t b) { return (b & 0xE0) == 0xC0; }

// The three callers that ask the callback for a text's length in character cells, each recognised by
// its return address and the instruction found there.
struct CellCaller {
  std::uint32_t return_address;
  std::uint32_t word;
  std::uint32_t cell;
};
constexpr std::array<CellCaller, 3> kCellCallers{{
    {0x0216DADC, 0xE88D0030, 11},
    {0x02173C5C, 0xE3A0100C, 12},
    {0x02173A68, 0xE3A0100C, 12},
}};

// LetterChar's parameter record: ten signed words.
enum LetterWord : std::uint32_t { kDest, kSrc, kX, kY, kWidth, kHeight, kPitch, kSourceBpp, kDestBpp, kColor, kLetterWords };
constexpr std::int64_t kCellSide = 8;

// The field of `bits` bits at bit q of a 32-bit word replaced by value << q; a position of 32 or more
// is past the word and changes nothing. The value is not cut to the field: its high bits spill into
// the next field, as the game's drawing does.
constexpr std::uint32_t put_field(std::uint32_t word, std::int64_t q, std::uint32_t bits, std::uint32_t value) {
  if (q < 0 || q >= 32) return word;
  const auto shift = static_cast<std::uint32_t>(q);
  return (word & ~(((std::uint32_t{1} << bits) - 1) << shift)) | value << shift;
}

// Floor division and remainder by 8 of a bit offset (the offset is negative for a negative pitch).
constexpr std::int64_t byte_of(std::int64_t bit) { return bit >= 0 ? bit / 8 : -((-bit + 7) / 8); }
constexpr std::uint32_t bit_in_byte(std::int64_t bit) { return static_cast<std::uint32_t>(bit - byte_of(bit) * 8); }

void store_glyph(Machine& m, std::uint32_t pointer_word, std::uint32_t width_word, std::uint32_t next,
                 std::uint32_t width) {
  ram::write32(m.bus, pointer_word, next);
  ram::write32(m.bus, width_word, width);
}

}  // namespace

std::uint32_t font_select_word(const Machine& m) {
  return ram::read32(m.bus, rom::read_static_word(m, kFontSelectPointer) + kFontSelectOffset);
}

std::uint32_t proportional_width(const ProportionalWidths& widths, std::uint32_t font_word, std::uint8_t c) {
  if (c == kEscape) return 0;
  if (c == kDelete) return font_word == 1 ? 4 : 3;
  if (c < kFirstWidthCode || c > kLastWidthCode) return narrow_width(font_word);
  const std::size_t at = width_pair_at(font_word == 1 ? 0 : 1, c);
  const std::int32_t start = static_cast<std::int8_t>(widths[at]);
  const std::int32_t end = static_cast<std::int8_t>(widths[at + 1]);
  const std::int32_t width = end - start + 2;
  return width < 2 ? 1 : static_cast<std::uint32_t>(width);
}

std::uint32_t Text_GetGlyphWidth(Machine& m, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t pointer_word = ext::arg(args, count, 0);
  const std::uint32_t width_word = ext::arg(args, count, 1);
  const std::uint32_t t = ram::read32(m.bus, pointer_word);
  const std::uint8_t b = ram::read8(m.bus, t);
  if (b == 0) {
    store_glyph(m, pointer_word, width_word, t, 0);
    m.charge_time(17);
    return 0;
  }
  if (b == kEscape) {
    store_glyph(m, pointer_word, width_word, t + 1, 0);
    m.charge_time(25);
    return 0;
  }
  const std::uint32_t font = font_select_word(m);
  if (b < 0x80) {
    store_glyph(m, pointer_word, width_word, t + 1, m.widths ? proportional_width(*m.widths, font, b) : narrow_width(font));
    m.charge_time(25);
    return b;
  }
  const std::uint32_t b1 = ram::read8(m.bus, t + 1) & 0x3Fu;
  if (two_byte_lead(b)) {
    store_glyph(m, pointer_word, width_word, t + 2, wide_width(font));
    m.charge_time(39);
    return (std::uint32_t{b} & 0x1F) << 6 | b1;
  }
  const std::uint32_t b2 = ram::read8(m.bus, t + 2) & 0x3Fu;
  store_glyph(m, pointer_word, width_word, t + 3, wide_width(font));
  m.charge_time(42);
  return (std::uint32_t{b} & 0x0F) << 12 | b1 << 6 | b2;
}

std::uint32_t Text_ReadCharSJIS(Machine& m, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t pointer_word = ext::arg(args, count, 0);
  const std::uint32_t t = ram::read32(m.bus, pointer_word);
  const std::uint8_t b = ram::read8(m.bus, t);
  if (b == 0) {
    m.charge_time(8);
    return 0;
  }
  if (b >= 0x80) {
    ram::write32(m.bus, pointer_word, t + 2);
    m.charge_time(13);
    return std::uint32_t{b} << 8 | ram::read8(m.bus, t + 1);
  }
  ram::write32(m.bus, pointer_word, t + 1);
  m.charge_time(14);
  // Without the translation's widths a Latin letter stands for its full-width Shift-JIS form.
  return m.widths ? b : b + 0x821Fu;
}

std::uint32_t Text_InvokeCallback(Machine& m, ext::Host& host, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t return_address = m.native_caller_lr & ~1u;
  const auto caller = std::ranges::find(kCellCallers, return_address, &CellCaller::return_address);
  if (m.widths && caller != kCellCallers.end() && ram::read32(m.bus, return_address) == caller->word) {
    const util::Bytes text = ram::read_cstring_at(m.bus, ext::arg(args, count, 0), kMeasureLimit);
    if (std::ranges::any_of(text, [](std::uint8_t b) { return b < 0x80; })) {
      const std::uint32_t font = font_select_word(m);
      std::uint64_t total = 0;
      for (std::size_t at = 0; at < text.size();) {
        const std::uint8_t b = text[at];
        if (b >= 0x80) {
          total += wide_width(font);
          at += two_byte_lead(b) ? 2 : 3;
        } else {
          total += proportional_width(*m.widths, font, b);
          at += 1;
        }
      }
      m.charge_time(12 * text.size() + 20);
      // To the nearest whole cell, halves up (half a cell truncated first, as the game rounds).
      return static_cast<std::uint32_t>((total + caller->cell / 2) / caller->cell);
    }
  }
  return ext::call_guest_unhooked(m, host, kInvokeCallback, args, count);
}

std::uint32_t LetterChar(Machine& m, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t record = ext::arg(args, count, 0);
  std::array<std::int64_t, kLetterWords> p{};
  for (std::uint32_t i = 0; i < kLetterWords; ++i)
    p[i] = static_cast<std::int32_t>(ram::read32(m.bus, record + 4 * i));
  const auto dest = static_cast<std::uint32_t>(p[kDest]);
  const auto src = static_cast<std::uint32_t>(p[kSrc]);
  const std::int64_t x = p[kX], y = p[kY], pitch = p[kPitch], dbpp = p[kDestBpp];
  const auto sbpp = static_cast<std::uint32_t>(p[kSourceBpp]);
  const auto color = static_cast<std::uint32_t>(p[kColor]);
  const bool nibbles = dbpp == 4;

  // The part of the glyph inside the 8 x 8 cell, and the source bit of its top left pixel.
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min(x + p[kWidth], kCellSide), y1 = std::min(y + p[kHeight], kCellSide);
  std::int64_t bit = -std::min<std::int64_t>(y, 0) * pitch - std::min<std::int64_t>(x, 0) * static_cast<std::int32_t>(sbpp);

  // The pixels read per row: from bit x0 * dbpp to x1 * dbpp in exact arithmetic, so a huge depth asks
  // for billions of reads where only the first 64 bits can change the row. One call reads at most
  // kMaxBusSteps pixels in all; rows past that are visited without pixels.
  const std::int64_t step = nibbles ? 4 : 8;
  const std::uint64_t columns =
      x0 < x1 && dbpp > 0 ? static_cast<std::uint64_t>(((x1 - x0) * dbpp + step - 1) / step) : 0;
  const std::uint64_t rows = y1 > y0 ? static_cast<std::uint64_t>(y1 - y0) : 0;
  std::uint64_t reads_left = bus_steps(m, "LetterChar", rows * columns);

  std::uint64_t units = nibbles ? 55 : 51;
  for (std::int64_t r = y0; r < y1; ++r) {
    const std::uint32_t row = static_cast<std::uint32_t>(r);
    const std::uint32_t low_at = nibbles ? dest + 4 * row : dest + 8 * row;
    std::uint32_t low = ram::read32(m.bus, low_at);
    std::uint32_t high = nibbles ? 0 : ram::read32(m.bus, low_at + 4);
    BitReaderState reader{.address = src + static_cast<std::uint32_t>(byte_of(bit))};
    bit_reader_read(m, reader, bit_in_byte(bit));
    units += nibbles ? 25 : 23;
    const std::uint64_t reads = std::min(columns, reads_left);
    reads_left -= reads;
    for (std::uint64_t k = 0; k < reads; ++k) {
      const std::int64_t q = x0 * dbpp + static_cast<std::int64_t>(k) * step;
      const std::uint32_t v = bit_reader_read(m, reader, sbpp);
      units += nibbles ? 11 : 8;
      if (v == 0) continue;
      if (nibbles) {
        low = put_field(low, q, 4, v + color);
      } else {
        units += 10;
        if (q < 32) low = put_field(low, q, 8, v + color);
        else high = put_field(high, q - 32, 8, v + color);
      }
    }
    ram::write32(m.bus, low_at, low);
    if (!nibbles) ram::write32(m.bus, low_at + 4, high);
    units += reader.units;
    bit += pitch;
  }
  m.charge_time(units);
  return 0;
}

}  // namespace natives
