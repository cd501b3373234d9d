/*
 * Tests loading the translation's proportional width table and speaker lists from a content
 * folder, with text.json read from the patch folder beside it. The fixture writes two synthetic
 * fonts, a rotated 2-bit one as font 0 and an upright 1-bit one as font 1, and each test writes
 * its own text.json. The width table is expected only when text.json holds a boolean true and both
 * fonts read. Setting TD_NO_PATCH to any value, even an empty one, switches off both loaders. The
 * helper tests cover collect_strings and ink_columns on small inputs.
 */
#include "natives/game/text_tables.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/nftr.h"
#include "support/content_folder.h"
#include "support/env_var.h"
#include "support/test_folder.h"

namespace {

using natives::ProportionalWidths;
using support::Picture;

// The stored form of an upright picture in a font whose cells need one counter-clockwise turn.
Picture turned_clockwise(const Picture& upright) {
  // The upright picture's row y becomes the stored column h-1-y, so a 10-row, 8-column picture is
  // stored as 8 rows of 10; the ink at x=1, y=3 lands at out[1][6].
  std::size_t h = upright.size(), w = upright[0].size();
  Picture out(w, std::vector<std::uint8_t>(h));
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) out[x][h - 1 - y] = upright[y][x];
  return out;
}

Picture upright_with_ink(std::initializer_list<std::pair<unsigned, unsigned>> xy, std::uint8_t value) {
  // Pictures are indexed [y][x]: 10 rows of 8 columns, matching the upright font's 8-wide, 10-tall
  // cell.
  Picture p(10, std::vector<std::uint8_t>(8, 0));
  for (auto [x, y] : xy) p[y][x] = value;
  return p;
}

// Glyph 0 (the default glyph, no width entry) has ink in columns 1 to 6; glyph 1 in columns 2 and 5
// (left offset 1); glyph 2 in columns 0 and 3 (left offset -1); glyph 3 has none. A, B, C map to
// glyphs 1, 2, 3; the space maps to the inked glyph 1 and D to a glyph the font does not have.
util::Bytes width_font(bool rotated, unsigned bpp) {
  support::NftrBuilder b;
  b.bits_per_pixel = static_cast<std::uint8_t>(bpp);
  b.rotation = rotated ? 1 : 0;
  b.cell_width = rotated ? 10 : 8;
  b.cell_height = rotated ? 8 : 10;
  b.default_glyph = 0;
  b.default_left = 2;
  // The top level for the depth, 3 at 2 bits and 1 at 1 bit. Glyph 1 is inked with 1 in both
  // fonts, and 'A' still gets the same pair in each, since any nonzero pixel counts as ink.
  std::uint8_t ink = static_cast<std::uint8_t>((1u << bpp) - 1);
  for (const auto& p : {upright_with_ink({{1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}}, ink),
                        upright_with_ink({{2, 9}, {5, 0}}, 1), upright_with_ink({{0, 4}, {3, 5}}, ink),
                        upright_with_ink({}, 0)})
    b.add_glyph(rotated ? turned_clockwise(p) : p);
  b.widths = {{.first = 1, .entries = {{1, 6, 7}, {0xFF, 5, 6}, {0, 4, 5}}}};
  b.maps = {{.first = 'A', .last = 'C', .type = 0, .values = {1}},
            {.first = 0, .last = 0, .type = 2, .values = {' ', 1, 'D', 99}}};
  return b.build();
}

void expect_font_pairs(const ProportionalWidths& table, std::size_t font, std::uint8_t space) {
  // The test expects each pair to be the left offset plus the first ink column, then the left
  // offset plus the last ink column, wrapped to a byte. For 'A' that is 1+2=3 and 1+5=6; for 'B',
  // -1+0 wraps to 255 and -1+3=2. Glyphs without a width entry use default_left 2 on columns 1 to
  // 6, giving 3 and 8.
  auto pair = [&](std::uint32_t c) {
    std::size_t at = natives::width_pair_at(font, c);
    return std::pair<int, int>{table[at], table[at + 1]};
  };
  // The space ignores its inked glyph; its pair is 0, then the per-font value passed as space less
  // 2.
  const std::pair<int, int> blank{0, space - 2};
  EXPECT_EQ(pair(' '), blank);
  EXPECT_EQ(pair('A'), (std::pair<int, int>{3, 6}));
  EXPECT_EQ(pair('B'), (std::pair<int, int>{255, 2}));
  EXPECT_EQ(pair('C'), blank);  // no ink
  EXPECT_EQ(pair('D'), blank);  // glyph beyond the font
  for (std::uint32_t c = '!'; c <= '~'; ++c) {
    if (c < 'A' || c > 'D') {
      EXPECT_EQ(pair(c), (std::pair<int, int>{3, 8})) << c;  // default glyph and widths
    }
  }
}

class TextTables : public ::testing::Test {
 protected:
  support::TestFolder root;
  std::filesystem::path content = root / "content";
  // Keeps TD_NO_PATCH unset for the test, so a value in the outer environment cannot switch the
  // loaders off.
  support::EnvVar no_patch{"TD_NO_PATCH", std::nullopt};

