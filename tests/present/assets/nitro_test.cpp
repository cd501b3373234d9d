#include "present/assets/nitro.h"

#include <gtest/gtest.h>

#include "support/cartridge.h"
#include "support/nitro_files.h"

namespace {

using support::CharBlock;
using support::Nitro2dBuilder;
using support::ScrnBlock;
using util::Bytes;

// A character file whose CHAR block comes after `before`.
Bytes char_file_after(std::vector<support::NitroBlock> before, const CharBlock& chr) {
  Nitro2dBuilder b;
  b.blocks = std::move(before);
  b.blocks.push_back({"CHAR", chr.data()});
  return b.build();
}

TEST(NitroReader, EveryErrorText) {
  const Bytes chr = CharBlock{.tiles = support::pattern(64, 1)}.data();
  const Bytes header_only = Nitro2dBuilder{}.build();  // 16 bytes, no blocks
  Nitro2dBuilder one_block;
  one_block.count_field = 1;
  Bytes block_cut_short = one_block.build();
  block_cut_short.resize(16 + 7);  // a block header of 7 bytes: its size field would end past the file
  Bytes char_fields_cut = char_file_after({}, CharBlock{});
  char_fields_cut.resize(16 + 8 + 10);  // the CHAR block's fields end after the width

  Nitro2dBuilder zero_size;  // the wanted block comes first and is fine; the next is broken
  zero_size.blocks = {{"CHAR", chr}, {"SCRN", ScrnBlock{}.data()}, {"JUNK", {}, true, 0}};
  Nitro2dBuilder size_seven;
  size_seven.blocks = {{"CHAR", chr}, {"JUNK", Bytes(8, 0), true, 7}};
  Nitro2dBuilder file_order;  // tags as text in file order are not the game's: recorded as "RAHC"
  file_order.blocks = {{"CHAR", chr, false}, {"SCRN", ScrnBlock{}.data(), false}};
  Nitro2dBuilder too_many;  // the count promises a block the file does not have
  too_many.blocks = {{"CHAR", chr}};
  too_many.count_field = 2;
  const Bytes too_many_bytes = too_many.build();

  struct Case {
    const char* name;
    Bytes file;
    std::string ncgr_error, nscr_error;
  };
  const Case cases[] = {
      {"15 bytes", Bytes(15, 0), "too short", "too short"},
      {"no blocks", header_only, "missing block CHAR", "missing block SCRN"},
      {"block header cut", block_cut_short, "read past end at 0x14", "read past end at 0x14"},
      {"block size 0 after the wanted one", zero_size.build(), "bad block size", "bad block size"},
      {"block size 7", size_seven.build(), "bad block size", "bad block size"},
      {"tags in file order", file_order.build(), "missing block CHAR", "missing block SCRN"},
      {"count past the blocks", too_many_bytes, "read past end at " + util::hex(too_many_bytes.size() + 4),
       "read past end at " + util::hex(too_many_bytes.size() + 4)},
      {"CHAR fields cut after the width", char_fields_cut, "read past end at 0x20", "missing block SCRN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ncgr = nitro::parse_ncgr(c.file);
    ASSERT_FALSE(ncgr);
    EXPECT_EQ(ncgr.error(), c.ncgr_error);
    auto nscr = nitro::parse_nscr(c.file);
    ASSERT_FALSE(nscr);
    EXPECT_EQ(nscr.error(), c.nscr_error);
  }
  // Every field of both blocks, each one cut off in turn.
  const Bytes full_char = char_file_after({}, CharBlock{});
  for (std::uint64_t field : {0, 2, 4, 8, 12, 16, 20}) {
    const std::uint64_t at = 16 + 8 + field;
    Bytes cut(full_char.begin(), full_char.begin() + static_cast<std::ptrdiff_t>(at + (field == 12 ? 0 : 1)));
    EXPECT_EQ(nitro::parse_ncgr(cut).error(), "read past end at " + util::hex(at));
  }
  const Bytes full_scrn = support::nscr_file(ScrnBlock{});
  for (std::uint64_t field : {0, 2, 4, 6, 8}) {
    const std::uint64_t at = 16 + 8 + field;
    Bytes cut(full_scrn.begin(), full_scrn.begin() + static_cast<std::ptrdiff_t>(at + 1));
    EXPECT_EQ(nitro::parse_nscr(cut).error(), "read past end at " + util::hex(at));
  }
}

TEST(NitroReader, ContainerTagsAndBlocks) {
  Nitro2dBuilder b;
  b.file_tag = "NCGR";
  b.header_size = 20;  // the first block starts where the header says
  b.blocks = {{"CHAR", Bytes(12, 1)}, {"CPOS", Bytes(4, 2)}, {"CHAR", Bytes(40, 3)}};
  const Bytes file = b.build();
  auto parsed = nitro::parse_container(file);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->file_tag, "NCGR");
  ASSERT_EQ(parsed->blocks.size(), 2u);
  // The later CHAR block replaces the earlier one.
  EXPECT_EQ(parsed->blocks.at("CHAR"), (nitro::Block{20 + 20 + 12 + 8, 40}));
  EXPECT_EQ(parsed->blocks.at("CPOS"), (nitro::Block{20 + 20 + 8, 4}));
  EXPECT_EQ(*nitro::find_block(*parsed, "CPOS"), 48u);
  EXPECT_EQ(nitro::find_block(*parsed, "SCRN").error(), "missing block SCRN");

  // A tag byte above 0x7F is one character of that code point.
  Nitro2dBuilder latin;
  latin.blocks = {{"AB\xE9Z", Bytes(4, 0)}};
  auto with_latin = nitro::parse_container(latin.build());
  ASSERT_TRUE(with_latin);
  EXPECT_TRUE(with_latin->blocks.contains("AB\xC3\xA9Z"));
}

TEST(NitroReader, CharacterFiles) {
  struct Case {
    const char* name;
    Bytes file;
    Bytes tiles;
    std::uint32_t bits, height, width, mapping;
    bool linear;
  };
  const Bytes tiles = support::pattern(96, 7);
  CharBlock four{.height = 3, .width = 2, .depth = 3, .mapping = 0x20, .linear = 1, .tiles = tiles};
  CharBlock eight{.height = 1, .width = 9, .depth = 4, .mapping = 7, .linear = 2, .tiles = tiles};
  CharBlock past_end = four;  // the size runs past the file: the tiles up to its end
  past_end.tile_size = 1000;
  CharBlock offset_past_end = four;  // the tiles start past the file: none
  offset_past_end.tile_offset = 5000;
  CharBlock later_offset = four;  // the tile offset is taken from the block's data
  later_offset.tile_offset = 24 + 32;
  later_offset.tile_size = 16;
  Nitro2dBuilder other_tag;  // any file with a CHAR block is read like a character file
  other_tag.file_tag = "XXXX";
  other_tag.blocks = {{"CHAR", four.data()}};
  const Bytes small_tiles = support::pattern(8, 1);
  const Bytes two_chars = char_file_after({{"CHAR", CharBlock{.tiles = small_tiles}.data()}}, eight);

  const Case cases[] = {
      {"4 bits", support::ncgr_file(four), tiles, 4, 3, 2, 0x20, true},
      {"8 bits, linear byte 2", support::ncgr_file(eight), tiles, 8, 1, 9, 7, false},
      {"size past the end", char_file_after({}, past_end), tiles, 4, 3, 2, 0x20, true},
      {"offset past the end", char_file_after({}, offset_past_end), {}, 4, 3, 2, 0x20, true},
      {"offset into the tiles", char_file_after({}, later_offset), Bytes(tiles.begin() + 32, tiles.begin() + 48), 4,
       3, 2, 0x20, true},
      {"another file tag", other_tag.build(), tiles, 4, 3, 2, 0x20, true},
      {"two CHAR blocks", two_chars, tiles, 8, 1, 9, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto chr = nitro::parse_ncgr(c.file);
    ASSERT_TRUE(chr) << chr.error();
    EXPECT_EQ(chr->tiles, c.tiles);
    EXPECT_EQ(chr->bits_per_pixel, c.bits);
    EXPECT_EQ(chr->height, c.height);
    EXPECT_EQ(chr->width, c.width);
    EXPECT_EQ(chr->mapping, c.mapping);
    EXPECT_EQ(chr->linear, c.linear);
  }
}

TEST(NitroReader, ScreenFiles) {
  const Bytes map = support::pattern(2048, 3);
  ScrnBlock s{.width = 512, .height = 256, .format0 = 1, .format1 = 2, .map = map};
  auto screen = nitro::parse_nscr(support::nscr_file(s));
  ASSERT_TRUE(screen) << screen.error();
  EXPECT_EQ(screen->map, map);
  EXPECT_EQ(screen->width, 512u);
  EXPECT_EQ(screen->height, 256u);
  EXPECT_EQ(screen->format0, 1u);
  EXPECT_EQ(screen->format1, 2u);

  // A map size past the end of the file gives the map up to the end; a shorter one cuts it.
  for (auto [size, expected] : {std::pair{std::uint32_t{0xFFFFFFFF}, map.size()}, {100u, std::size_t{100}}}) {
    s.map_size = size;
    auto cut = nitro::parse_nscr(support::nscr_file(s));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->map, Bytes(map.begin(), map.begin() + static_cast<std::ptrdiff_t>(expected)));
  }
}

}  // namespace
