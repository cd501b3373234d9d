/*
 * Tests read_file_tables, which walks a ROM's name table and allocation table into a depth-first
 * list of entries (path, start, end, id) or fails with a Damaged error whose text gives the
 * reason. RawCart sets the four header words that point at hand-made tables, while name_table,
 * file, folder and cat assemble the name-table bytes. damage_of reduces each outcome to "ok" or
 * that reason text. One test instead uses a CartBuilder cartridge and checks every range and id
 * against the layout the builder reports.
 */
#include "extract/tables.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/cartridge.h"

namespace {

using extract::ExtractError;
using support::put_u16;
using support::put_u32;

// A ROM with a hand-made name table at 0x4000 and an allocation table at 0x1000 (inside the
// header area, so that the name table can end the ROM).
struct RawCart {
  // fnt is copied to 0x4000; each fat pair is a (start, end) byte range, written as the entry for
  // file id i at 0x1000 + i * 8.
  util::Bytes fnt;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> fat;
  std::size_t size = 0x6000;

  util::Bytes build() const {
    util::Bytes rom(size, 0);
    std::memcpy(rom.data() + 0x0C, "KXTJ", 4);
    // Header words: 0x40 and 0x44 give the name table's offset and size, 0x48 and 0x4C the
    // allocation table's offset and size, at 8 bytes per entry.
    put_u32(rom, 0x40, 0x4000);
    put_u32(rom, 0x44, static_cast<std::uint32_t>(fnt.size()));
    put_u32(rom, 0x48, 0x1000);
    put_u32(rom, 0x4C, static_cast<std::uint32_t>(fat.size() * 8));
    // Name-table bytes that would land at or past `size` are dropped, so a test can shrink `size`
    // to cut the table short.
    for (std::size_t i = 0; i < fnt.size() && 0x4000 + i < rom.size(); ++i) rom[0x4000 + i] = fnt[i];
    for (std::size_t i = 0; i < fat.size(); ++i) {
      put_u32(rom, 0x1000 + i * 8, fat[i].first);
      put_u32(rom, 0x1000 + i * 8 + 4, fat[i].second);
    }
    rom.resize(size);
    return rom;
  }
};

// Folder records (offset, first id) followed by the entry lists given as raw bytes.
util::Bytes name_table(const std::vector<std::pair<std::uint16_t, util::Bytes>>& folders) {
  // Each folder record's offset word is the table length when its list is appended, which is where
  // that list starts: with two folders, the first list starts at 16.
  util::Bytes fnt(folders.size() * 8, 0);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    put_u32(fnt, i * 8, static_cast<std::uint32_t>(fnt.size()));
    put_u16(fnt, i * 8 + 4, folders[i].first);
    fnt.insert(fnt.end(), folders[i].second.begin(), folders[i].second.end());
  }
  return fnt;
}

// A file entry is a length byte followed by the name bytes.
util::Bytes file(std::string_view name) {
  util::Bytes b{static_cast<std::uint8_t>(name.size())};
  b.insert(b.end(), name.begin(), name.end());
  return b;
}
// A folder entry sets bit 7 of the length byte and ends with its 16-bit folder id, low byte first;
// ids are 0xF000 plus the folder record's index, so 0xF000 is the root.
util::Bytes folder(std::string_view name, std::uint16_t id) {
  util::Bytes b{static_cast<std::uint8_t>(0x80 | name.size())};
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(static_cast<std::uint8_t>(id));
  b.push_back(static_cast<std::uint8_t>(id >> 8));
  return b;
}
util::Bytes cat(std::initializer_list<util::Bytes> parts) {
  util::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Every failure here must be of kind Damaged; only its text is compared.
std::string damage_of(const util::Bytes& rom) {
  auto r = extract::read_file_tables(rom);
  if (r) return "ok";
  EXPECT_EQ(r.error().kind, ExtractError::Kind::Damaged);
  return r.error().text;
}

TEST(FileTables, BuiltCartridgeListsEveryFileDepthFirst) {
  support::CartBuilder b;
  b.overlays.push_back({.id = 0, .ram_address = 0x02100000, .file = support::pattern(64, 1)});
  b.add("a.bin", support::pattern(10, 2))
      .add("data/x.dat", support::pattern(300, 3))
      .add("data/deep/y.dat", {})
      .add("data/z.dat", support::pattern(5, 4))
      .add("b.bin", support::pattern(7, 5));
  support::CartLayout layout;
  auto rom = b.build(&layout);
  auto files = extract::read_file_tables(rom);
  ASSERT_TRUE(files) << files.error().text;
  std::vector<std::string> paths;
  for (const auto& f : *files) {
    paths.push_back(f.path);
    EXPECT_EQ(f.start, layout.files[f.path].first) << f.path;
    EXPECT_EQ(f.end, layout.files[f.path].second) << f.path;
    EXPECT_EQ(f.id, layout.ids[f.path]) << f.path;
  }
  // Folder contents appear where the folder's entry sits, so data/deep/y.dat comes before
  // data/z.dat.
  EXPECT_EQ(paths, (std::vector<std::string>{"a.bin", "data/x.dat", "data/deep/y.dat", "data/z.dat", "b.bin"}));
}

TEST(FileTables, EmptyRootAndRanges) {
  RawCart c;
  // The single zero byte ends the root's entry list, giving an empty list.
  c.fnt = name_table({{0, {0}}});
  auto files = extract::read_file_tables(c.build());
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());

  // The first id is 3, so "e" and "f" take allocation slots 3 and 4 and slots 0 to 2 are never
  // read; an empty range and a range ending exactly at the ROM size 0x6000 are both accepted.
  c.fnt = name_table({{3, cat({file("e"), file("f"), {0}})}});
  c.fat = {{0, 0}, {0, 0}, {0, 0}, {0x5800, 0x5800}, {0x5800, 0x6000}};
  files = extract::read_file_tables(c.build());
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0], (extract::FileEntry{"e", 0x5800, 0x5800, 3}));
  EXPECT_EQ((*files)[1], (extract::FileEntry{"f", 0x5800, 0x6000, 4}));
}

