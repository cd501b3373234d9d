#include "natives/sdk/rom_view.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "bytes.h"
#include "extract/content.h"
#include "util.h"

namespace sdk {
namespace {

using nlohmann::json;

constexpr std::uint64_t kReplacementAlign = 0x200;

struct CardFile {
  std::uint64_t id = 0;
  std::string path;
};

// The allocation table's region as fs/rom.json gives it.
struct TableRegion {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

std::optional<json> read_json(const std::filesystem::path& path) {
  auto data = util::read_file(path);
  if (!data) return std::nullopt;
  auto value = util::parse_json(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Element i of a JSON array as a ROM offset: 0 when missing or not a non-negative integer, else its
// low 32 bits.
std::uint32_t element_u32(const json& array, std::size_t i) {
  if (i >= array.size()) return 0;
  return static_cast<std::uint32_t>(util::json_uint(array[i]).value_or(0));
}

std::uint64_t round_up(std::uint64_t value) { return (value + kReplacementAlign - 1) / kReplacementAlign * kReplacementAlign; }

void add_file_region(RomView& view, std::uint32_t start, std::uint32_t end, std::filesystem::path file) {
  view.regions.push_back(RomRegion{start, end, std::move(file)});
}

void add_memory_region(RomView& view, std::uint32_t start, std::uint32_t end, util::Bytes bytes) {
  view.regions.push_back(RomRegion{start, end, std::make_shared<const util::Bytes>(std::move(bytes))});
}

// Removes exactly the region that held a file: an empty file shares its start with the file after
// it, and removing by start alone would blank that neighbour too.
void remove_region_matching(RomView& view, std::uint32_t start, std::uint32_t end) {
  std::erase_if(view.regions, [&](const RomRegion& r) { return r.start == start && r.end == end; });
}

// The header regions of fs/rom.json; returns the allocation table's region when the file names one.
std::optional<TableRegion> add_header_regions(RomView& view, const std::filesystem::path& fs) {
  std::optional<TableRegion> table;
  auto regions = read_json(fs / "rom.json");
  if (!regions || !regions->is_object()) return table;
  for (const auto& [name, value] : regions->items()) {
    if (!value.is_array() || !util::safe_component(name)) continue;
    std::uint32_t start = element_u32(value, 0);
    std::uint32_t end = start + element_u32(value, 1);  // 32-bit, as the card's offsets are
    add_file_region(view, start, end, fs / name);
    if (name == "fat.bin") table = TableRegion{start, end};
  }
  return table;
}

// The card files of fs/index.json, each at [start, end) backed by its file; returns them by id.
std::vector<CardFile> add_card_files(RomView& view, const std::filesystem::path& fs) {
  std::vector<CardFile> files;
  auto index = read_json(fs / "index.json");
  if (!index || !index->is_array()) return files;
  for (const auto& entry : *index) {
    if (!entry.is_array()) continue;
    // A path from the file becomes a path on disk: anything that could leave `fs` is left out.
    std::string path = entry.size() > 1 && entry[1].is_string() ? entry[1].get<std::string>() : std::string();
    if (!util::safe_relative_path(path)) continue;
    std::uint64_t id = entry.empty() ? 0 : util::json_uint(entry[0]).value_or(0);
    add_file_region(view, element_u32(entry, 2), element_u32(entry, 3), fs / path);
    files.push_back(CardFile{id, std::move(path)});
  }
  return files;
}

void put_u32(util::Bytes& b, std::uint64_t at, std::uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Lays the patch folder's files after the card's last byte and points the allocation table at them.
void add_patch_overlay(RomView& view, const std::filesystem::path& patch_fs, TableRegion table_region,
                       util::Bytes table, const std::vector<CardFile>& files) {
  std::uint64_t last_end = 0;
  for (const auto& r : view.regions) last_end = std::max<std::uint64_t>(last_end, r.end);
  std::uint64_t free = round_up(last_end);
  view.replacement_area_start = free <= 0xFFFFFFFF ? static_cast<std::uint32_t>(free) : kNoReplacementArea;
  for (const auto& file : files) {
    auto replacement = util::read_file(patch_fs / file.path);
    if (!replacement || file.id >= table.size() / 8) continue;  // id * 8 + 8 would pass the table
    std::uint64_t end = free + replacement->size();
    if (end > 0xFFFFFFFF) continue;  // no room left in the 32-bit card space
    const std::uint64_t entry = file.id * 8;
    remove_region_matching(view, *bytes::read_u32(table, entry), *bytes::read_u32(table, entry + 4));
    add_memory_region(view, static_cast<std::uint32_t>(free), static_cast<std::uint32_t>(end), std::move(*replacement));
    put_u32(table, entry, static_cast<std::uint32_t>(free));
    put_u32(table, entry + 4, static_cast<std::uint32_t>(end));
    view.replaced_paths.push_back(file.path);
    free = round_up(end);
  }
  if (view.replaced_paths.empty()) return;
  remove_region_matching(view, table_region.start, table_region.end);
  std::uint64_t table_end = std::min<std::uint64_t>(std::uint64_t{table_region.start} + table.size(), 0xFFFFFFFF);
  add_memory_region(view, table_region.start, static_cast<std::uint32_t>(table_end), std::move(table));
}

void copy_from_file(const std::filesystem::path& file, std::uint32_t offset, std::span<std::uint8_t> out) {
  // Without waiting: a named pipe in the content folder would block open() until a writer came. It
  // is refused, and the bytes stay zero as for a missing file.
  const auto opened = util::open_plain_file(file);
  if (!opened) return;
  const int fd = opened->fd;
  // A file that ends early (or fails part-way) leaves the rest of `out` as it was: zero.
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
}

void copy_from_memory(const util::Bytes& bytes, std::uint32_t offset, std::span<std::uint8_t> out) {
  if (std::uint64_t{offset} + out.size() > bytes.size()) return;
  std::copy_n(bytes.begin() + offset, out.size(), out.begin());
}

}  // namespace

RomView open_rom_view(const std::filesystem::path& content_folder) {
  RomView view;
  const auto fs = content_folder / "fs";
  auto table_region = add_header_regions(view, fs);
  auto files = add_card_files(view, fs);
  auto patch = extract::sibling_folder(content_folder, "patch");
  if (patch && !std::getenv("TD_NO_PATCH") && table_region) {
    const auto patch_fs = *patch / "fs";
    std::error_code ec;
    if (std::filesystem::is_directory(patch_fs, ec)) {
      if (auto table = util::read_file(fs / "fat.bin"))
        add_patch_overlay(view, patch_fs, *table_region, std::move(*table), files);
    }
  }
  std::stable_sort(view.regions.begin(), view.regions.end(),
                   [](const RomRegion& a, const RomRegion& b) { return a.start < b.start; });
  return view;
}

void read_rom_into(const RomView& view, std::uint32_t offset, std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  const std::uint32_t end = static_cast<std::uint32_t>(offset + out.size());
  // First region that ends after the offset. Regions of the card do not overlap, so their ends
  // ascend with their starts; the search itself stays in bounds whatever the list holds.
  std::size_t lo = 0, hi = view.regions.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (view.regions[mid].end > offset) hi = mid; else lo = mid + 1;
  }
  for (std::size_t i = lo; i < view.regions.size() && view.regions[i].start < end; ++i) {
    const RomRegion& r = view.regions[i];
    std::uint32_t from = std::max(r.start, offset), to = std::min(r.end, end);
    if (from >= to) continue;
    auto part = out.subspan(from - offset, to - from);
    if (const auto* file = std::get_if<std::filesystem::path>(&r.source)) {
      copy_from_file(*file, from - r.start, part);
    } else {
      copy_from_memory(*std::get<std::shared_ptr<const util::Bytes>>(r.source), from - r.start, part);
    }
  }
}

util::Bytes read_rom(const RomView& view, std::uint32_t offset, std::uint32_t length) {
  util::Bytes out(length);
  read_rom_into(view, offset, out);
  return out;
}

void remove_region_at(RomView& view, std::uint32_t offset) {
  std::erase_if(view.regions, [&](const RomRegion& r) { return r.start == offset; });
}

}  // namespace sdk
