/*
 * Tests write_index_files, which scans the assets under a content folder and writes textures.json
 * and planes.json into content/index, returning a summary of paths and counts. The fixture builds
 * one texture archive holding two textures and two palettes, one character file, and two screen
 * files with identical maps. The tests check three things: the written files equal textures_json
 * and planes_json of fresh scans, named pipes among the assets add nothing, and a failed write or
 * rename leaves the earlier file in place with no .tmp file beside it.
 */
#include "present/assets/index_files.h"

#include <gtest/gtest.h>

#include "present/assets/plane_index.h"
#include "present/assets/texture_index.h"
#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/file_fault.h"
#include "support/named_pipe.h"
#include "support/nitro_files.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using util::Bytes;
using util::FileStep;

// A missing file reads as "<missing>", so a comparison fails with a readable message rather than
// the read itself failing.
std::string text_of(const fs::path& p) {
  auto b = util::read_file(p);
  return b ? std::string(b->begin(), b->end()) : "<missing>";
}

class AssetIndexFiles : public ::testing::Test {
 protected:
  support::TestFolder root;
  fs::path content = root / "content";
  fs::path textures = content / "index" / "textures.json";
  fs::path planes = content / "index" / "planes.json";

  void SetUp() override {
    support::Nns3dBuilder b;
    // Format 3 texture p comes out once per palette (p@x, p@y) next to d, which gives the three
    // index entries checked below.
    b.textures = {{.name = "d", .format = 7, .texels = support::pattern(128, 1)},
                  {.name = "p", .format = 3, .texels = support::pattern(32, 2)}};
    b.palettes = {{"x", support::pattern(32, 3)}, {"y", support::pattern(32, 4)}};
    support::write_test_file(content / "assets" / "chr" / "face.nsbtx", b.build());
    support::write_test_file(content / "assets" / "bg" / "1.ncgr", support::ncgr_file({.tiles = support::pattern(512, 5)}));
    // 2.nscr and 3.nscr share the same map bytes, so the summary counts two screens but one map
    // hash, and read_planes groups both under that one entry.
    support::write_test_file(content / "assets" / "bg" / "2.nscr", support::nscr_file({.map = support::pattern(2048, 6)}));
    support::write_test_file(content / "assets" / "bg" / "3.nscr", support::nscr_file({.map = support::pattern(2048, 6)}));
  }
};

TEST_F(AssetIndexFiles, BothFilesAndWhatTheyHold) {
  auto summary = assetindex::write_index_files(content);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->textures_file, textures);
  EXPECT_EQ(summary->planes_file, planes);
  EXPECT_EQ(summary->textures, 3u);
  EXPECT_EQ(summary->duplicates, 0u);
  EXPECT_EQ(summary->map_hashes, 1u);
  EXPECT_EQ(summary->screens, 2u);
  // Each written file must equal, byte for byte, a new scan rendered by the same JSON writer.
  EXPECT_EQ(text_of(textures), assetindex::textures_json(assetindex::scan_textures(content).entries));
  EXPECT_EQ(text_of(planes), assetindex::planes_json(assetindex::scan_planes(content)));
  const auto index = assetindex::read_textures(content);
  ASSERT_EQ(index.size(), 3u);
  std::vector<std::string> names;
  for (const auto& [key, name] : index) names.push_back(name);
  // Only the set of names is asserted, not the order in which the index yields them, so they are
  // sorted first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"chr/face/d", "chr/face/p@x", "chr/face/p@y"}));
  EXPECT_EQ(assetindex::read_planes(content).begin()->second.size(), 2u);
}

// Named pipes among the assets are passed over like any file that cannot be read; the scan never
// waits for a writer.
TEST_F(AssetIndexFiles, NamedPipesArePassedOver) {
  const std::vector<fs::path> pipes = {content / "assets" / "chr" / "pipe.nsbtx", content / "assets" / "bg" / "4.ncgr",
                                       content / "assets" / "bg" / "5.nscr"};
  for (const fs::path& p : pipes) ASSERT_TRUE(support::make_pipe(p));
  // The result starts as a failure, so it still reads "not run" if the lambda never ran.
  util::Result<assetindex::IndexSummary> summary = util::fail("not run");
  ASSERT_TRUE(support::ends_without_a_writer([&] { summary = assetindex::write_index_files(content); }, pipes));
  ASSERT_TRUE(summary) << summary.error();
  // The counts equal the fixture's own 3 textures and 2 screens, so none of the three pipes
  // contributed.
  EXPECT_EQ(summary->textures, 3u);
  EXPECT_EQ(summary->screens, 2u);
}

TEST_F(AssetIndexFiles, AFailedWriteLeavesNoHalfFileAndKeepsTheOldOne) {
  ASSERT_TRUE(assetindex::write_index_files(content));
  const std::string old_textures = text_of(textures), old_planes = text_of(planes);
  // The next scan would find another texture; the writes fail before it replaces anything.
  support::Nns3dBuilder more;
  more.textures = {{.name = "e", .format = 7, .texels = support::pattern(128, 9)}};
  // This new archive makes any textures.json written from now on differ from old_textures.
  support::write_test_file(content / "assets" / "more.nsbtx", more.build());

  struct Case {
    const char* name;
    support::FileFaults::Rule rule;
    std::string error_start;
    bool textures_new;
  };
  // textures_new is true for the planes faults: textures.json has already been replaced when
  // planes.json fails, while planes.json always keeps its old text.
  const Case cases[] = {
      {"textures write", support::fail_named(FileStep::Write, "textures.json"), textures.string() + ": ", false},
      {"textures rename", support::fail_named(FileStep::Rename, "textures.json"), textures.string() + ": ",
       false},
      {"planes write", support::fail_named(FileStep::Write, "planes.json"), planes.string() + ": ", true},
      {"planes rename", support::fail_named(FileStep::Rename, "planes.json"), planes.string() + ": ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The planes cases leave a new textures.json behind, so each case starts again from the old
    // text.
    ASSERT_TRUE(util::write_file(textures, util::as_bytes(old_textures)));
    {
      // The fault rule applies only while faults lives, so the checks after this block see real
      // files.
      support::FileFaults faults(c.rule);
      auto got = assetindex::write_index_files(content);
      ASSERT_FALSE(got);
      // rfind at position 0 tests that the error starts with the failing file's path followed by
      // ": ".
      EXPECT_EQ(got.error().rfind(c.error_start, 0), 0u) << got.error();
    }
    EXPECT_EQ(text_of(planes), old_planes);
    if (c.textures_new)
      EXPECT_EQ(text_of(textures), assetindex::textures_json(assetindex::scan_textures(content).entries));
    else
      EXPECT_EQ(text_of(textures), old_textures);
    EXPECT_FALSE(fs::exists(fs::path(textures) += ".tmp"));
    EXPECT_FALSE(fs::exists(fs::path(planes) += ".tmp"));
  }

  // An index folder that cannot be made names itself.
  fs::remove_all(content / "index");
  // A plain file named index stands where the folder must go, so the folder cannot be made.
  support::write_test_file(content / "index", util::as_bytes("a file"));
  auto blocked = assetindex::write_index_files(content);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind((content / "index").string() + ": ", 0), 0u) << blocked.error();
}

}  // namespace
