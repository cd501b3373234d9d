// Writes content folders and patch folders by hand, laid out as extraction and the translation
// leave them, so that the runtime's readers can be tested without a cartridge.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util.h"

namespace support {

using util::Bytes;

struct ContentFolder {
  // A header region: a member of fs/rom.json and its file fs/<name>. `size` is what rom.json
  // declares; the file holds `bytes`, which may be shorter (a cut ROM).
  struct Region {
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    Bytes bytes;
  };
  // A card file: an element of fs/index.json, [start, start + bytes.size()), written to fs/<path>.
  struct CardFile {
    std::uint32_t id = 0;
    std::string path;
    std::uint32_t start = 0;
    Bytes bytes;
    std::uint32_t end() const { return start + static_cast<std::uint32_t>(bytes.size()); }
  };
  struct Overlay {
    std::uint32_t id = 0;
    std::uint32_t base = 0;
    Bytes bytes;  // written to engine/ov{:02}.bin
    std::uint32_t bss = 0;
    std::uint32_t sinit_start = 0, sinit_end = 0;
  };

  std::vector<Region> regions;
  std::vector<CardFile> files;
  Bytes static_image;
  std::uint32_t static_base = 0x02000000;
  std::vector<Overlay> overlays;
  // Replace the generated file texts (for malformed inputs); written as they stand.
  std::optional<std::string> rom_json, index_json, memory_map_json;

  // The allocation table of `files`: entry id = (start, end), 8 bytes each up to the largest id.
  Bytes allocation_table() const;
  // Puts allocation_table() into the region "fat.bin" (after files moved or were added).
  void update_allocation_table();
  // The card's address space as one byte string of `size` bytes: every region's file bytes and every
  // card file at its offset, zero elsewhere. The reference that reads are compared with.
  Bytes card_bytes(std::size_t size) const;
  nlohmann::json memory_map() const;

  // Writes fs/ (region files, card files, rom.json, index.json) and engine/ (static.bin, the
  // overlays, memory_map.json) under `folder`, which is created.
  void write(const std::filesystem::path& folder) const;
};

// A small card: a 0x200-byte header at 0, the allocation table right after it (region "fat.bin"),
// and `files` (ids from 0) placed one after another from `first_file` on, each start aligned to 4.
// An empty file shares its start with the file after it, as on a real card.
ContentFolder small_card(const std::vector<std::pair<std::string, Bytes>>& files, std::uint32_t first_file = 0x400);

// Writes `files` (card path -> bytes) under <patch_folder>/fs.
void write_patch(const std::filesystem::path& patch_folder, const std::vector<std::pair<std::string, Bytes>>& files);

// Writes `data` to `path`, creating its folders; a failure stops the test program.
void write_test_file(const std::filesystem::path& path, util::ByteView data);

}  // namespace support
