/*
 * Tests the extract code-image functions on cartridges built by support::CartBuilder. read_arm9
 * returns the static image, unpacked when its module parameters name a compressed end.
 * write_autoloads splits autoload blocks out of that image. write_code_image writes static.bin,
 * the itcm and dtcm blocks, ovNN overlays and memory_map.json. The damage tests patch single words
 * with put_u32 in the image, its parameters, the file table or the overlay table, and compare the
 * error text. full_rom builds the large shared cartridge once and reuses it.
 */
#include "extract/code.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/cartridge.h"
#include "support/lz.h"
#include "support/test_folder.h"

namespace {

const support::FullCartridge& code_cart() { return support::shared_full_cartridge(); }

using extract::ExtractError;
using support::CartBuilder;
using support::put_u32;
using util::Bytes;

// Turns a result into "ok" or its error text, and expects every failure to be of kind Damaged.
std::string damage_of(const extract::ExtractResult<Bytes>& r) {
  if (r) return "ok";
  EXPECT_EQ(r.error().kind, ExtractError::Kind::Damaged);
  return r.error().text;
}

// The full cartridge is large (a static image past 1 MiB); build it once.
const Bytes& full_rom() {
  // The static local is built on first use and shared by every test in the file.
  static const Bytes rom = code_cart().cart.build();
  return rom;
}

TEST(ReadArm9, UnpacksTheStaticImageUpToItsCompressedEnd) {
  auto image = extract::read_arm9(full_rom());
  ASSERT_TRUE(image) << image.error().text;
  EXPECT_EQ(*image, code_cart().code.plain);  // the trailer after the packed region is left out
}

TEST(ReadArm9, ImagesThatAreNotPacked) {
  // No module parameters at all, and parameters whose compressed-end word is 0.
  CartBuilder none;
  // With no module parameters the image comes back byte for byte as stored.
  none.arm9 = support::pattern(0x3000, 5);
  auto a = extract::read_arm9(none.build());
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, none.arm9);

  support::CodeImageDef def;
  def.size = 0x4000;
  def.packed = false;
  CartBuilder flat;
  flat.arm9 = support::build_code_image(def).stored;
  auto b = extract::read_arm9(flat.build());
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, flat.arm9);
}

TEST(ReadArm9, DamagedImages) {
  support::CodeImageDef def;
  def.size = 0x8000;
  auto code = support::build_code_image(def);
  auto with_end = [&](std::uint32_t end) {
    CartBuilder c;
    c.arm9 = code.stored;
    // The word at params_at + 0x14 holds the compressed end that read_arm9 uses.
    put_u32(c.arm9, def.params_at + 0x14, end);
    return extract::read_arm9(c.build());
  };
  EXPECT_EQ(damage_of(with_end(def.load)), "BLZ stream");         // region end 0
  EXPECT_EQ(damage_of(with_end(def.load - 0x100)), "BLZ stream");  // below the load address
  // An end far above the image also fails; only the true value below decodes.
  EXPECT_EQ(damage_of(with_end(def.load + 0x7FFFFFF)), "BLZ stream");
  EXPECT_EQ(damage_of(with_end(code.compressed_end)), "ok");

  CartBuilder early;  // the magic 4 bytes in: no room for the compressed-end word before it
  early.arm9 = support::pattern(64, 6);
  // The magic sits at byte 4, so the parameter words in front of it would start before the image.
  put_u32(early.arm9, 4, extract::kModuleParamsMagic);
  EXPECT_EQ(damage_of(extract::read_arm9(early.build())), "BLZ stream");

  CartBuilder outside;
  outside.arm9 = support::pattern(64, 7);
  Bytes rom = outside.build();
  // Setting the header word at 0x2C to the ROM's own length places the ARM9 image past the end.
  put_u32(rom, 0x2C, static_cast<std::uint32_t>(rom.size()));
  EXPECT_EQ(damage_of(extract::read_arm9(rom)), "ARM9 outside the image");
}