  void SetUp() override {
    std::filesystem::create_directories(content);
    put_font(0, width_font(true, 2));
    put_font(1, width_font(false, 1));
  }
  void put_font(std::size_t i, const util::Bytes& file) {
    support::write_test_file(content / "assets/test_font" / natives::kWidthFonts[i].file, file);
  }
  void put_text(std::string_view json) { support::write_test_file(root / "patch/text.json", util::as_bytes(json)); }
};

TEST_F(TextTables, ProportionalWidthsFromBothFonts) {
  put_text(R"({"proportional": true})");
  auto table = natives::load_proportional_widths(content);
  ASSERT_TRUE(table.has_value());
  expect_font_pairs(*table, 0, 4);
  expect_font_pairs(*table, 1, 3);
  // A content path written with a trailing separator names the same folder.
  EXPECT_EQ(natives::load_proportional_widths(content.string() + "/"), table);
}

TEST_F(TextTables, NoWidthsUnlessAskedForAndBothFontsRead) {
  struct Case {
    const char* text_json;  // nullptr: no text.json
    const char* broken;     // what happens to font 1 before loading
  } cases[] = {
      {nullptr, ""},
      {"{\"proportional\": true", ""},  // not valid JSON
      {"[true]", ""},
      {"{}", ""},
      {R"({"proportional": false})", ""},
      {R"({"proportional": "true"})", ""},
      {R"({"proportional": 1})", ""},
      {R"({"proportional": true})", "missing"},
      {R"({"proportional": true})", "damaged"},
      {R"({"proportional": true})", "folder"},
  };
  for (const auto& c : cases) {
    // Cleared first, so a case without text.json really has none.
    std::filesystem::remove_all(root / "patch");
    if (c.text_json) put_text(c.text_json);
    auto font1 = content / "assets/test_font" / natives::kWidthFonts[1].file;
    // Font 1 is deleted and rewritten each round, so one case's broken font does not carry into
    // the next.
    std::filesystem::remove_all(font1);
    if (std::string_view(c.broken) == "") put_font(1, width_font(false, 1));
    // Only a four-byte header, too short to parse as a font.
    if (std::string_view(c.broken) == "damaged") support::write_test_file(font1, util::as_bytes("RTFN"));
    if (std::string_view(c.broken) == "folder") std::filesystem::create_directories(font1);
    EXPECT_FALSE(natives::load_proportional_widths(content).has_value())
        << (c.text_json ? c.text_json : "no text.json") << " " << c.broken;
  }
}

// Only array values are kept, with their non-string entries dropped; empty lists and non-array
// values leave no entry at all.
TEST_F(TextTables, SpeakersKeepOnlyStringCandidates) {
  put_text(R"({"speakers": {
      "Empty": [],
      "Mixed": [3, "マスター", null],
      "Plain": "not a list",
      "Pair": ["Rival", "sha1:0a1b"]
    }, "proportional": true})");
  natives::SpeakerMap expected{{"Mixed", {"マスター"}}, {"Pair", {"Rival", "sha1:0a1b"}}};
  EXPECT_EQ(natives::load_speakers(content), expected);
}

TEST_F(TextTables, NoSpeakersWithoutAnObject) {
  // Speakers must be a non-empty object; an array, an empty object, a missing key, invalid JSON
  // and null all give an empty map.
  for (const char* json : {R"({"speakers": ["a"]})", R"({"speakers": {}})", "{}", "not json", "null"}) {
    put_text(json);
    EXPECT_TRUE(natives::load_speakers(content).empty()) << json;
  }
  std::filesystem::remove_all(root / "patch");
  EXPECT_TRUE(natives::load_speakers(content).empty());
}

TEST_F(TextTables, SwitchedOffTranslationReadsNothing) {
  put_text(R"({"speakers": {"A": ["B"]}, "proportional": true})");
  ASSERT_FALSE(natives::load_speakers(content).empty());
  ASSERT_TRUE(natives::load_proportional_widths(content).has_value());
  for (const char* value : {"1", ""}) {
    // An empty value counts as set as well.
    support::EnvVar off("TD_NO_PATCH", value);
    EXPECT_TRUE(natives::load_speakers(content).empty());
    EXPECT_FALSE(natives::load_proportional_widths(content).has_value());
  }
}

TEST(TextTableHelpers, CollectStrings) {
  auto j = nlohmann::json::parse(R"([1, "a", {"b": "c"}, "d", ["e"], true])");
  // Only top-level strings are taken; nested arrays and objects are not searched.
  EXPECT_EQ(natives::collect_strings(&j), (std::vector<std::string>{"a", "d"}));
  auto not_array = nlohmann::json("a");
  EXPECT_TRUE(natives::collect_strings(&not_array).empty());
  EXPECT_TRUE(natives::collect_strings(nullptr).empty());
}

TEST(TextTableHelpers, InkColumns) {
  EXPECT_TRUE(natives::ink_columns({}, 0).empty());
  EXPECT_TRUE(natives::ink_columns({{0, 0, 0}, {0, 0, 0}}, 3).empty());
  // Rows ink columns 2, 0 and 2, and the result lists each inked column once, in ascending order.
  EXPECT_EQ(natives::ink_columns({{0, 0, 2, 0}, {1, 0, 0, 0}, {0, 0, 3, 0}}, 4),
            (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(natives::ink_columns({{0, 0, 0, 9}}, 4), (std::vector<std::uint32_t>{3}));
}

}  // namespace
