// The text engine's measuring and drawing natives: decoding and widths per character with and without
// the translation's width table, the cell count of the three measuring callers (and the game's
// routine for everything else), and glyph drawing against a reference blitter written pixel by pixel.
#include "natives/game/text.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/guest_call.h"
#include "support/jump_stub.h"
#include "support/native_machine.h"

namespace {

using ext::NativeArg;

constexpr std::uint32_t kGlyphWidth = 0x02084A94;
constexpr std::uint32_t kReadChar = 0x02084A48;
constexpr std::uint32_t kInvokeCallback = 0x0208475C;
constexpr std::uint32_t kLetterChar = 0x02012694;
constexpr std::uint32_t kTextStateWord = 0x020E3000;  // the font selection word is at +8
constexpr std::uint32_t kPointerWord = 0x020E3100;
constexpr std::uint32_t kWidthWord = 0x020E3104;
constexpr std::uint32_t kText = 0x020E3200;
constexpr std::uint32_t kTextGameResult = 0x4D;

class TextNatives : public support::NativeMachine {
 protected:
  void SetUp() override {
    GUEST_KIT_REQUIRE_ROUTINES();
    kit.plant(0x02084B78, kTextStateWord);
    NativeMachine::SetUp();
    support::plant_jump(bus(), kInvokeCallback, kit.routine(support::Routine::RecordArgs));
    ram::write32(bus(), support::kRecordResult, kTextGameResult);
  }
  void select_font(std::uint32_t w) { ram::write32(bus(), kTextStateWord + 8, w); }
  // Every pair (0, 0) (2 pixels) but those given: (font, code, start, end).
  struct Pair {
    std::uint32_t font;
    char code;
    std::uint8_t start, end;
  };
  void use_widths(std::initializer_list<Pair> pairs) {
    natives::ProportionalWidths w{};
    for (const Pair& p : pairs) {
      w[natives::width_pair_at(p.font, static_cast<std::uint8_t>(p.code))] = p.start;
      w[natives::width_pair_at(p.font, static_cast<std::uint8_t>(p.code)) + 1] = p.end;
    }
    machine->widths = w;
  }
};

TEST_F(TextNatives, GlyphWidthDecodesOneCharacterAndItsWidth) {
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t font;
    bool widths;
    std::uint32_t result, width, advance, units;
  };
  const Case cases[] = {
      {"empty text", std::string("\0", 1), 1, true, 0, 0, 0, 17},
      {"backslash, no table", "\\n", 1, false, 0, 0, 1, 25},
      {"backslash, table", "\\n", 1, true, 0, 0, 1, 25},
      {"letter, no table, 12-pixel font", "A", 1, false, 'A', 6, 1, 25},
      {"letter, no table, 10-pixel font", "A", 2, false, 'A', 5, 1, 25},
      {"letter with pair (1, 5)", "A", 1, true, 'A', 6, 1, 25},
      {"letter with pair (3, 2)", "A", 0, true, 'A', 1, 1, 25},
      {"letter with pair (2, 2)", "B", 1, true, 'B', 2, 1, 25},
      {"start column 255 reads as -1", "C", 1, true, 'C', 6, 1, 25},
      {"space, 12-pixel font", " ", 1, true, ' ', 4, 1, 25},
      {"space, 10-pixel font", " ", 5, true, ' ', 3, 1, 25},
      {"control byte, 12-pixel font", "\x01", 1, true, 1, 6, 1, 25},
      {"control byte, 10-pixel font", "\x1F", 0, true, 0x1F, 5, 1, 25},
      {"DEL, 12-pixel font", "\x7F", 1, true, 0x7F, 4, 1, 25},
      {"DEL, 10-pixel font", "\x7F", 3, true, 0x7F, 3, 1, 25},
      {"two-byte sequence", "\xC3\xA9", 1, true, 0xE9, 12, 2, 39},
      {"two-byte sequence, 10-pixel font", "\xC3\xA9", 0, false, 0xE9, 10, 2, 39},
      {"three-byte sequence", "\xE3\x81\x82", 1, false, 0x3042, 12, 3, 42},
      {"continuation byte as a lead", "\xBF\x81\x82", 1, true, 0xF042, 12, 3, 42},
      {"four-byte lead read as three bytes", "\xF0\x9F\x98\x80", 2, true, 0x07D8, 10, 3, 42},
  };
  for (const Case& c : cases) {
    use_widths({{0, 'A', 1, 5}, {1, 'A', 3, 2}, {0, 'B', 2, 2}, {0, 'C', 255, 3}, {0, ' ', 0, 2}, {1, ' ', 0, 1}});
    if (!c.widths) machine->widths.reset();
    select_font(c.font);
    put(kText, c.text + std::string(4, '\0'));
    ram::write32(bus(), kPointerWord, kText);
    ram::write32(bus(), kWidthWord, 0xDDDDDDDD);
    EXPECT_EQ(call(kGlyphWidth, {kPointerWord, kWidthWord}), c.result) << c.name;
    EXPECT_EQ(ram::read32(bus(), kWidthWord), c.width) << c.name;
    EXPECT_EQ(ram::read32(bus(), kPointerWord), kText + c.advance) << c.name;
    EXPECT_EQ(charged, c.units) << c.name;
  }
}

