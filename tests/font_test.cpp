/*
 * Builds NFTR font files with support::NftrBuilder, parses them with font::parse_nftr and checks
 * what the parsed font reports: its metrics, the pictures glyph_rows decodes at each bit depth and
 * rotation, the code-to-glyph map and width tables with their fallbacks to the font defaults, and
 * the exact message for each broken or looping file. NftrLayout, filled in by build, gives the
 * offsets of the blocks and tables so a test can patch single fields of an otherwise valid file.
 */
#include "font.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/cartridge.h"
#include "support/nftr.h"

namespace {

using support::NftrBuilder;
using support::NftrLayout;
using support::NftrWidths;
using support::Picture;

// Turns a parse failure into a test failure carrying the parser's message, and returns an empty
// font so the caller's own checks still run.
font::NftrFont parse_ok(const util::Bytes& file) {
  auto f = font::parse_nftr(file);
  EXPECT_TRUE(f.has_value()) << f.error();
  return f ? *f : font::NftrFont{};
}

// Yields the error text, or "ok" when the file parses, so a comparison against an expected error
// fails with a readable value.
std::string parse_error(const util::Bytes& file) {
  auto f = font::parse_nftr(file);
  return f ? "ok" : f.error();
}

// A picture whose pixel values run through every value the bit depth allows.
Picture ramp(unsigned w, unsigned h, unsigned bpp, unsigned seed) {
  Picture p(h, std::vector<std::uint8_t>(w));
  unsigned max = (1u << bpp) - 1;
  // Multiplying by 7, an odd number, permutes the residues modulo 2^bpp, so any 2^bpp consecutive
  // pixels take each value once; at 2 bits the pixels 0, 1, 2, 3 give 0, 3, 2, 1.
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) p[y][x] = static_cast<std::uint8_t>((y * w + x + seed) * 7 % (max + 1));
  return p;
}

TEST(NftrFont, ReadsMetricsOfBuiltFont) {
  NftrBuilder b;
  b.line_feed = -3;
  b.default_glyph = 2;
  b.default_left = -1;
  b.default_width = 6;
  b.default_advance = 7;
  b.height = 11;
  b.cell_width = 9;
  b.cell_height = 10;
  b.bits_per_pixel = 2;
  b.rotation = 3;
  for (unsigned g = 0; g < 5; ++g) b.add_glyph(ramp(9, 10, 2, g));
  auto f = parse_ok(b.build());
  EXPECT_EQ(f.line_feed, -3);
  EXPECT_EQ(f.default_glyph, 2);
  EXPECT_EQ(f.default_left, -1);
  EXPECT_EQ(f.default_width, 6);
  EXPECT_EQ(f.default_advance, 7);
  EXPECT_EQ(f.height, 11);
  EXPECT_EQ(f.cell_width, 9);
  EXPECT_EQ(f.cell_height, 10);
  EXPECT_EQ(f.bits_per_pixel, 2);
  EXPECT_EQ(f.rotation, 3);
  // 9 × 10 pixels at 2 bits is 180 bits, 22.5 bytes, rounded up to whole bytes.
  EXPECT_EQ(f.bytes_per_cell, 23);  // 9 * 10 * 2 bits
  EXPECT_EQ(f.glyph_count, 5u);
  EXPECT_EQ(f.bitmaps.size(), 5u * 23);
}

TEST(NftrFont, HeightByteOnlyFromVersionOnePointTwo) {
  // At version 0x0101 the height stays 0 even though the builder sets 12.
  for (auto [version, height] : {std::pair<std::uint16_t, int>{0x0101, 0}, {0x0102, 12}, {0x0200, 12}}) {
    NftrBuilder b;
    b.version = version;
    b.height = 12;
    b.add_glyph(ramp(8, 8, 1, 0));
    EXPECT_EQ(parse_ok(b.build()).height, height) << version;
  }
}

