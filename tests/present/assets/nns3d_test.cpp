/*
 * Tests the nns3d reader. parse_file reads a container's header and block offset table into tagged
 * blocks. parse_dict reads name dictionaries, texture_from_param unpacks a texture parameter word,
 * and parse_tex0 reads a TEX0 block's header and dictionaries into offsets. Inputs are built by
 * hand with container() or by Nns3dBuilder, whose Tex0Layout records where it put each part, so
 * the reader's offsets are checked against it. Errors are compared by exact text, mostly "read
 * past end at" the offset of the first field that does not fit.
 */
#include "present/assets/nns3d.h"

#include <gtest/gtest.h>

#include "support/cartridge.h"
#include "support/nitro_files.h"

namespace {

using support::Nns3dBuilder;
using support::put_u16;
using support::put_u32;
using util::Bytes;

// A container of `count` blocks whose offset table at 16 holds `offsets`.
Bytes container(std::vector<std::uint32_t> offsets, std::size_t size) {
  // The tag goes at 0, the u16 16 at 12, the block count at 14 and the u32 offsets from 16; the
  // file keeps exactly size bytes whatever the table writes did.
  Bytes b(size, 0);
  std::copy_n("BTX0", 4, b.begin());
  put_u16(b, 12, 16);
  put_u16(b, 14, static_cast<std::uint16_t>(offsets.size()));
  for (std::size_t i = 0; i < offsets.size(); ++i) put_u32(b, 16 + 4 * i, offsets[i]);
  b.resize(size);
  return b;
}

Nns3dBuilder sample() {
  // The three textures use formats 3, 5 and 7; only the format 5 one carries index data, and sky
  // is marked transparent.
  Nns3dBuilder b;
  b.textures = {{.name = "face", .format = 3, .width_log = 1, .height_log = 0, .texels = support::pattern(64, 1)},
                {.name = "eyes", .format = 5, .width_log = 0, .height_log = 1, .texels = support::pattern(32, 2),
                 .indices = support::pattern(16, 3)},
                {.name = "sky", .format = 7, .transparent = true, .extra_bits = 0xC00F0000, .texels = support::pattern(128, 4)}};
  b.palettes = {{"face_pl", support::pattern(32, 5)}, {"sky_pl", support::pattern(8, 6)}};
  return b;
}

TEST(Nns3dReader, ContainerErrorsAndBlocks) {
  // With the block at 40, a 43-byte file cannot hold the 4-byte tag ending at 44; in 46 bytes the
  // tag fits, but the size field at 44 = 0x2c needs 48.
  Bytes tag_at_end = container({40}, 43);  // the block's tag would end past the file
  Bytes size_at_end = container({40}, 46);
  std::copy_n("TEX0", 4, size_at_end.begin() + 40);
  struct Case {
    const char* name;
    Bytes file;
    std::string error;
  };
  // 13 bytes cannot hold the u16 at 12 (0xc), 15 bytes cannot hold the count at 14 (0xe), and a
  // 20-byte file cuts the second table offset at 20 (0x14).
  const Case cases[] = {
      {"3 bytes", Bytes(3, 0), "short file"},
      {"13 bytes", Bytes(13, 0), "read past end at 0xc"},
      {"15 bytes", Bytes(15, 0), "read past end at 0xe"},
      {"table past the end", container({0, 40}, 20), "read past end at 0x14"},
      {"block tag past the end", tag_at_end, "block past end"},
      {"block size past the end", size_at_end, "read past end at 0x2c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = nns3d::parse_file(c.file);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), c.error);
  }

  auto none = nns3d::parse_file(container({}, 16));
  ASSERT_TRUE(none) << none.error();
  // The tag comes back with its four bytes reversed: BTX0 reads as "0XTB".
  EXPECT_EQ(none->file_tag, "0XTB");
  EXPECT_TRUE(none->blocks.empty());

  // Two blocks tagged TEX0: the later one is recorded, with its size as it stands.
  Bytes two = container({24, 32}, 40);
  std::copy_n("TEX0", 4, two.begin() + 24);
  put_u32(two, 28, 8);
  std::copy_n("TEX0", 4, two.begin() + 32);
  put_u32(two, 36, 0xFFFFFFF0);
  auto parsed = nns3d::parse_file(two);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->blocks.size(), 1u);
  // The size 0xFFFFFFF0 is kept as read even though the file has only 40 bytes.
  EXPECT_EQ(parsed->blocks.at("TEX0"), (nns3d::Block{32, 0xFFFFFFF0}));
}

TEST(Nns3dReader, Dictionaries) {
  // The last argument gives the entry data size: the one-byte data {5} comes back padded to four
  // bytes.
  const Bytes dict = support::nitro_dictionary(
      {{"short", Bytes{1, 2, 3, 4}}, {"sixteen_chars_ab", Bytes{5}}, {std::string("caf\xE9"), Bytes{}}}, 4);
  auto entries = nns3d::parse_dict(dict, 0);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "short");
  EXPECT_EQ((*entries)[0].data, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ((*entries)[1].name, "sixteen_chars_ab");  // no zero byte: all 16
  EXPECT_EQ((*entries)[1].data, (Bytes{5, 0, 0, 0}));
  EXPECT_EQ((*entries)[2].name, "caf\xC3\xA9");  // byte 0xE9 is U+00E9

  // A dictionary somewhere inside a file is read from its offset.
  Bytes placed(100 + dict.size(), 0xAA);
  std::copy(dict.begin(), dict.end(), placed.begin() + 100);
  auto again = nns3d::parse_dict(placed, 100);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[2].name, (*entries)[2].name);