TEST_F(TextNatives, ReadCharTakesOneOrTwoBytes) {
  struct Case {
    const char* name;
    std::string text;
    bool widths;
    std::uint32_t result, advance, units;
  };
  const Case cases[] = {
      {"end of text", std::string("\0", 1), true, 0, 0, 8},
      {"Shift-JIS pair", "\x82\xA0", true, 0x82A0, 2, 13},
      {"Shift-JIS pair, no table", "\x82\xA0", false, 0x82A0, 2, 13},
      {"letter with the table", "A", true, 'A', 1, 14},
      {"letter without the table: full-width form", "A", false, 0x8260, 1, 14},
      {"control byte without the table", "\x01", false, 0x8220, 1, 14},
  };
  for (const Case& c : cases) {
    use_widths({});
    if (!c.widths) machine->widths.reset();
    put(kText, c.text + std::string(2, '\0'));
    ram::write32(bus(), kPointerWord, kText);
    EXPECT_EQ(call(kReadChar, {kPointerWord}), c.result) << c.name;
    EXPECT_EQ(ram::read32(bus(), kPointerWord), kText + c.advance) << c.name;
    EXPECT_EQ(charged, c.units) << c.name;
  }
}

TEST_F(TextNatives, InvokeCallbackCountsCellsForItsThreeCallers) {
  // The interpreted stub's own cost, to tell a run of the game's routine apart.
  ram::write32(bus(), support::kRecordBase, 0);
  call(kInvokeCallback, {kText});
  const std::uint64_t stub_units = charged;

  struct Case {
    const char* name;
    std::uint32_t lr, word;
    std::string text;
    bool widths;
    std::optional<std::uint32_t> cells;  // none: the game's routine ran
  };
  const std::string long_text(600, 'W');
  const Case cases[] = {
      {"width 16 in cells of 11", 0x0216DADC, 0xE88D0030, "WW", true, 1},
      {"width 17 in cells of 11", 0x0216DADC, 0xE88D0030, "WWi", true, 2},
      {"width 17 in cells of 12", 0x02173C5C, 0xE3A0100C, "WWi", true, 1},
      {"width 18 in cells of 12", 0x02173A68, 0xE3A0100C, "WWii", true, 2},
      {"a Thumb caller's return address", 0x0216DADD, 0xE88D0030, "WWi", true, 2},
      {"Japanese and a letter", 0x0216DADC, 0xE88D0030, "\xE3\x81\x82W", true, 2},
      {"a two-byte sequence", 0x0216DADC, 0xE88D0030, "\xC3\xA9W", true, 2},
      {"a lead byte at the end steps past it", 0x0216DADC, 0xE88D0030, "W\xE3", true, 2},
      {"backslashes take no room", 0x0216DADC, 0xE88D0030, "\\\\\\W", true, 1},
      {"only the first 512 bytes", 0x02173C5C, 0xE3A0100C, long_text, true, (512 * 8 + 6) / 12},
      {"another instruction at the return address", 0x0216DADC, 0xE3A0100C, "WW", true, {}},
      {"another caller", 0x0216DAE0, 0xE88D0030, "WW", true, {}},
      {"Japanese only", 0x0216DADC, 0xE88D0030, "\xE3\x81\x82\xE3\x81\x84", true, {}},
      {"empty text", 0x0216DADC, 0xE88D0030, "", true, {}},
      {"no width table", 0x0216DADC, 0xE88D0030, "WW", false, {}},
  };
  for (const Case& c : cases) {
    use_widths({{0, 'W', 0, 6}, {0, 'i', 0, 255}});  // 8 and 1 pixels
    if (!c.widths) machine->widths.reset();
    select_font(1);
    put(kText, c.text + std::string(1, '\0'));
    ram::write32(bus(), c.lr & ~1u, c.word);
    ram::write32(bus(), support::kRecordBase, 0);
    machine->native_caller_lr = c.lr;
    const std::uint32_t result = call(kInvokeCallback, {kText, 0x21, 0x22, 0x23});
    const support::RecordedCall rec = support::recorded_call(bus());
    if (c.cells) {
      EXPECT_EQ(result, *c.cells) << c.name;
      EXPECT_EQ(rec.calls, 0u) << c.name;
      EXPECT_EQ(charged, 12 * std::min<std::uint64_t>(c.text.size(), 512) + 20) << c.name;
    } else {
      EXPECT_EQ(result, kTextGameResult) << c.name;
      EXPECT_EQ(rec.calls, 1u) << c.name;
      EXPECT_EQ(rec.registers, (std::array<std::uint32_t, 4>{kText, 0x21, 0x22, 0x23})) << c.name;
      EXPECT_EQ(charged, stub_units) << c.name;
    }
    EXPECT_TRUE(ram::hook_marked(bus(), kInvokeCallback)) << c.name;
  }
}

