// asset_index CONTENT: builds the asset index of a content folder as the first run does (for a folder
// made by an older version, or one whose index was lost), prints what it wrote, and ends with status 1
// and the failure's text when it could not.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "present/assets/index_files.h"
#include "util.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // Before the index files are opened, so that none of them takes a closed stream's number.
  util::open_standard_streams();
  if (argc != 2 || std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help") {
    util::diag("usage: asset_index CONTENT\n");
    return argc == 2 ? 0 : 2;
  }
  const fs::path content = argv[1];
  // The index goes into the content folder: never make one where the player mistyped a path.
  std::error_code ec;
  if (!fs::is_directory(content / "assets", ec)) {
    util::diag("{}: not a content folder (it has no assets folder)\n", content.string());
    return 1;
  }
  auto summary = assetindex::write_index_files(content);
  if (!summary) {
    util::diag("{}\n", summary.error());
    return 1;
  }
  util::report("wrote {}: {} textures ({} names dropped as duplicates, {} named by key as their name was taken)\n",
               summary->textures_file.string(), summary->textures, summary->duplicates, summary->renamed);
  util::report("wrote {}: {} screens under {} map hashes\n", summary->planes_file.string(), summary->screens,
               summary->map_hashes);
  return 0;
}
