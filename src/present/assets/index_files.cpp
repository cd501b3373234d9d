/*
 * Turns the two scans into files and a summary. The index folder is made first, then each scan's
 * JSON text goes to its file, and that scan's counts go into the summary only once its file has
 * been written.
 */
#include "present/assets/index_files.h"

#include <system_error>

#include <fmt/format.h>

#include "present/assets/plane_index.h"
#include "present/assets/texture_index.h"

namespace assetindex {

namespace fs = std::filesystem;

util::Result<IndexSummary> write_index_files(const fs::path& content) {
  IndexSummary summary;
  const TextureScan textures = scan_textures(content);
  const fs::path folder = content / "index";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A folder that cannot be made stops the run before either file is written; the message is the
  // folder path followed by the system's error text.
  if (ec) return util::fail(fmt::format("{}: {}", folder.string(), ec.message()));
  summary.textures_file = folder / "textures.json";
  if (auto w = util::write_file_atomic(summary.textures_file, util::as_bytes(textures_json(textures.entries))); !w)
    return util::fail(std::move(w.error()));
  summary.textures = textures.entries.size();
  summary.duplicates = textures.duplicates;
  summary.renamed = textures.renamed;

  const PlaneIndex planes = scan_planes(content);
  summary.planes_file = folder / "planes.json";
  if (auto w = util::write_file_atomic(summary.planes_file, util::as_bytes(planes_json(planes))); !w)
    return util::fail(std::move(w.error()));
  summary.map_hashes = planes.size();
  // Each hash's list holds one row per screen file, so screens is the sum of the list sizes: two
  // hashes with 3 rows and 1 row give 4.
  for (const auto& [hash, rows] : planes) summary.screens += rows.size();
  return summary;
}

}  // namespace assetindex
