/*
 * Tests the plane index, which ties screen files to their character files and groups them by a
 * hash of the screen map. `find_ncgr_for` picks the character file for a screen from a sorted file
 * list. `scan_planes` walks the content's assets folder and hashes each screen's map together with
 * the tiles of its character file. `planes_json`, `planes_from_text` and `read_planes` write the
 * index as text and read it back. `parse_plane_row` decides which JSON rows count.
 */
#include "present/assets/plane_index.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/nitro_files.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using assetindex::PlaneIndex;
using assetindex::PlaneRow;
using support::CharBlock;
using support::ScrnBlock;
using util::Bytes;

// Hashes only the first n bytes, the same prefix the scan uses, so an expected value can be built
// from the pattern the file was written with; n must not exceed the buffer.
std::uint64_t hash(const Bytes& b, std::size_t n) { return util::fnv1a64(util::ByteView(b).first(n)); }

TEST(PlaneIndexFiles, CharacterFileOfAScreen) {
  const fs::path d = "/c/assets/d", e = "/c/assets/e";
  struct Case {
    const char* name;
    std::vector<fs::path> list;
    std::size_t i;
    std::optional<fs::path> found;
  };
  const Case cases[] = {
      {"the one before", {d / "0001_bg.ncgr", d / "0002_bg.nscr"}, 1, d / "0001_bg.ncgr"},
      {"only one after", {d / "0002_bg.nscr", d / "0003_bg.ncgr"}, 0, std::nullopt},
      {"the nearest", {d / "0001_a.ncgr", d / "0002_b.ncgr", d / "0003_c.nscr"}, 2, d / "0002_b.ncgr"},
      {"past other files of the folder", {d / "1.NCGR", d / "2.nclr", d / "3.nscr"}, 2, d / "1.NCGR"},
      {"another folder first", {d / "0001.ncgr", e / "0002.nscr"}, 1, std::nullopt},
      {"another folder in between", {e / "0001.ncgr", d / "0002.bin", e / "0003.nscr"}, 2, std::nullopt},
      {"start of the list", {e / "0001.nscr"}, 0, std::nullopt},
      {"a subfolder's file is another folder", {e / "x" / "1.ncgr", e / "2.nscr"}, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The screen's own path is passed alongside its index in the list; each case expects either
    // the nearest earlier character file in the same folder or no match.
    EXPECT_EQ(assetindex::find_ncgr_for(c.list, c.i, c.list[c.i]), c.found);
  }
}

class PlaneIndexScan : public ::testing::Test {
 protected:
  support::TestFolder root;
  fs::path content = root / "content";
  void put(const std::string& rel, const Bytes& bytes) { support::write_test_file(content / "assets" / rel, bytes); }
};

TEST_F(PlaneIndexScan, HashesAndNames) {
  const Bytes map_a = support::pattern(2048, 1), map_b = support::pattern(512, 2), tiles = support::pattern(4096, 3);
  const Bytes short_tiles = support::pattern(255, 4);
  // Upper-case names are files of these kinds too.
  put("bg/0001_x.NCGR", support::ncgr_file({.tiles = tiles}));
  put("bg/0002_x.NSCR", support::nscr_file({.map = map_a}));
  // The character file after the screen does not count.
  put("late/0002_s.nscr", support::nscr_file({.map = map_b}));
  put("late/0003_c.ncgr", support::ncgr_file({.tiles = tiles}));
  // A short map is not indexed; a map of exactly 512 bytes is.
  put("short/511.nscr", support::nscr_file({.map = support::pattern(511, 5)}));
  // 255 tile bytes give no character hash; a size past the end is hashed over what is there.
  put("tiles/1.ncgr", support::ncgr_file({.tiles = short_tiles}));
  put("tiles/2.nscr", support::nscr_file({.map = map_b}));
  // The size field claims 5000 bytes but only 300 follow; their first 256 equal those of `tiles`,
  // so tiles/4 below expects hash(tiles, 256).
  put("tiles/3.ncgr", support::ncgr_file({.tiles = Bytes(tiles.begin(), tiles.begin() + 300), .tile_size = 5000}));
  put("tiles/4.nscr", support::nscr_file({.map = map_a}));
  // Files that are not what their name says: the screen is passed over, the character file gives 0.
  put("broken/1.ncgr", Bytes(10, 0));
  put("broken/2.nscr", support::nscr_file({.map = support::pattern(600, 6)}));
  put("broken/3.nscr", Bytes(20, 0));
  put("broken/4.txt", support::nscr_file({.map = support::pattern(600, 7)}));

  const PlaneIndex planes = assetindex::scan_planes(content);
  const PlaneIndex expected = {
      // Equal first 512 bytes: one member, rows in sorted path order.
      {hash(map_a, 512), {{hash(tiles, 256), "bg/0002_x"}, {hash(tiles, 256), "tiles/4"}}},
      {hash(map_b, 512), {{0, "late/0002_s"}, {0, "tiles/2"}}},
      {hash(support::pattern(600, 6), 512), {{0, "broken/2"}}},
  };
  EXPECT_EQ(planes, expected);
}

TEST_F(PlaneIndexScan, FileText) {
  // An empty index is written as an empty object with no line breaks.
  EXPECT_EQ(assetindex::planes_json({}), "{}");
  const PlaneIndex planes = {
      {0x1f, {{0, "a/b"}, {0xabcdef0123456789, "c"}}},
      {0xfedcba9876543210, {{0x2, "d\"e"}}},
  };
  const std::string text = assetindex::planes_json(planes);
  // Keys and character hashes are written as 16 lower-case hex digits, and rows as two-element
  // arrays; quotes inside names are escaped.
  EXPECT_EQ(text,
            "{\n"
            "  \"000000000000001f\": [\n"
            "    [\n"
            "      \"0000000000000000\",\n"
            "      \"a/b\"\n"
            "    ],\n"
            "    [\n"
            "      \"abcdef0123456789\",\n"
            "      \"c\"\n"
            "    ]\n"
            "  ],\n"
            "  \"fedcba9876543210\": [\n"
            "    [\n"
            "      \"0000000000000002\",\n"
            "      \"d\\\"e\"\n"
            "    ]\n"
            "  ]\n"
            "}");
  // Reading the written text gives back the same index, so the format round-trips.
  EXPECT_EQ(assetindex::planes_from_text(text), planes);

  // No index file yet, and then a file whose top level is an array: both read as an empty index
  // rather than failing.
  EXPECT_TRUE(assetindex::read_planes(content).empty());
  support::write_test_file(content / "index" / "planes.json", util::as_bytes("[1, 2]"));
  EXPECT_TRUE(assetindex::read_planes(content).empty());
  support::write_test_file(content / "index" / "planes.json", util::as_bytes(text));
  EXPECT_EQ(assetindex::read_planes(content), planes);
}

TEST(PlaneIndexFile, ReadRules) {
  const std::string text = R"({
    "1": [["2", "three", "strings"], ["3"], ["zz", "x"], "row", [4, "y"], ["+5", "kept"]],
    "2": {"a": ["1", "b"]},
    "3": [["1"]],
    "4": "not rows",
    "0x5": [["1", "a"]],
    "06": [["1", "first"]],
    "6": [["1", "second"]],
    "7": [["1", "a"]],
    "7": [["2", "b"]]
  })";
  // Bad rows are dropped one by one: too short, non-hex or numeric keys, and non-arrays. "2" (an
  // object) and "4" (a string) and "0x5" are dropped whole. "3" keeps an empty list, extra row
  // elements are ignored, "+5" parses, and of "06"/"6" and the repeated "7" the later one wins.
  const PlaneIndex expected = {
      {1, {{2, "three"}, {5, "kept"}}},
      {3, {}},
      {6, {{1, "second"}}},
      {7, {{2, "b"}}},
  };
  EXPECT_EQ(assetindex::planes_from_text(text), expected);
}

TEST(PlaneIndexFile, Rows) {
  struct Case {
    const char* json;
    std::optional<PlaneRow> row;
  };
  const Case cases[] = {
      {R"(["ab", "n"])", PlaneRow{0xab, "n"}},
      {R"(["ab", "n", 3, null])", PlaneRow{0xab, "n"}},
      {R"(["0000000000000000", ""])", PlaneRow{0, ""}},
      {R"(["ab"])", std::nullopt},
      {R"(["ab", 1])", std::nullopt},
      {R"([1, "n"])", std::nullopt},
      {R"(["0xab", "n"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"("ab")", std::nullopt},
      {R"({"0": "ab", "1": "n"})", std::nullopt},
  };
  // The JSON text is printed on failure so the failing case can be told apart.
  for (const Case& c : cases) EXPECT_EQ(assetindex::parse_plane_row(nlohmann::json::parse(c.json)), c.row) << c.json;
}

}  // namespace
