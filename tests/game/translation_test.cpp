/*
 * Checks ensure_translation, which applies a translation file into the patch folder and records
 * the SHA-1 of that file in .source. It is applied again whenever .source does not match exactly
 * or the fs folder is missing. The fixture's default translation has only a literal text.json, so
 * it needs no game files and applies to an empty content folder.
 */
#include "game/translation.h"

#include <gtest/gtest.h>

#include "extract/rom.h"
#include "game/fakes.h"
#include "patchfile.h"
#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/test_folder.h"
#include "support/translation.h"

namespace {

namespace fs = std::filesystem;
using util::Bytes;

using fakes::read_text;

class Translation : public ::testing::Test {
 protected:
  support::TestFolder root;
  fs::path content = root / "content";
  fs::path patch = root / "patch";
  Bytes translation;

  void SetUp() override {
    fs::create_directories(content);
    support::TranslationBuilder t;
    const Bytes json = support::bytes_of(R"({"speakers": {}})");
    t.add("text.json", std::nullopt, support::literal_op(json), json);
    translation = t.build();
  }
  util::Status ensure() { return game::ensure_translation(content, patch, translation); }
};

// The edited text.json survives a second call, which shows that a current folder is not rewritten.
TEST_F(Translation, AppliesOnceAndRecordsTheSource) {
  ASSERT_TRUE(ensure());
  EXPECT_EQ(read_text(patch / "text.json"), R"({"speakers": {}})");
  EXPECT_EQ(read_text(patch / ".source"), extract::sha1_hex(translation));
  EXPECT_TRUE(fs::is_directory(patch / "fs"));

  // A second start finds the folder current and leaves it alone.
  support::write_test_file(patch / "text.json", support::bytes_of("edited"));
  ASSERT_TRUE(ensure());
  EXPECT_EQ(read_text(patch / "text.json"), "edited");
}

TEST_F(Translation, AppliesAgainWhenTheFolderIsNotFromThisFile) {
  const std::string digest = extract::sha1_hex(translation);
  // The four cases are: no .source at all; the digest followed by a newline, which is not an exact
  // match; a different 40-character digest; and the right digest but no fs folder. Each one must
  // trigger a fresh apply.
  struct Case {
    std::string source;  // "" : no .source
    bool fs_folder;
  } cases[] = {{"", true}, {digest + "\n", true}, {std::string(40, '0'), true}, {digest, false}};
  for (const auto& c : cases) {
    fs::remove_all(patch);
    support::write_test_file(patch / "text.json", support::bytes_of("stale"));
    if (!c.source.empty()) support::write_test_file(patch / ".source", support::bytes_of(c.source));
    if (c.fs_folder) fs::create_directories(patch / "fs");
    ASSERT_TRUE(ensure());
    EXPECT_EQ(read_text(patch / "text.json"), R"({"speakers": {}})") << c.source << " " << c.fs_folder;
    EXPECT_EQ(read_text(patch / ".source"), digest);
  }
}

// The single entry copies from fs/a.bin, which the empty content folder lacks.
TEST_F(Translation, FailureIsShownAndLeavesNoSource) {
  support::TranslationBuilder t;
  t.add("fs/a.bin", "fs/a.bin", support::copy_op(0, 1), support::bytes_of("a"));
  translation = t.build();
  auto s = ensure();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(),
            "The translation could not be applied: fs/a.bin: No such file or directory (extract the game first)");
  // With no .source written, the next start tries again.
  EXPECT_FALSE(fs::exists(patch / ".source"));
}

TEST_F(Translation, BuiltInTranslationIsAValidFile) {
  translation = Bytes(game::builtin_translation().begin(), game::builtin_translation().end());
  auto head = patchfile::parse_header(translation);
  ASSERT_TRUE(head.has_value()) << head.error();
  ASSERT_TRUE(head->header["files"].is_array());
  // The file the build makes when no translation is given needs no game files: apply it whole.
  bool needs_game = false;
  // An entry whose "ref" is a string reads from the game's files, which this empty content folder
  // does not have.
  for (const auto& f : head->header["files"]) needs_game = needs_game || (f.contains("ref") && f["ref"].is_string());
  if (needs_game) GTEST_SKIP() << "built with a translation that needs the game's files";
  ASSERT_TRUE(ensure());
  EXPECT_TRUE(fs::is_regular_file(patch / "text.json"));
  EXPECT_TRUE(fs::is_directory(patch / "fs"));
}

}  // namespace
