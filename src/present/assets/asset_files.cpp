/*
 * Lists the files under an asset folder in a fixed order and turns each into an asset path,
 * converts 64-bit keys to and from hexadecimal text, and reads and writes the text of an index
 * held as a JSON object. sorted_files builds on walk_files; asset_path, the key helpers and the
 * index helpers each stand alone.
 */
#include "present/assets/asset_files.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util.h"

namespace assetindex {

namespace fs = std::filesystem;

// Uses its own stack of folders instead of recursion, so the order found follows the listings;
// sorted_files gives the stable order.
void walk_files(const fs::path& folder, std::vector<fs::path>& out) {
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A failed step ends that listing: what it gave so far stays.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code entry_ec;
      const fs::file_status own = it->symlink_status(entry_ec);
      if (entry_ec) continue;
      if (fs::is_directory(own)) {
        pending.push_back(it->path());
        continue;
      }
      // A link to a folder is neither descended into nor listed, so links cannot make the walk
      // loop; a link to a file is listed.
      if (fs::is_symlink(own) && fs::is_directory(fs::status(it->path(), entry_ec))) continue;
      out.push_back(it->path());
    }
  }
}

std::vector<fs::path> sorted_files(const fs::path& folder) {
  std::vector<fs::path> files;
  walk_files(folder, files);
  // path's own order compares component by component, each as bytes.
  std::sort(files.begin(), files.end());
  return files;
}

// For assets "/a" and file "/a/ui/title.png" this gives "ui/title"; bytes that are not UTF-8 are
// passed through utf8_lossy first.
std::string asset_path(const fs::path& assets, const fs::path& file) {
  fs::path rel = file.lexically_relative(assets);
  rel.replace_extension();
  std::string text = util::utf8_lossy(util::as_bytes(rel.native()));
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Always 16 lowercase digits: key 0x2a gives "000000000000002a".
std::string key_name(std::uint64_t key) { return fmt::format("{:016x}", key); }

// One optional '+', then hex digits of either case, so "+2A" gives 42. Leading zeros are free;
// more than 16 significant digits fail.
std::optional<std::uint64_t> parse_hex_key(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    if (value >> 60) return std::nullopt;  // a fifth nibble would fall off the top
    value = value << 4 | digit;
  }
  return value;
}

std::optional<std::string> read_index_text(const fs::path& file) {
  auto bytes = util::read_file(file);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<nlohmann::json> read_index_object(std::string_view text) {
  auto value = util::parse_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

// A nlohmann exception thrown while formatting gives an empty string in place of an error.
std::string index_text(const nlohmann::json& object) {
  try {
    return util::json_pretty(object);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

}  // namespace assetindex