TEST(Autoloads, BlocksInTableOrderWithTheirNames) {
  auto blocks = extract::write_autoloads(full_rom(), code_cart().code.plain);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 3u);
  // The middle block's name is only required to be neither itcm nor dtcm.
  const std::pair<const char*, std::uint32_t> want[] = {{"itcm", 0x01FF8000}, {"other", 0x02380000}, {"dtcm", 0x027E0000}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*blocks)[i].address, want[i].second);
    if (i != 1) {
      EXPECT_EQ((*blocks)[i].name, want[i].first);
    }
  }
  EXPECT_NE((*blocks)[1].name, "itcm");
  EXPECT_NE((*blocks)[1].name, "dtcm");
  // The middle block's size moves the last block's bytes along.
  EXPECT_EQ((*blocks)[0].bytes, support::pattern(0x400, 11));
  EXPECT_EQ((*blocks)[2].bytes, support::pattern(0x200, 13));
  // The last block keeps its bss size of 0x100 alongside its bytes.
  EXPECT_EQ((*blocks)[2].bss, 0x100u);
}

TEST(Autoloads, EmptyAndDamagedTables) {
  support::CodeImageDef def;
  def.size = 0x4000;
  def.packed = false;
  def.autoloads = {{0x01FF8000, support::pattern(0x40, 1), 0}};
  auto code = support::build_code_image(def);
  CartBuilder c;
  c.arm9 = code.plain;
  Bytes rom = c.build();
  // Each edit works on a copy of the plain image while rom stays the same. The result is the block
  // count or the error text.
  auto run = [&](auto edit) {
    Bytes image = code.plain;
    edit(image);
    auto r = extract::write_autoloads(rom, image);
    return r ? std::to_string(r->size()) : r.error().text;
  };
  const auto p = def.params_at;
  EXPECT_EQ(run([](Bytes&) {}), "1");
  // Setting the word at p + 4 equal to the word at p leaves an empty table, so no blocks.
  EXPECT_EQ(run([&](Bytes& i) { put_u32(i, p + 4, support::get_u32(i, p)); }), "0");  // start = end
  EXPECT_EQ(run([&](Bytes& i) { put_u32(i, p + 0x1C, 0); }), "0");                    // no parameters
  // Each edit moves one parameter word past the image end or below its load address.
  EXPECT_EQ(run([&](Bytes& i) { put_u32(i, p + 4, def.load + def.size + 12); }), "autoloads outside the image");
  EXPECT_EQ(run([&](Bytes& i) { put_u32(i, p + 8, def.load + def.size - 0x20); }), "autoloads outside the image");
  EXPECT_EQ(run([&](Bytes& i) { put_u32(i, p + 8, def.load - 4); }), "autoloads outside the image");
  Bytes early(0x40, 0);
  // The magic at 0x10 leaves no room for the parameter block in front of it.
  put_u32(early, 0x10, extract::kModuleParamsMagic);
  auto r = extract::write_autoloads(rom, early);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "autoloads outside the image");
}

std::vector<std::string> listing(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CodeImage, WritesStaticAutoloadsOverlaysAndMap) {
  support::TestFolder tmp;
  auto image = extract::write_code_image(full_rom(), tmp.path());
  ASSERT_TRUE(image) << image.error().text;
  // Only itcm and dtcm blocks get files; the middle autoload block gets no file.
  EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"dtcm.bin", "itcm.bin", "memory_map.json", "ov00.bin",
                                                           "ov01.bin", "ov07.bin", "ov123.bin", "static.bin"}));
  EXPECT_EQ(util::read_file(tmp / "static.bin"), code_cart().code.plain);
  const char* names[] = {"ov00.bin", "ov01.bin", "ov07.bin", "ov123.bin"};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(util::read_file(tmp / names[i]), code_cart().overlay_plain[i]) << names[i];

  auto text = util::read_file(tmp / "memory_map.json");
  auto map = nlohmann::json::parse(text->begin(), text->end());
  EXPECT_EQ(map["static"], (nlohmann::json{{"base", 0x02000000}, {"size", code_cart().code.plain.size()},
                                           {"sha1", extract::sha1_hex(code_cart().code.plain)}}));
  EXPECT_EQ(map["itcm"]["base"], 0x01FF8000);
  EXPECT_EQ(map["itcm"]["bss"], 0x20);
  EXPECT_EQ(map["dtcm"]["size"], 0x200);
  EXPECT_EQ(map["ov00"]["sinit"], (nlohmann::json{0x02202F00, 0x02202F08}));
  EXPECT_EQ(map["ov00"]["bss"], 0x40);
  EXPECT_EQ(map["ov01"]["size"], 0x200);  // the bytes written, not the table's RAM size
  EXPECT_EQ(map["ov123"]["base"], 0x02220000);
  // There are seven keys: static, itcm, dtcm and the four overlays.
  EXPECT_EQ(map.size(), 7u);
}

