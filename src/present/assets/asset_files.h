// What the texture index and the plane index share: the listing of the content folder's assets,
// asset paths, the hexadecimal keys of the index files and the reading of those files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace assetindex {

// Appends every path below `folder` that is not a folder, descending into subfolders. Symbolic links
// to folders are not followed (a link back up would never end); folders that cannot be listed and
// entries that cannot be read are passed over. The order is the listings'; callers sort.
void walk_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);
// Every file below `folder`, ordered by path components, each compared as bytes (a/b before a-b).
std::vector<std::filesystem::path> sorted_files(const std::filesystem::path& folder);

// The file's path below `assets` without its last extension, "/" between the parts, bytes that are
// not UTF-8 as U+FFFD: assets/chr/face.nsbtx is chr/face.
std::string asset_path(const std::filesystem::path& assets, const std::filesystem::path& file);

// A key as the index files write it: 16 lowercase hexadecimal digits.
std::string key_name(std::uint64_t key);
// One optional "+", then one or more hexadecimal digits of either case whose value fits in 64 bits
// (leading zeros beyond 16 digits are fine); anything else is none.
std::optional<std::uint64_t> parse_hex_key(std::string_view text);

// The JSON object of an index file in the content folder; none when the file is missing, unreadable,
// not JSON or not an object.
std::optional<nlohmann::json> read_index_object(std::string_view text);
std::optional<std::string> read_index_text(const std::filesystem::path& file);

// The index files' pretty form (two-space indent, no line end after the last brace); empty should
// the writer fail.
std::string index_text(const nlohmann::json& object);

}  // namespace assetindex