TEST(FileTables, NameBytesAreLatin1) {
  RawCart c;
  // The byte 0x82 is taken as the Latin-1 code point U+0082 and comes out as UTF-8 C2 82.
  c.fnt = name_table({{0, cat({file("a\x82"), {0}})}});
  c.fat = {{0x5800, 0x5810}};
  auto files = extract::read_file_tables(c.build());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->at(0).path, "a\xC2\x82");
}

TEST(FileTables, DamagedReasons) {
  struct Case {
    const char* what;
    RawCart cart;
    const char* reason;
  };
  // Folder i holds one subfolder with id 0xF001 + i, giving a chain of `depth` folders below the
  // root; 33 is rejected as a loop and 32 is accepted.
  auto nested = [](int depth) {
    std::vector<std::pair<std::uint16_t, util::Bytes>> folders;
    for (int i = 0; i < depth; ++i) folders.push_back({0, cat({folder("d", static_cast<std::uint16_t>(0xF001 + i)), {0}})});
    folders.push_back({0, {0}});
    return name_table(folders);
  };
  std::vector<Case> cases;
  {
    RawCart c;
    c.fnt = nested(33);
    cases.push_back({"33 deep", c, "directory loop"});
  }
  {
    RawCart c;
    c.fnt = name_table({{0, cat({folder("a", 0xF001), {0}})}, {0, cat({folder("b", 0xF000), {0}})}});
    cases.push_back({"loop back to the root", c, "directory loop"});
  }
  {
    RawCart c;
    // Two root entries that name the same folder 2 count as a loop, just as a folder naming the
    // root does.
    c.fnt = name_table({{0, cat({folder("a", 0xF002), folder("b", 0xF002), {0}})}, {0, {0}}, {0, {0}}});
    cases.push_back({"shared subfolder", c, "directory loop"});
  }
  {
    RawCart c;
    c.fnt = name_table({{0, cat({file("a"), {0}})}});
    // The end 0x6001 is one byte past the ROM size 0x6000.
    c.fat = {{0x5800, 0x6001}};
    cases.push_back({"one past the end", c, "a outside the image"});
  }
  {
    RawCart c;
    c.fnt = name_table({{0, cat({folder("sub", 0xF001), {0}})}, {0, cat({file("x"), {0}})}});
    c.fat = {{0x5900, 0x5800}};
    cases.push_back({"end below start", c, "sub/x outside the image"});
  }
  {
    RawCart c;
    // No zero byte ends this list, so the reader must look for one more length byte past the last
    // entry.
    c.fnt = name_table({{0, cat({file("a")})}});
    c.fat = {{0x4000, 0x4004}};
    c.size = 0x4000 + c.fnt.size();  // last entry ends exactly at the end of the ROM
    cases.push_back({"ends at the end", c, "name table cut short"});
  }
  {
    RawCart c;
    c.fnt = name_table({{0, cat({file("abc")})}});
    c.size = 0x4000 + c.fnt.size() - 1;  // name runs past the end
    cases.push_back({"name past the end", c, "name table cut short"});
  }
  {
    RawCart c;
    c.fnt = name_table({{0, cat({folder("", 0xF001), {0}})}, {0, {0}}});
    cases.push_back({"empty folder name", c, "bad file name in /"});
  }
  // Each of these names is rejected, and the reason names the folder's path "/d/".
  for (const char* bad : {"..", ".", "a/b"}) {
    RawCart c;
    c.fnt = name_table({{0, cat({folder("d", 0xF001), {0}})}, {0, cat({file(bad), {0}})}});
    c.fat = {{0x5800, 0x5810}};
    cases.push_back({bad, c, "bad file name in /d/"});
  }
  {
    RawCart c;
    c.fnt = name_table({{0, cat({file(std::string_view("a\0b", 3)), {0}})}});
    c.fat = {{0x5800, 0x5810}};
    cases.push_back({"NUL", c, "bad file name in /"});
  }
  {
    RawCart c;
    // A file named index.json at the root is refused as a clash.
    c.fnt = name_table({{0, cat({file("index.json"), {0}})}});
    c.fat = {{0x5800, 0x5810}};
    cases.push_back({"clash", c, "index.json clashes with the content folder's own files"});
  }
  for (const auto& c : cases) EXPECT_EQ(damage_of(c.cart.build()), c.reason) << c.what;

  RawCart ok;
  ok.fnt = nested(32);
  EXPECT_EQ(damage_of(ok.build()), "ok");
}

TEST(FileTables, TablesOutsideTheImage) {
  RawCart c;
  c.fnt = name_table({{0, {0}}});
  struct Case {
    std::uint32_t fnt, fat, fat_size;
  } cases[] = {
      {0x6000, 0x1000, 0},           // name table starts at the end
      {0x4000, 0x5FF8, 16},          // allocation table runs one entry past the end
      {0x4000, 0xFFFFFF00, 0x200},   // offset + size wraps 32 bits to 0x100
  };
  // Each case overwrites only the header words of an otherwise valid ROM.
  for (const auto& k : cases) {
    auto rom = c.build();
    put_u32(rom, 0x40, k.fnt);
    put_u32(rom, 0x48, k.fat);
    put_u32(rom, 0x4C, k.fat_size);
    EXPECT_EQ(damage_of(rom), "file tables outside the image") << std::hex << k.fat;
  }
}

}  // namespace