TEST_F(TextNatives, InvokeCallbackKnowsItsCallerFromInterpretedCode) {
  // A caller in the game's shape: push; bl the callback; the recognised instruction; pop and return.
  constexpr std::uint32_t kReturn = 0x02173C5C;
  use_widths({{0, 'W', 0, 6}});
  select_font(1);
  put(kText, std::string("WWW\0", 4));
  for (const auto& [word, expected] : {std::pair{0xE3A0100Cu, 2u}, std::pair{0xE1A00000u, kTextGameResult}}) {
    ram::write32(bus(), kReturn - 8, 0xE92D4030);  // push {r4, r5, lr}
    ram::write32(bus(), kReturn - 4, 0xEB000000 | (((kInvokeCallback - kReturn - 4) >> 2) & 0xFFFFFF));
    ram::write32(bus(), kReturn, word);
    ram::write32(bus(), kReturn + 4, 0xE8BD8030);  // pop {r4, r5, pc}
    EXPECT_EQ(call(kReturn - 8, {kText}), expected);
    EXPECT_TRUE(machine->messages.empty());
  }
}

// ---- Glyph drawing ----

constexpr std::uint32_t kTextRecord = 0x020E6000;
constexpr std::uint32_t kCell = 0x020E6100;    // 64 bytes, with guard bytes around it
constexpr std::uint32_t kGlyph = 0x020E6400;   // source bitmap; bytes before it are readable too
constexpr std::uint32_t kGuard = 16;

struct Letter {
  std::int32_t x = 0, y = 0, width = 0, height = 0, pitch = 0, sbpp = 0, dbpp = 0, color = 0;
};

