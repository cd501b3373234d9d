// The two commands of a fresh machine, run in a scratch copy with stand-ins for the package manager
// and the build tools: what ./run.sh builds, and what scripts/setup.sh installs for the program.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/env_var.h"
#include "support/test_folder.h"
#include "util.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = TD_SOURCE_DIR;

std::string read_text(const fs::path& p) {
  auto d = util::read_file(p);
  return d ? std::string(d->begin(), d->end()) : "";
}

void write_script(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(util::write_file(p, util::as_bytes(text)));
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// Runs `command` in `folder` with `bin` first on the path; its exit status.
int run_in(const fs::path& folder, const fs::path& bin, const std::string& command) {
  const std::string line = "cd '" + folder.string() + "' && PATH='" + bin.string() + "':\"$PATH\" " + command;
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The start-up line names `asset_index CONTENT` as the way to build a lost index, and the README says it
// is built beside `game`: ./run.sh must leave it there.
TEST(RunScript, BuildsTheAssetIndexToolBesideTheGame) {
  support::TestFolder root;
  const fs::path clone = root / "clone", bin = root / "bin";
  fs::create_directories(clone / "scripts");
  fs::copy_file(kSource / "run.sh", clone / "run.sh");
  fs::copy_file(kSource / "scripts/build-env.sh", clone / "scripts/build-env.sh");
  write_script(clone / "scripts/setup.sh", "#!/bin/sh\nexit 0\n");
  // The build makes each target it is asked for as a program that says its name and arguments.
  write_script(bin / "cmake",
               "#!/bin/bash\n"
               "[ \"$1\" = --build ] || exit 0\n"
               "dir=$2; shift 2\n"
               "[ \"$1\" = --target ] && shift\n"
               "mkdir -p \"$dir\"\n"
               "for t in \"$@\"; do printf '#!/bin/sh\\necho %s \"$*\"\\n' \"$t\" > \"$dir/$t\"; "
               "chmod +x \"$dir/$t\"; done\n");
  ASSERT_EQ(run_in(clone, bin, "./run.sh --mute > started.txt"), 0);
  EXPECT_EQ(read_text(clone / "started.txt"), "game --mute\n");
  EXPECT_TRUE(fs::exists(clone / "build/release/asset_index"));
}

// Third-Party Notices and Show Game Folder open the file and the folder with the desktop's opener: the
// package that holds it is one the program's own installation brings.
TEST(SetupScript, InstallsTheDesktopOpenerWithTheProgram) {
  support::TestFolder root;
  const fs::path owner = root / "owner.txt";
  const std::string query = "dpkg -S \"$(command -v xdg-open)\" > '" + owner.string() + "' 2>/dev/null";
  const std::string opener_package =
      std::system(query.c_str()) == 0 ? read_text(owner).substr(0, read_text(owner).find(':')) : "";
  if (opener_package.empty()) {
    if (support::running_on_ci()) FAIL() << "xdg-open is not installed by scripts/setup.sh";
    GTEST_SKIP() << "xdg-open is not installed here, so its package cannot be looked up";
  }
  const fs::path clone = root / "clone", bin = root / "bin";
  fs::create_directories(clone / "scripts");
  fs::copy_file(kSource / "scripts/setup.sh", clone / "scripts/setup.sh");
  // Nothing is installed yet; the package manager writes down what it was asked to install.
  write_script(bin / "dpkg-query", "#!/bin/sh\nexit 1\n");
  write_script(bin / "id", "#!/bin/sh\necho 0\n");
  write_script(bin / "apt-get", "#!/bin/sh\n[ \"$1\" = install ] && echo \"$@\" >> '" + (root / "asked.txt").string() +
                                    "'\nexit 0\n");
  ASSERT_EQ(run_in(clone, bin, "scripts/setup.sh run 2>/dev/null"), 0);
  std::string asked = " " + read_text(root / "asked.txt");
  std::replace(asked.begin(), asked.end(), '\n', ' ');
  EXPECT_NE(asked.find(" " + opener_package + " "), std::string::npos) << opener_package << " not in:" << asked;
}

}  // namespace
