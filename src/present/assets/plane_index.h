// The plane index: readable names for the game's background planes. The first run records, for every
// screen file (NSCR) among the game's files, the hash of its first 512 map bytes and the hash of the
// first 256 tile bytes of the nearest character file (NCGR) before it in its folder, and writes them to
// index/planes.json in the content folder; every start reads that file back. Background enhancement
// computes the same two hashes from BG VRAM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace assetindex {

struct PlaneRow {
  std::uint64_t char_hash = 0;  // 0: no usable character file
  std::string name;             // the screen file's asset path
  bool operator==(const PlaneRow&) const = default;
};

// Map hash -> rows in the order the screen files were met (screens with equal first 512 map bytes
// share one list). The scan's result and the index read back have this one form.
using PlaneIndex = std::map<std::uint64_t, std::vector<PlaneRow>>;

// How many leading bytes of the map and of the tiles the hashes cover.
inline constexpr std::size_t kPlaneMapBytes = 512;
inline constexpr std::size_t kPlaneTileBytes = 256;

// Never fails: unreadable or unparsable files, short maps and missing character files are passed over
// or give a character hash of 0.
PlaneIndex scan_planes(const std::filesystem::path& content);
// The character file of the screen file at position i of the sorted list: the nearest file before it,
// in the same folder, whose extension is "ncgr" in any letter case; none when another folder's file
// or the start of the list comes first.
std::optional<std::filesystem::path> find_ncgr_for(const std::vector<std::filesystem::path>& sorted, std::size_t i,
                                                   const std::filesystem::path& screen);
// The text of index/planes.json: map hash -> rows of two strings (character hash, asset path), the
// hashes as {:016x}; pretty form, "{}" when empty, and empty should the writer fail.
std::string planes_json(const PlaneIndex& planes);
// index/planes.json of the content folder; an empty index for any trouble.
PlaneIndex read_planes(const std::filesystem::path& content);
// The same from the file's text.
PlaneIndex planes_from_text(std::string_view text);
// A row of the file: an array whose first element is a hexadecimal key string and whose second is a
// string (later elements ignored); none for anything else.
std::optional<PlaneRow> parse_plane_row(const nlohmann::json& value);

}  // namespace assetindex