TEST(NftrFont, GlyphPicturesRoundTripAtEveryBitDepth) {
  // Depths 3 and 5 do not divide a byte, so pixels straddle byte boundaries and a 35-pixel cell
  // ends partway through a byte.
  for (unsigned bpp : {1u, 2u, 3u, 4u, 5u, 8u}) {
    NftrBuilder b;
    b.cell_width = 7;
    b.cell_height = 5;
    b.bits_per_pixel = static_cast<std::uint8_t>(bpp);
    for (unsigned g = 0; g < 3; ++g) b.add_glyph(ramp(7, 5, bpp, g));
    auto f = parse_ok(b.build());
    for (unsigned g = 0; g < 3; ++g) {
      auto pic = font::glyph_rows(f, g);
      EXPECT_EQ(pic.width, 7u);
      EXPECT_EQ(pic.height, 5u);
      EXPECT_EQ(pic.rows, ramp(7, 5, bpp, g)) << "bpp " << bpp << " glyph " << g;
    }
  }
}

TEST(NftrFont, TwoBitPixelsReadMostSignificantFirst) {
  NftrBuilder b;
  b.cell_width = 4;
  b.cell_height = 1;
  b.bits_per_pixel = 2;
  b.cells = {{0b1101'0010}};
  auto pic = font::glyph_rows(parse_ok(b.build()), 0);
  // 0b1101'0010 splits into the pairs 11, 01, 00, 10, taken from the top bits down.
  EXPECT_EQ(pic.rows, (Picture{{3, 1, 0, 2}}));
}

TEST(NftrFont, BitsPastTheCellReadAsZeroAndZeroDepthIsBlank) {
  NftrBuilder b;
  b.cell_width = 8;
  b.cell_height = 2;
  b.bytes_per_cell = 1;  // room for the first row only
  b.cells = {{0xA5}};
  // At one bit per pixel the byte 0xA5 gives the first row 1 0 1 0 0 1 0 1, top bit first; the
  // second row starts past the one-byte cell and reads as zeros.
  EXPECT_EQ(font::glyph_rows(parse_ok(b.build()), 0).rows,
            (Picture{{1, 0, 1, 0, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0}}));

  b.bits_per_pixel = 0;
  // With zero bits per pixel the picture keeps the 8 × 2 cell size but every pixel is 0.
  EXPECT_EQ(font::glyph_rows(parse_ok(b.build()), 0).rows, (Picture(2, std::vector<std::uint8_t>(8, 0))));
}

TEST(NftrFont, RotationTurnsCounterClockwise) {
  const Picture stored{{1, 2, 3}, {4, 5, 6}};
  // upright[1] puts the right column 3, 6 on top, a quarter turn counterclockwise of the stored
  // picture; upright[2] is a half turn and upright[3] three quarter turns.
  const Picture upright[] = {
      stored,
      {{3, 6}, {2, 5}, {1, 4}},
      {{6, 5, 4}, {3, 2, 1}},
      {{4, 1}, {5, 2}, {6, 3}},
  };
  for (std::uint8_t r = 0; r < 4; ++r) {
    NftrBuilder b;
    b.cell_width = 3;
    b.cell_height = 2;
    b.bits_per_pixel = 4;
    b.rotation = r;
    b.add_glyph(stored);
    auto pic = font::glyph_rows(parse_ok(b.build()), 0);
    EXPECT_EQ(pic.rows, upright[r]) << "rotation " << int(r);
    // Odd rotations swap width and height: the 3-wide, 2-high cell comes out 2 wide and 3 high.
    EXPECT_EQ(pic.width, upright[r][0].size());
    EXPECT_EQ(pic.height, upright[r].size());
  }
  // A 2-wide, 1-high picture [a, b] turned once becomes the rows [b] and [a].
  NftrBuilder b;
  b.cell_width = 2;
  b.cell_height = 1;
  b.bits_per_pixel = 8;
  b.rotation = 1;
  b.add_glyph({{0xAA, 0xBB}});
  EXPECT_EQ(font::glyph_rows(parse_ok(b.build()), 0).rows, (Picture{{0xBB}, {0xAA}}));
}

TEST(NftrFont, EmptyPictureOutsideTheGlyphsOrForAnEmptyCell) {
  NftrBuilder b;
  b.add_glyph(ramp(8, 8, 1, 0)).add_glyph(ramp(8, 8, 1, 1));
  auto f = parse_ok(b.build());
  EXPECT_EQ(font::glyph_rows(f, 2), font::GlyphPicture{});
  EXPECT_EQ(font::glyph_rows(f, 0xFFFFFFFF), font::GlyphPicture{});
  EXPECT_NE(font::glyph_rows(f, 1), font::GlyphPicture{});

  // A cell with zero width or height yields the empty picture even though bytes_per_cell gives it
  // two bytes of set bits.
  for (auto [w, h] : {std::pair<std::uint8_t, std::uint8_t>{0, 4}, {4, 0}}) {
    NftrBuilder e;
    e.cell_width = w;
    e.cell_height = h;
    e.bytes_per_cell = 2;
    e.cells = {{0xFF, 0xFF}};
    EXPECT_EQ(font::glyph_rows(parse_ok(e.build()), 0), font::GlyphPicture{});
  }
}

TEST(NftrFont, CodeMapsOfEveryType) {
  NftrBuilder b;
  b.default_glyph = 9;
  // Type 0 maps a range to consecutive glyphs from one start value, type 1 gives one value per
  // code with 0xFFFF skipping that code, and types 2 and 3 hold code, glyph pairs.
  b.maps = {
      {.first = 0x41, .last = 0x43, .type = 0, .values = {5}},                          // A B C -> 5 6 7
      {.first = 0x61, .last = 0x64, .type = 1, .values = {1, 0xFFFF, 3, 0}},            // a, c, d
      {.first = 0, .last = 0, .type = 2, .values = {0x3042, 11, 0x20, 12}},             // scan pairs
      {.first = 0, .last = 0, .type = 3, .values = {0x7E, 13}},                         // read like scan
      {.first = 0x70, .last = 0x72, .type = 1, .values = {0xFFFF, 0xFFFF, 0xFFFF}},     // adds nothing
  };
  auto f = parse_ok(b.build());
  const std::unordered_map<std::uint32_t, std::uint32_t> expected{
      {0x41, 5}, {0x42, 6}, {0x43, 7}, {0x61, 1}, {0x63, 3}, {0x64, 0}, {0x3042, 11}, {0x20, 12}, {0x7E, 13}};
  EXPECT_EQ(f.glyph_by_code, expected);
  EXPECT_EQ(f.glyph_of(0x42), 6u);
  EXPECT_EQ(f.glyph_of(0x62), 9u);  // skipped entry: the default glyph
  // 0x71 lies in a range whose entries are all skipped, so it also falls back to the default.
  EXPECT_EQ(f.glyph_of(0x71), 9u);
}

TEST(NftrFont, LaterEntriesReplaceEarlierOnes) {
  NftrBuilder b;
  // 0x31 first gets glyph 1 + 1 = 2 from the range, then 40 from the scan pair that comes later in
  // the chain.
  b.maps = {{.first = 0x30, .last = 0x32, .type = 0, .values = {1}},
            {.first = 0, .last = 0, .type = 2, .values = {0x31, 40}}};
  // The second width table starts at glyph 1 and replaces its entry {4, 5, 6}.
  b.widths = {{.first = 0, .entries = {{1, 2, 3}, {4, 5, 6}}}, {.first = 1, .entries = {{0xFF, 9, 0xFE}}}};
  auto f = parse_ok(b.build());
  EXPECT_EQ(f.glyph_of(0x30), 1u);
  EXPECT_EQ(f.glyph_of(0x31), 40u);
  EXPECT_EQ(f.glyph_of(0x32), 3u);
  EXPECT_EQ(f.width_of(0), (font::WidthEntry{1, 2, 3}));
  // The left and advance bytes read as signed, so 0xFF becomes -1 and 0xFE becomes -2.
  EXPECT_EQ(f.width_of(1), (font::WidthEntry{-1, 9, -2}));
}

TEST(NftrFont, WidthsFallBackToTheFontDefaults) {
  NftrBuilder b;
  b.default_left = -2;
  b.default_width = 5;
  b.default_advance = 6;
  b.widths = {{.first = 3, .entries = {{0, 7, 8}}}};
  auto f = parse_ok(b.build());
  EXPECT_EQ(f.width_of(3), (font::WidthEntry{0, 7, 8}));
  // Glyphs 2 and 4 lie just outside the one-entry table that starts at 3, so each gets the font's
  // default left, width and advance.
  EXPECT_EQ(f.width_of(2), (font::WidthEntry{-2, 5, 6}));
  EXPECT_EQ(f.width_of(4), (font::WidthEntry{-2, 5, 6}));
}

TEST(NftrFont, BlockTagsInEitherByteOrder) {
  NftrBuilder b;
  b.widths = {{.first = 0, .entries = {{1, 2, 3}}}};
  b.add_glyph(ramp(8, 8, 1, 0));
  for (bool reversed : {true, false}) {
    b.reversed_tags = reversed;
    auto f = parse_ok(b.build());
    EXPECT_EQ(f.glyph_count, 1u);
    EXPECT_EQ(f.width_of(0), (font::WidthEntry{1, 2, 3}));
  }
}

TEST(NftrFont, SecondBlockWithTheSameTagIsIgnored) {
  NftrBuilder b;
  b.line_feed = 5;
  b.widths = {{.first = 0, .entries = {{1, 2, 3}}}};
  NftrLayout l;
  auto file = b.build(&l);
  // The width block becomes a second info block; its data would read as garbage metrics.
  std::copy_n("FNIF", 4, file.begin() + l.width_tables[0] - 8);
  EXPECT_EQ(parse_ok(file).line_feed, 5);
}

TEST(NftrFont, GlyphBlockShorterThanItsHeadHoldsNoGlyphs) {
  // Each size is below the 16-byte glyph head implied by the broken-file case where a 0x10000-byte
  // block holds (0x10000 - 16) / 8 = 8190 cells.
  for (std::uint32_t block_size : {0u, 4u, 8u, 12u, 15u}) {
    NftrBuilder b;
    b.add_glyph(ramp(8, 8, 1, 0));
    NftrLayout l;
    auto file = b.build(&l);
    support::put_u32(file, l.glyph_block + 4, block_size);
    support::put_u16(file, 14, 2);  // the walk ends with the shortened block
    auto f = parse_ok(file);
    EXPECT_EQ(f.glyph_count, 0u) << block_size;
    EXPECT_EQ(font::glyph_rows(f, 0), font::GlyphPicture{});
  }
}

TEST(NftrFont, ChainOffsetZeroMeansNoTable) {
  NftrBuilder b;
  // A default builder adds no width tables or code maps, so the parse succeeds with both empty.
  auto f = parse_ok(b.build());
  EXPECT_TRUE(f.widths.empty());
  EXPECT_TRUE(f.glyph_by_code.empty());
}

TEST(NftrFont, ChainsThatLoopAreRefused) {
  NftrBuilder b;
  b.widths = {{.first = 0, .entries = {{1, 2, 3}}}, {.first = 1, .entries = {{1, 2, 3}}}};
  b.maps = {{.first = 0x41, .last = 0x41, .type = 0, .values = {0}},
            {.first = 0x42, .last = 0x42, .type = 0, .values = {0}}};
  NftrLayout l;
  const auto good = b.build(&l);
  // The next-table link sits 4 bytes into a width table and 8 bytes into a code map; each case
  // points one link back at a table already visited.
  struct Case {
    std::size_t at;
    std::uint32_t next;
    const char* text;
  } cases[] = {
      {l.width_tables[0] + 4, l.width_tables[0], "width table chain loops"},  // links to itself
      {l.width_tables[1] + 4, l.width_tables[0], "width table chain loops"},  // back to the first
      {l.code_maps[0] + 8, l.code_maps[0], "code map chain loops"},
      {l.code_maps[1] + 8, l.code_maps[0], "code map chain loops"},
  };
  for (const auto& c : cases) {
    auto file = good;
    support::put_u32(file, c.at, c.next);
    EXPECT_EQ(parse_error(file), c.text) << c.at;
  }
}

// Each table of a chain may cover the whole 16-bit range again; the chains hold at most four
// ranges' worth of entries in all.
TEST(NftrFont, ChainsHoldABoundedNumberOfEntries) {
  // Every table covers all 65536 codes, so the map never exceeds 65536 keys, yet one more scan
  // pair trips the cap, which therefore counts entries read, not distinct codes. Table n maps code
  // c to n + c, so the last table wins for 0x41.
  const std::uint64_t range = 1u << 16;
  NftrBuilder maps;
  for (std::uint64_t n = 0; n < font::kMaxCodeMappings / range; ++n)
    maps.maps.push_back({.first = 0, .last = 0xFFFF, .type = 0, .values = {static_cast<std::uint16_t>(n)}});
  EXPECT_EQ(parse_ok(maps.build()).glyph_of(0x41), font::kMaxCodeMappings / range - 1 + 0x41);
  maps.maps.push_back({.first = 0, .last = 0, .type = 2, .values = {0x41, 7}});  // one entry past the cap
  EXPECT_EQ(parse_error(maps.build()), "too many code mappings");

  NftrBuilder widths;
  // kMaxWidthEntries / range full tables reach the cap exactly; the one-entry table added
  // afterwards goes past it.
  const NftrWidths full{.first = 0, .entries = std::vector<std::array<std::uint8_t, 3>>(range, {1, 2, 3})};
  widths.widths.assign(font::kMaxWidthEntries / range, full);
  EXPECT_EQ(parse_ok(widths.build()).width_of(0xFFFF), (font::WidthEntry{1, 2, 3}));
  widths.widths.push_back({.first = 5, .entries = {{1, 1, 1}}});
  EXPECT_EQ(parse_error(widths.build()), "too many width entries");
}

TEST(NftrFont, RefusesBrokenFiles) {
  NftrBuilder b;
  b.widths = {{.first = 0, .entries = {{1, 2, 3}, {4, 5, 6}}}};
  b.maps = {{.first = 0, .last = 0, .type = 2, .values = {0x41, 0, 0x42, 1}}};
  b.add_glyph(ramp(8, 8, 1, 0)).add_glyph(ramp(8, 8, 1, 1));
  NftrLayout l;
  const auto good = b.build(&l);
  const std::uint32_t finf = l.info_block + 8;
  const std::uint32_t cglp = l.glyph_block + 8;
  const auto size = good.size();
  // Each helper returns a changed copy of good, so every case breaks one thing in an otherwise
  // valid file.
  auto cut = [&](std::size_t n) { return util::Bytes(good.begin(), good.begin() + n); };
  auto with8 = [&](std::size_t at, std::uint8_t v) {
    auto f = good;
    f[at] = v;
    return f;
  };
  auto with16 = [&](std::size_t at, std::uint16_t v) {
    auto f = good;
    support::put_u16(f, at, v);
    return f;
  };
  auto with32 = [&](std::size_t at, std::uint32_t v) {
    auto f = good;
    support::put_u32(f, at, v);
    return f;
  };
  auto retag = [&](std::size_t at, const char* tag) {
    auto f = good;
    std::copy_n(tag, 4, f.begin() + at);
    return f;
  };
  // The glyph block claims 8190 cells of 8 bytes; the walk stops after it.
  auto many_glyphs = with32(l.glyph_block + 4, 0x10000);
  support::put_u16(many_glyphs, 14, 2);
  // Formats an offset the way the parser's out-of-range message does, so past(0x40) gives "read
  // past end at 0x40".
  auto past = [&](std::uint64_t at) { return fmt::format("read past end at {:#x}", at); };
  struct Case {
    util::Bytes file;
    std::string text;
  } cases[] = {
      {{}, "not an NFTR"},
      {{'R', 'T', 'F'}, "not an NFTR"},
      {with8(0, 'N'), "not an NFTR"},
      {{'R', 'T', 'F', 'N', 0}, "read past end at 0x6"},
      {cut(14), "read past end at 0xe"},
      {with16(14, 9), past(size + 4)},  // more blocks than the file holds
      {with16(12, 0xFFFF), "read past end at 0x10003"},
      {retag(l.info_block, "FONT"), "no FINF"},
      {retag(l.glyph_block, "GLYP"), "no CGLP"},
      {with32(finf + 8, 0xFFFFFFF0), "read past end at 0xfffffff0"},  // glyph data offset
      {with32(finf + 8, static_cast<std::uint32_t>(size)), past(size)},
      {with8(cglp + 6, 9), "unsupported bit depth 9"},
      {with8(cglp + 6, 255), "unsupported bit depth 255"},
      {with16(l.width_tables[0] + 2, 0x40), past(size)},  // width entries run off the end
      {with32(finf + 12, static_cast<std::uint32_t>(size - 2)), past(size)},
      {with16(l.code_maps[0] + 12, 3), past(size)},  // one pair more than stored
      {many_glyphs, "glyph bitmaps past end of file"},
  };
  // The tag is stored reversed as RTFN: three bytes or a changed first byte fail the tag check,
  // while RTFN plus one byte passes it and fails on the next read.
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.file), c.text);
}

}  // namespace