  // Entry count 0: nothing, however short the entry section, once its four header fields are there.
  Bytes empty = support::nitro_dictionary({}, 8);
  // The entry section starts after 8 bytes and then 4 bytes per entry plus 4; with three entries
  // that is 8 + 16 = 24, which is where the offsets used below come from.
  const std::size_t section = 8 + 4;
  empty.resize(section + 4);
  auto none = nns3d::parse_dict(empty, 0);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  struct Case {
    const char* name;
    Bytes dict;
    std::string error;
  };
  Bytes data_cut = dict;  // entries of 0xFFF0 bytes: the first one runs past the end
  // The entry size field at 24 becomes 0xFFF0, so the first entry's data runs past the end.
  put_u16(data_cut, 8 + 16, 0xFFF0);
  Bytes name_cut = dict;
  // Dropping the final byte cuts the last name short.
  name_cut.resize(dict.size() - 1);
  Bytes names_far = dict;
  // The name table offset at 26 is pushed to 0xFFF0, past the file.
  put_u16(names_far, 8 + 16 + 2, 0xFFF0);
  const Case cases[] = {
      {"count cut", Bytes(1, 0), "read past end at 0x1"},
      {"section offset cut", Bytes(7, 0), "read past end at 0x6"},
      {"entry size cut", Bytes(dict.begin(), dict.begin() + 8 + 16 + 1), "read past end at 0x18"},
      {"name table offset cut", Bytes(dict.begin(), dict.begin() + 8 + 16 + 3), "read past end at 0x1a"},
      {"data past the end", data_cut, "dictionary data past end"},
      {"name past the end", name_cut, "dictionary name past end"},
      {"name table far away", names_far, "dictionary name past end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = nns3d::parse_dict(c.dict, 0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(Nns3dReader, TextureParamFields) {
  // Offset is the low 16 bits times 8 (0x10 gives 128), width is 8 shifted by the 3-bit field at
  // bit 20 (2 gives 32), height is 8 shifted by the field at bit 23 (3 gives 64), and format
  // starts at bit 26.
  const auto t = nns3d::texture_from_param("t", 0x10 | 2u << 20 | 3u << 23 | 7u << 26);
  EXPECT_EQ(t.offset, 128u);
  EXPECT_EQ(t.width, 32u);
  EXPECT_EQ(t.height, 64u);
  EXPECT_EQ(t.format, 7u);
  EXPECT_FALSE(t.transparent);
  // All ones gives 0xFFFF * 8, and 8 << 7 = 1024 on both axes; transparent lies outside the bits t
  // sets, so only this word turns it on.
  const auto u = nns3d::texture_from_param("u", 0xFFFFFFFF);
  EXPECT_EQ(u.offset, 0xFFFFu * 8);
  EXPECT_EQ(u.width, 1024u);
  EXPECT_EQ(u.height, 1024u);
  EXPECT_TRUE(u.transparent);
}

TEST(Nns3dReader, Tex0Block) {
  support::Tex0Layout layout;
  Nns3dBuilder b = sample();
  b.magic = "BMD0";
  b.other_blocks = {{"MDL0", Bytes(24, 9)}};
  const auto file = std::make_shared<const Bytes>(b.build(&layout));
  auto parsed = nns3d::parse_file(*file);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->file_tag, "0DMB");
  ASSERT_TRUE(parsed->blocks.contains("MDL0"));
  ASSERT_EQ(parsed->blocks.at("TEX0").offset, layout.block);

  auto block = nns3d::parse_tex0(file, layout.block);
  ASSERT_TRUE(block) << block.error();
  // The shared pointers compare equal, so the parsed block holds the very buffer it was given.
  EXPECT_EQ(block->bytes, file);
  EXPECT_EQ(block->texel_data, layout.texel_data);
  EXPECT_EQ(block->compressed_texel_data, layout.compressed_texel_data);
  EXPECT_EQ(block->compressed_index_data, layout.compressed_index_data);
  EXPECT_EQ(block->palette_data, layout.palette_data);
  ASSERT_EQ(block->textures.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& t = block->textures[i];
    EXPECT_EQ(t.name, b.textures[i].name);
    EXPECT_EQ(t.param, layout.params[i]);
    // The texel bytes the builder placed are where the reader's offsets point.
    const std::uint64_t region = t.format == 5 ? block->compressed_texel_data : block->texel_data;
    EXPECT_EQ(Bytes(file->begin() + static_cast<std::ptrdiff_t>(region + t.offset),
                    file->begin() + static_cast<std::ptrdiff_t>(region + t.offset + b.textures[i].texels.size())),
              b.textures[i].texels);
  }
  EXPECT_EQ(block->textures[2].format, 7u);
  EXPECT_TRUE(block->textures[2].transparent);
  ASSERT_EQ(block->palettes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(block->palettes[i].name, b.palettes[i].name);
    EXPECT_EQ(block->palettes[i].offset, layout.palette_offsets[i]);
  }
}

TEST(Nns3dReader, Tex0Errors) {
  support::Tex0Layout layout;
  const Bytes good = sample().build(&layout);
  auto parse = [](Bytes bytes, std::uint64_t at) {
    return nns3d::parse_tex0(std::make_shared<const Bytes>(std::move(bytes)), at);
  };
  Bytes far_dict = good;  // the texture dictionary offset points past the file
  put_u16(far_dict, layout.block + 0x0E, 0xFFFF);
  Bytes bad_palettes = good;  // palette entries cut off
  put_u16(bad_palettes, layout.palette_dict + 8 + 4 * 3 + 2, 0xFFF0);
  Nns3dBuilder short_texture_entries = sample();
  short_texture_entries.texture_entry_size = 3;
  Nns3dBuilder short_palette_entries = sample();
  short_palette_entries.palette_entry_size = 1;

  struct Case {
    const char* name;
    Bytes file;
    std::uint64_t at;
    std::string error;
  };
  const Case cases[] = {
      {"header past the end", good, good.size() - 0x0F, "read past end at " + util::hex(good.size() - 0x0F + 0x0E)},
      {"last header field cut", Bytes(good.begin(), good.begin() + layout.block + 0x3A), layout.block,
       "read past end at " + util::hex(layout.block + 0x38)},
      {"texture dictionary far away", far_dict, layout.block, "read past end at " + util::hex(layout.block + 0xFFFF + 1)},
      {"palette names far away", bad_palettes, layout.block, "dictionary name past end"},
      {"texture entries of 3 bytes", short_texture_entries.build(), layout.block, "dictionary entry too short"},
      {"palette entries of 1 byte", short_palette_entries.build(), layout.block, "dictionary entry too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse(c.file, c.at);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }

  // Data offsets past the end are not the reader's business: the block parses.
  Bytes far_data = good;
  // The texel data offset counts from the block and is kept as a 64-bit sum, so block + 0xFFFFFFFF
  // comes through without wrapping.
  put_u32(far_data, layout.block + 0x14, 0xFFFFFFFF);
  auto far = parse(far_data, layout.block);
  ASSERT_TRUE(far) << far.error();
  EXPECT_EQ(far->texel_data, layout.block + std::uint64_t{0xFFFFFFFF});
}

}  // namespace