// A blitter written pixel by pixel: for each cell pixel covered by the glyph, the source pixel's bits
// are read most significant first from their bit position; a non-zero value plus the color replaces
// the pixel's field, its high bits spilling into the next field of the same 32-bit word.
struct Reference {
  std::vector<std::uint8_t> cell;
  std::uint64_t units = 0;
};
Reference reference_letter(const ram::MemoryBus& bus, const Letter& l, std::vector<std::uint8_t> cell) {
  const bool nibbles = l.dbpp == 4;
  const int field = nibbles ? 4 : 8;
  const int row_bytes = nibbles ? 4 : 8;
  auto source_bit = [&](std::int64_t bit) {
    const std::int64_t byte = bit >= 0 ? bit / 8 : (bit - 7) / 8;
    const auto at = static_cast<std::uint32_t>(kGlyph + byte);
    return (ram::read8(bus, at) >> (7 - (bit - byte * 8))) & 1u;
  };
  Reference out;
  out.units = nibbles ? 55 : 51;
  const std::int64_t first_row = std::max(l.y, 0), last_row = std::min<std::int64_t>(std::int64_t{l.y} + l.height, 8);
  const std::int64_t first_col = std::max(l.x, 0), last_col = std::min<std::int64_t>(std::int64_t{l.x} + l.width, 8);
  for (std::int64_t py = first_row; py < last_row; ++py) {
    std::uint64_t pixels = 0, drawn = 0;
    for (std::int64_t px = first_col; px < last_col; ++px) {
      const std::int64_t start = (py - l.y) * l.pitch + (px - l.x) * l.sbpp;
      std::uint32_t v = 0;
      for (int b = 0; b < l.sbpp; ++b) v = v << 1 | source_bit(start + b);
      ++pixels;
      if (v == 0) continue;
      ++drawn;
      const std::int64_t bit = px * field;
      const std::size_t word_at = static_cast<std::size_t>(py * row_bytes + (bit / 32) * 4);
      std::uint32_t word = 0;
      for (int i = 0; i < 4; ++i) word |= std::uint32_t{cell[word_at + i]} << (8 * i);
      const int shift = static_cast<int>(bit % 32);
      word = (word & ~(((1u << field) - 1) << shift)) | ((v + static_cast<std::uint32_t>(l.color)) << shift);
      for (int i = 0; i < 4; ++i) cell[word_at + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
    // The bits of a row are read in one run from the byte of its first bit: one read to skip to it
    // and one per pixel, and a byte fetched for every 8 bits of the run.
    const std::int64_t row_start = (py - l.y) * l.pitch + (first_col - l.x) * l.sbpp;
    const std::int64_t skip = row_start - (row_start >= 0 ? row_start / 8 : (row_start - 7) / 8) * 8;
    const std::uint64_t run = static_cast<std::uint64_t>(skip) + pixels * static_cast<std::uint64_t>(l.sbpp);
    out.units += (nibbles ? 25 : 23) + (nibbles ? 11 : 8) * pixels + (nibbles ? 0 : 10) * drawn;
    out.units += 13 * (1 + pixels) + 24 * ((run + 7) / 8);
  }
  out.cell = std::move(cell);
  return out;
}

class LetterDrawing : public TextNatives {
 protected:
  void plant(const Letter& l) {
    const std::int32_t words[10] = {static_cast<std::int32_t>(kCell), static_cast<std::int32_t>(kGlyph),
                                    l.x, l.y, l.width, l.height, l.pitch, l.sbpp, l.dbpp, l.color};
    for (std::uint32_t i = 0; i < 10; ++i)
      ram::write32(bus(), kTextRecord + 4 * i, static_cast<std::uint32_t>(words[i]));
  }
  std::vector<std::uint8_t> cell_bytes() {
    std::vector<std::uint8_t> out;
    for (std::uint32_t i = 0; i < 64 + 2 * kGuard; ++i) out.push_back(ram::read8(bus(), kCell - kGuard + i));
    return out;
  }
  void check(const Letter& l, const std::string& name) {
    plant(l);
    const std::vector<std::uint8_t> before = cell_bytes();
    const Reference want = reference_letter(bus(), l, {before.begin() + kGuard, before.end() - kGuard});
    ASSERT_EQ(call(kLetterChar, {kTextRecord}), 0u) << name;
    const std::vector<std::uint8_t> after = cell_bytes();
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + kGuard, before.begin())) << name << ": before the cell";
    EXPECT_TRUE(std::equal(after.end() - kGuard, after.end(), before.end() - kGuard)) << name << ": after the cell";
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + kGuard, after.end() - kGuard), want.cell) << name;
    EXPECT_EQ(charged, want.units) << name;
    EXPECT_TRUE(machine->messages.empty()) << name;
  }
  void fill_random(std::mt19937& rng) {
    for (std::uint32_t i = 0; i < 64 + 2 * kGuard; ++i) ram::write8(bus(), kCell - kGuard + i, static_cast<std::uint8_t>(rng()));
    for (std::uint32_t i = 0; i < 0x200; ++i) ram::write8(bus(), kGlyph - 0x100 + i, static_cast<std::uint8_t>(rng()));
  }
};

TEST_F(LetterDrawing, MatchesTheReferenceOverRandomGlyphs) {
  std::mt19937 rng(1234);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int i = 0; i < 3000; ++i) {
    fill_random(rng);
    Letter l;
    l.sbpp = std::array{1, 2, 4, 8}[pick(0, 3)];
    l.dbpp = pick(0, 1) ? 4 : 8;
    l.width = pick(0, 12);
    l.height = pick(0, 12);
    l.x = pick(-10, 10);
    l.y = pick(-10, 10);
    l.pitch = l.width * l.sbpp + pick(0, 1) * pick(0, 16);
    l.color = pick(0, 1) ? pick(0, 3) : pick(0, 255);
    check(l, "case " + std::to_string(i));
    if (HasFailure()) break;
  }
}

