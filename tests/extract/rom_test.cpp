#include "extract/rom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "support/cartridge.h"

namespace {

using extract::ExtractError;

util::Bytes rom_of(std::size_t size, const char* code = "KXTJ") {
  util::Bytes rom(size, 0);
  for (int i = 0; i < 4 && rom.size() >= 16; ++i) rom[0x0C + i] = static_cast<std::uint8_t>(code[i]);
  return rom;
}

TEST(OpenRom, SizeTestComesFirst) {
  auto small = rom_of(0x3FFF);
  auto r = extract::open_rom(small);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ExtractError::wrong_rom("too small for a DS ROM"));
  EXPECT_EQ(extract::format_error(r.error()), "this is not a Tandem+ ROM (too small for a DS ROM)");
  EXPECT_FALSE(extract::open_rom({}));

  auto exact = rom_of(0x4000);
  auto ok = extract::open_rom(exact);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size, 0x4000u);
  EXPECT_EQ(ok->game_code, "KXTJ");
  EXPECT_EQ(ok->sha1, extract::sha1_hex(exact));
  EXPECT_EQ(ok->sha1.size(), 40u);
}

// The code of another file is shown as text the player can read: invalid UTF-8 as U+FFFD, and
// control characters (the NULs of an ELF file, a line break, a terminal's escape) written out, so
// the message is never cut short and the line after it still says which file to choose.
TEST(OpenRom, WrongGameCodeIsShownLossilyWithControlsWrittenOut) {
  const struct {
    std::array<std::uint8_t, 4> code;
    std::string shown;
  } cases[] = {
      {{'A', 'B', 'C', 'E'}, "ABCE"},
      {{'K', 0xFF, 'T', 'J'}, "K\xEF\xBF\xBDTJ"},
      {{'K', 0xC3, 0xA9, 'J'}, "K\xC3\xA9J"},
      {{0, 0, 0, 0}, R"(\x00\x00\x00\x00)"},
      {{'A', '\n', 0x1B, 0x7F}, R"(A\x0a\x1b\x7f)"},
      {{0xC2, 0x85, 0xC2, 0xA0}, "\\x85\xC2\xA0"},  // NEL is a control, the no-break space is not
      {{0xC2, 0x9F, 0x80, 0x1F}, "\\x9f\xEF\xBF\xBD\\x1f"},
  };
  for (const auto& c : cases) {
    auto rom = rom_of(0x4000);
    std::copy(c.code.begin(), c.code.end(), rom.begin() + 0x0C);
    auto r = extract::open_rom(rom);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ExtractError::wrong_rom("game code " + c.shown));
    EXPECT_EQ(extract::format_error(r.error()), "this is not a Tandem+ ROM (game code " + c.shown + ")");
  }
}

TEST(OpenRom, TitleStopsAtZeroAndTwelveBytes) {
  struct Case {
    std::vector<std::uint8_t> field;
    std::string title;
  } cases[] = {
      {{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'}, "ABCDEFGHIJKL"},
      {{0, 'A', 'B'}, ""},
      {{'T', 'D', 0, 'X'}, "TD"},
      {{'C', 0xE9}, "C\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto rom = rom_of(0x4000);
    std::copy(c.field.begin(), c.field.end(), rom.begin());
    EXPECT_EQ(extract::open_rom(rom)->title, c.title);
  }
}

TEST(FormatError, EachKind) {
  EXPECT_EQ(extract::format_error(ExtractError::io("No space left on device")), "No space left on device");
  EXPECT_EQ(extract::format_error(ExtractError::damaged("BLZ stream")), "the ROM looks damaged (BLZ stream)");
}

TEST(HeaderWord, ReadsLittleEndianAndZeroPastTheEnd) {
  util::Bytes b = {0x78, 0x56, 0x34, 0x12, 0xAA};
  EXPECT_EQ(extract::header_u32(b, 0), 0x12345678u);
  EXPECT_EQ(extract::header_u32(b, 2), 0x00AA1234u);
  EXPECT_EQ(extract::header_u32(b, ~0ull), 0u);
}

}  // namespace
