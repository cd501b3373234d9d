/*
 * Turns a ContentFolder description into files on disk: regions and card files go under fs/ with
 * rom.json and index.json describing them, and the static image and overlays go under engine/ with
 * memory_map.json. allocation_table and card_bytes both derive from the same file list. After
 * files change, update_allocation_table must run so that the fat.bin region matches them.
 * small_card builds such a description, and write_test_file creates the folders before each write.
 */
#include "support/content_folder.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "support/cartridge.h"

namespace support {

namespace fs = std::filesystem;

Bytes ContentFolder::allocation_table() const {
  Bytes table;
  for (const auto& f : files) {
    // put_u32 grows the table, so it runs to 8*(largest id+1) bytes; ids without a file stay zero,
    // and for duplicate ids the last file's entry wins.
    put_u32(table, std::size_t{f.id} * 8, f.start);
    put_u32(table, std::size_t{f.id} * 8 + 4, f.end());
  }
  return table;
}

// Every region named "fat.bin" gets the table, and its declared size follows the new bytes.
void ContentFolder::update_allocation_table() {
  for (auto& r : regions) {
    if (r.name != "fat.bin") continue;
    r.bytes = allocation_table();
    r.size = static_cast<std::uint32_t>(r.bytes.size());
  }
}

Bytes ContentFolder::card_bytes(std::size_t size) const {
  Bytes card(size, 0);
  auto place = [&](std::uint32_t at, const Bytes& data) {
    // Bytes past size are dropped. Files are placed after regions, so file bytes win where the two
    // overlap.
    for (std::size_t i = 0; i < data.size() && at + i < card.size(); ++i) card[at + i] = data[i];
  };
  for (const auto& r : regions) place(r.offset, r.bytes);
  for (const auto& f : files) place(f.start, f.bytes);
  return card;
}

nlohmann::json ContentFolder::memory_map() const {
  nlohmann::json map = nlohmann::json::object();
  map["static"] = {{"base", static_base}, {"size", static_image.size()}, {"sha1", "0"}};
  for (const auto& o : overlays) {
    // The key is "ov" plus a two-digit id, e.g. 7 gives "ov07", matching the overlay's file name.
    map[fmt::format("ov{:02}", o.id)] = {{"base", o.base},
                                         {"size", o.bytes.size()},
                                         {"bss", o.bss},
                                         {"sinit", {o.sinit_start, o.sinit_end}},
                                         {"sha1", "0"}};
  }
  return map;
}

void ContentFolder::write(const fs::path& folder) const {
  nlohmann::json rom = nlohmann::json::object();
  for (const auto& r : regions) {
    write_test_file(folder / "fs" / r.name, r.bytes);
    rom[r.name] = {r.offset, r.size};
  }
  nlohmann::json index = nlohmann::json::array();
  for (const auto& f : files) {
    write_test_file(folder / "fs" / f.path, f.bytes);
    index.push_back({f.id, f.path, f.start, f.end()});
  }
  // A set override text is written in place of the generated JSON.
  write_test_file(folder / "fs" / "rom.json", util::as_bytes(rom_json.value_or(util::json_compact(rom))));
  write_test_file(folder / "fs" / "index.json", util::as_bytes(index_json.value_or(util::json_compact(index))));

  write_test_file(folder / "engine" / "static.bin", static_image);
  for (const auto& o : overlays) write_test_file(folder / "engine" / fmt::format("ov{:02}.bin", o.id), o.bytes);
  write_test_file(folder / "engine" / "memory_map.json",
                  util::as_bytes(memory_map_json.value_or(util::json_pretty(memory_map()))));
}

ContentFolder small_card(const std::vector<std::pair<std::string, Bytes>>& files, std::uint32_t first_file) {
  ContentFolder c;
  std::uint32_t at = first_file;
  for (std::size_t i = 0; i < files.size(); ++i) {
    c.files.push_back({static_cast<std::uint32_t>(i), files[i].first, at, files[i].second});
    // The next start is rounded up to 4: a 5-byte file at 0x400 ends at 0x405, so the next file
    // starts at 0x408; an empty file leaves at unchanged.
    at = (c.files.back().end() + 3) / 4 * 4;
  }
  c.regions.push_back({"header.bin", 0, 0x200, pattern(0x200, 0xEAD)});
  c.regions.push_back({"fat.bin", 0x200, 0, {}});
  c.update_allocation_table();
  // The table takes 8 bytes per file, so with the default first_file 0x400 at most 64 files fit
  // after the header.
  if (0x200 + c.regions.back().size > first_file) throw std::logic_error("allocation table runs into the files");
  return c;
}

void write_patch(const fs::path& patch_folder, const std::vector<std::pair<std::string, Bytes>>& files) {
  fs::create_directories(patch_folder / "fs");
  for (const auto& [path, data] : files) write_test_file(patch_folder / "fs" / path, data);
}

void write_test_file(const fs::path& path, util::ByteView data) {
  fs::create_directories(path.parent_path());
  // A failed write throws runtime_error carrying the error text.
  if (auto s = util::write_file(path, data); !s) throw std::runtime_error(s.error());
}

}  // namespace support
