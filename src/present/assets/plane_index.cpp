/*
 * Builds and reads the plane index. scan_planes walks the sorted asset list once: it parses each
 * screen file, pairs it with a character file found by looking back through the same list, and
 * files a row under the hash of the map's leading bytes. planes_json writes that map out.
 * planes_from_text rebuilds the same shape through parse_plane_row and drops keys and rows that do
 * not parse.
 */
#include "present/assets/plane_index.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "present/assets/asset_files.h"
#include "present/assets/nitro.h"
#include "util.h"

namespace assetindex {
namespace {

namespace fs = std::filesystem;

// The file's extension without its dot, ASCII letters lowered.
std::string lower_extension(const fs::path& file) {
  // extension() gives the last dot and what follows it ("face.NSCR" gives ".NSCR"), or nothing at
  // all. Only ASCII letters are lowered; other bytes stay as they are.
  std::string ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::uint64_t char_hash_of(const std::optional<fs::path>& ncgr) {
  if (!ncgr) return 0;
  auto bytes = util::read_file(*ncgr);
  if (!bytes) return 0;
  auto chr = nitro::parse_ncgr(*bytes);
  // A missing, unreadable or unparsable character file, or one with fewer than 256 tile bytes,
  // gives 0, the row's mark for no usable character file.
  if (!chr || chr->tiles.size() < kPlaneTileBytes) return 0;
  return util::fnv1a64(util::ByteView(chr->tiles).first(kPlaneTileBytes));
}

}  // namespace

std::optional<fs::path> find_ncgr_for(const std::vector<fs::path>& sorted, std::size_t i, const fs::path& screen) {
  const fs::path folder = screen.parent_path();
  // The walk starts just before position i, with an i past the end clamped to the list's end.
  // Example: [a/bg.NCGR, a/bg.nscr] with i = 1 returns a/bg.NCGR. Because files sort by path
  // components, a subfolder's files lying in between also end the search.
  for (std::size_t j = std::min(i, sorted.size()); j-- > 0;) {
    if (sorted[j].parent_path() != folder) return std::nullopt;
    if (lower_extension(sorted[j]) == "ncgr") return sorted[j];
  }
  return std::nullopt;
}

PlaneIndex scan_planes(const fs::path& content) {
  const fs::path assets = content / "assets";
  const std::vector<fs::path> files = sorted_files(assets);
  PlaneIndex planes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (lower_extension(files[i]) != "nscr") continue;
    auto bytes = util::read_file(files[i]);
    if (!bytes) continue;
    auto screen = nitro::parse_nscr(*bytes);
    if (!screen || screen->map.size() < kPlaneMapBytes) continue;
    const std::uint64_t char_hash = char_hash_of(find_ncgr_for(files, i, files[i]));
    const std::uint64_t map_hash = util::fnv1a64(util::ByteView(screen->map).first(kPlaneMapBytes));
    planes[map_hash].push_back({char_hash, asset_path(assets, files[i])});
  }
  return planes;
}

std::string planes_json(const PlaneIndex& planes) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [map_hash, rows] : planes) {
    nlohmann::json list = nlohmann::json::array();
    for (const PlaneRow& row : rows) list.push_back({key_name(row.char_hash), row.name});
    // key_name always gives 16 digits, so the object's name order matches the map's numeric key
    // order.
    object[key_name(map_hash)] = std::move(list);
  }
  return index_text(object);
}

std::optional<PlaneRow> parse_plane_row(const nlohmann::json& value) {
  if (!value.is_array() || value.empty() || !value[0].is_string()) return std::nullopt;
  auto char_hash = parse_hex_key(value[0].get_ref<const std::string&>());
  // A row needs a parsable hexadecimal first string and a second string. value[0] is touched only
  // after the empty check.
  if (!char_hash || value.size() < 2 || !value[1].is_string()) return std::nullopt;
  return PlaneRow{*char_hash, value[1].get<std::string>()};
}

PlaneIndex planes_from_text(std::string_view text) {
  PlaneIndex planes;
  auto object = read_index_object(text);
  if (!object) return planes;
  // Members come in the order of their names; of two names for one number the later one wins.
  for (const auto& [name, value] : object->items()) {
    auto map_hash = parse_hex_key(name);
    if (!map_hash || !value.is_array()) continue;
    std::vector<PlaneRow> rows;
    for (const auto& element : value)
      if (auto row = parse_plane_row(element)) rows.push_back(std::move(*row));
    // A list whose elements all fail to parse is still kept, as an empty list under its hash.
    planes[*map_hash] = std::move(rows);
  }
  return planes;
}

PlaneIndex read_planes(const fs::path& content) {
  auto text = read_index_text(content / "index" / "planes.json");
  return text ? planes_from_text(*text) : PlaneIndex{};
}

}  // namespace assetindex
