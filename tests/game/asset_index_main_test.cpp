// The asset_index program as a player runs it: exit status, what it prints, what it writes.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/nitro_files.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;

// Result of one run. `status` stays -1 when the program did not end by a normal exit (for example,
// when a signal killed it).
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Gives an empty string when the file cannot be read, so output that is missing compares the same
// as empty output.
std::string text_of(const fs::path& p) {
  auto b = util::read_file(p);
  return b ? std::string(b->begin(), b->end()) : "";
}

// Single-quotes the program and each argument for the shell, and sends stdout and stderr to the
// files "out" and "err" in the folder. Each run overwrites both files, and they are read back only
// after the run ends.
Outcome run_program(const support::TestFolder& folder, const std::vector<std::string>& args) {
  std::string command = "'" TD_ASSET_INDEX_PROGRAM "'";
  for (const auto& a : args) command += " '" + a + "'";
  command += " >'" + (folder / "out").string() + "' 2>'" + (folder / "err").string() + "'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text_of(folder / "out"), text_of(folder / "err")};
}

TEST(AssetIndexProgram, BuildsTheIndexOfAContentFolder) {
  support::TestFolder root;
  const fs::path content = root / "content";
  support::Nns3dBuilder b;
  b.textures = {{.name = "d", .format = 7, .texels = support::pattern(128, 1)}};
  // Both files hold the same texture name "d", so the index keeps one entry (as chr/a/d) and
  // counts the other as a dropped duplicate.
  support::write_test_file(content / "assets" / "chr" / "a.nsbtx", b.build());
  support::write_test_file(content / "assets" / "chr" / "b.nsbtx", b.build());
  support::write_test_file(content / "assets" / "bg" / "2.nscr", support::nscr_file({.map = support::pattern(512, 2)}));

  const Outcome ok = run_program(root, {content.string()});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "wrote " + (content / "index" / "textures.json").string() +
                        ": 1 textures (1 names dropped as duplicates, 0 named by key as their name was taken)\n"
                        "wrote " + (content / "index" / "planes.json").string() + ": 1 screens under 1 map hashes\n");
  EXPECT_EQ(ok.err, "");
  EXPECT_NE(text_of(content / "index" / "textures.json").find("\"chr/a/d\""), std::string::npos);

  // With no argument the program prints usage and exits with 2, not 1.
  const Outcome usage = run_program(root, {});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "usage: asset_index CONTENT\n");

  // Passing the assets folder itself is refused because it has no assets folder inside it, and
  // nothing may be written there.
  const Outcome not_content = run_program(root, {(root / "content" / "assets").string()});
  EXPECT_EQ(not_content.status, 1);
  EXPECT_EQ(not_content.err, (root / "content" / "assets").string() + ": not a content folder (it has no assets folder)\n");
  EXPECT_FALSE(fs::exists(content / "assets" / "index"));

  fs::remove_all(content / "index");
  // A plain file where the index folder should go makes writing fail. The error must begin with
  // that path, and nothing goes to stdout.
  support::write_test_file(content / "index", util::as_bytes("a file in the way"));
  const Outcome blocked = run_program(root, {content.string()});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err.rfind((content / "index").string() + ": ", 0), 0u) << blocked.err;
  EXPECT_EQ(blocked.out, "");
}

}  // namespace
