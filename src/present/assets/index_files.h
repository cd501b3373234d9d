// The first run's index step: both asset indexes scanned from the content folder's assets and written
// to its index folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "util.h"

namespace assetindex {

struct IndexSummary {
  std::filesystem::path textures_file;
  std::size_t textures = 0;       // keys named
  std::uint64_t duplicates = 0;   // names dropped because their key was named already
  std::uint64_t renamed = 0;      // keys entered under their hexadecimal form (their name was taken)
  std::filesystem::path planes_file;
  std::size_t map_hashes = 0;
  std::size_t screens = 0;        // rows under those hashes
};

// Scans the textures and writes index/textures.json, then the planes and index/planes.json. Each file
// is written whole through a temporary sibling, so a failure leaves no half-written index; the failure
// text names the path.
util::Result<IndexSummary> write_index_files(const std::filesystem::path& content);

}  // namespace assetindex