TEST(CodeImage, ExactMemoryMapText) {
  CartBuilder c;
  c.arm9 = support::bytes_of("ARM9");
  Bytes ov = support::bytes_of("overlay");
  c.overlays.push_back({.id = 7, .ram_address = 0x02100000, .bss_size = 8, .sinit_start = 1, .sinit_end = 2, .file = ov});
  support::TestFolder tmp;
  ASSERT_TRUE(extract::write_code_image(c.build(), tmp.path()));
  auto text = util::read_file(tmp / "memory_map.json");
  // Keys appear in sorted order with a two-space indent and no trailing newline. 0x02100000 prints
  // as 34603008 and 0x02000000 as 33554432. Overlay id 7 becomes "ov07", and static carries no bss
  // or sinit.
  std::string want = "{\n"
                     "  \"ov07\": {\n"
                     "    \"base\": 34603008,\n"
                     "    \"bss\": 8,\n"
                     "    \"sha1\": \"" + extract::sha1_hex(ov) + "\",\n"
                     "    \"sinit\": [\n"
                     "      1,\n"
                     "      2\n"
                     "    ],\n"
                     "    \"size\": 7\n"
                     "  },\n"
                     "  \"static\": {\n"
                     "    \"base\": 33554432,\n"
                     "    \"sha1\": \"" + extract::sha1_hex(support::bytes_of("ARM9")) + "\",\n"
                     "    \"size\": 4\n"
                     "  }\n"
                     "}";
  EXPECT_EQ(std::string(text->begin(), text->end()), want);
}

TEST(CodeImage, OverlayTableEdges) {
  CartBuilder c;
  c.arm9 = support::bytes_of("ARM9");
  for (std::uint32_t id : {0u, 1u, 2u}) c.overlays.push_back({.id = id, .ram_address = 0x02100000, .file = support::pattern(16, id)});
  Bytes rom = c.build();
  struct Case {
    std::uint32_t table_size;
    std::size_t overlays;
  } cases[] = {{70, 2}, {31, 0}, {96, 3}};
  for (auto [size, count] : cases) {
    Bytes r = rom;
    // The word at 0x54 holds the overlay table's size in bytes.
    put_u32(r, 0x54, size);
    support::TestFolder tmp;
    ASSERT_TRUE(extract::write_code_image(r, tmp.path()));
    auto text = util::read_file(tmp / "memory_map.json");
    // The map holds one entry per overlay plus static.
    EXPECT_EQ(nlohmann::json::parse(text->begin(), text->end()).size(), count + 1) << size;
  }
}

TEST(CodeImage, DamagedOverlays) {
  CartBuilder c;
  c.arm9 = support::bytes_of("ARM9");
  c.overlays.push_back({.id = 42, .ram_address = 0x02100000, .file = support::pattern(64, 1)});
  support::CartLayout layout;
  Bytes rom = c.build(&layout);
  auto run = [&](auto edit) {
    Bytes r = rom;
    edit(r);
    support::TestFolder tmp;
    auto out = extract::write_code_image(r, tmp.path());
    return out ? std::string("ok") : out.error().text;
  };
  const std::uint32_t fat = layout.fat_offset, ovt = layout.ovt_offset;
  // The file's end word is set past the ROM's end.
  EXPECT_EQ(run([&](Bytes& r) { put_u32(r, fat + 4, static_cast<std::uint32_t>(r.size() + 1)); }), "overlay 42 outside the image");
  // The end word is set one below the start word, so the range runs backwards.
  EXPECT_EQ(run([&](Bytes& r) { put_u32(r, fat + 4, support::get_u32(r, fat) - 1); }), "overlay 42 outside the image");
  EXPECT_EQ(run([&](Bytes& r) { put_u32(r, ovt + 24, 0x7FFFFFFF); }), "overlay 42 outside the image");  // file id
  EXPECT_EQ(run([&](Bytes& r) { put_u32(r, ovt + 28, 0x01000000); }), "BLZ stream");  // not packed at all
  // Moving the word at 0x50 to 16 bytes before the end leaves too little room for the table's
  // 32-byte entry.
  EXPECT_EQ(run([&](Bytes& r) { put_u32(r, 0x50, static_cast<std::uint32_t>(r.size() - 16)); }),
            "overlay table outside the image");
}

}  // namespace