TEST_F(LetterDrawing, ClipsShiftsAndSpills) {
  struct Case {
    const char* name;
    Letter letter;
    std::vector<std::uint8_t> glyph;
  };
  const Case cases[] = {
      {"x = -2 starts each row 2 pixels late", {-2, 0, 6, 2, 24, 4, 4, 0}, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1}},
      {"y + height past the cell is cut at row 7", {0, 5, 2, 6, 8, 4, 8, 1}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
      {"15 + color 1 spills into the next nibble", {0, 0, 2, 1, 8, 4, 4, 1}, {0xF0}},
      {"8-bit fields at the word boundary", {3, 0, 2, 1, 16, 8, 8, 0x1F0}, {0x80, 0x7F}},
      {"a glyph left of the cell only visits its rows", {-9, 0, 4, 3, 16, 4, 4, 0}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"a glyph below the cell draws nothing", {0, 8, 4, 3, 16, 4, 4, 0}, {0xFF}},
      {"odd bit offsets", {-1, -1, 5, 4, 9, 1, 4, 2}, {0xA5, 0x5A, 0xC3, 0x3C, 0xFF}},
      {"a negative pitch reads rows before the glyph", {0, -2, 3, 5, -12, 4, 8, 0}, {0x77, 0x88}},
      {"a colour that wraps", {0, 0, 2, 1, 8, 4, 4, -1}, {0x21}},
      {"another destination depth takes the two-word path", {0, 0, 8, 1, 16, 2, 16, 0}, {0x1B, 0xE4}},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(7);
    fill_random(rng);
    for (std::size_t i = 0; i < c.glyph.size(); ++i) ram::write8(bus(), kGlyph + static_cast<std::uint32_t>(i), c.glyph[i]);
    if (c.letter.dbpp == 16) {
      // The two-word path steps 8 bits per source pixel whatever the depth: 16 bits per pixel reads
      // two source pixels per cell pixel. Checked against its own expectation below.
      plant(c.letter);
      fill(kCell, 64, 0);
      call(kLetterChar, {kTextRecord});
      // q runs 0, 8, ..., 120: reads of 2 bits each, from 0x1B 0xE4 (00 01 10 11 11 10 01 00) then 0s.
      EXPECT_EQ(bytes(kCell, 8), std::string("\0\1\2\3\3\2\1\0", 8)) << c.name;
      continue;
    }
    check(c.letter, c.name);
  }
}

TEST_F(LetterDrawing, HugeSourceDepthEndsPromptly) {
  // A depth near 2^31 bits per pixel: the reader skips the whole run of bytes in one step; the value
  // masked to nothing leaves the pixel alone.
  Letter l{0, 0, 1, 1, 0x7FFFFFFF, 0x7FFFFFFF, 8, 0};
  plant(l);
  fill(kCell, 64, 0x5A);
  EXPECT_EQ(call(kLetterChar, {kTextRecord}), 0u);
  EXPECT_EQ(bytes(kCell, 64), std::string(64, '\x5A'));
  const std::uint64_t fetches = (0x7FFFFFFFull + 7) / 8;
  EXPECT_EQ(charged, 51 + 23 + 8 + 13 * 2 + 24 * fetches);
}

TEST_F(LetterDrawing, HugeDestinationDepthIsCutShortAfterTheBusStepBound) {
  // The columns run from x0 * dbpp to x1 * dbpp in steps of 8 bits: a depth of 2^28 asks for 2^28
  // reads in one row, one near 2^31 for 2^31 in each of 8 rows. One call reads at most 4 Mi pixels:
  // the first row's first 8 reads draw as at 8 bits per pixel, rows after the cut read nothing.
  struct Case {
    std::int32_t dbpp, height;
    const char* message;
  } cases[] = {
      {0x10000000, 1, "LetterChar: 0x10000000 steps through the bus cut short at 0x400000"},
      {0x7FFFFFF8, 8, "LetterChar: 0x3ffffffc0 steps through the bus cut short at 0x400000"},
  };
  constexpr std::uint64_t kReads = 0x400000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbpp);
    machine->messages.clear();
    plant(Letter{0, 0, 8, c.height, 8, 1, c.dbpp, 2});
    fill(kGlyph, kReads / 8, 0);
    ram::write8(bus(), kGlyph, 0xFF);  // the first 8 pixels of the first row are 1, all others 0
    fill(kCell, 64, 0x5A);
    EXPECT_EQ(call(kLetterChar, {kTextRecord}), 0u);
    EXPECT_EQ(bytes(kCell, 64), std::string(8, '\x03') + std::string(56, '\x5A'));
    EXPECT_EQ(machine->messages, std::vector<std::string>{c.message});
    const std::uint64_t rows = static_cast<std::uint64_t>(c.height);
    // Per row 23 and a skip read of 13; the reads of the first row 8 + 13 each and a byte fetched per 8,
    // 8 of them drawn.
    EXPECT_EQ(charged, 51 + (23 + 13) * rows + (8 + 13) * kReads + 24 * (kReads / 8) + 10 * 8);
  }
}

}  // namespace
