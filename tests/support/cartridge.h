// Builds small synthetic DS cartridges with game code KXTJ for the tests: header fields, a file
// name table with nested folders, the allocation table, the files, an ARM9 program and overlays.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util.h"

namespace support {

using util::Bytes;

void put_u16(Bytes& b, std::size_t at, std::uint16_t v);
void put_u32(Bytes& b, std::size_t at, std::uint32_t v);
std::uint32_t get_u32(const Bytes& b, std::size_t at);
Bytes bytes_of(std::string_view text);
// Deterministic filler so that files differ from each other.
Bytes pattern(std::size_t size, std::uint32_t seed);

struct OverlayDef {
  std::uint32_t id = 0;
  std::uint32_t ram_address = 0;
  std::uint32_t ram_size = 0;  // 0: the stored file's size
  std::uint32_t bss_size = 0;
  std::uint32_t sinit_start = 0;
  std::uint32_t sinit_end = 0;
  std::uint32_t flags = 0;  // the table's last word (compressed size and flag bits)
  Bytes file;               // bytes as stored in the ROM
};

// Where the builder put things, for tests that check offsets.
struct CartLayout {
  std::uint32_t fnt_offset = 0, fnt_size = 0;
  std::uint32_t fat_offset = 0, fat_size = 0;
  std::uint32_t ovt_offset = 0, ovt_size = 0;
  std::uint32_t arm9_offset = 0;
  std::uint32_t used_size = 0;
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> files;  // path -> start, end
  std::map<std::string, std::uint16_t> ids;                              // path -> file id
};

class CartBuilder {
 public:
  std::string title = "TANDEM PLUS";
  std::string code = "KXTJ";
  std::uint8_t capacity = 9;  // header byte 0x14: ROM size 0x20000 << capacity
  Bytes arm9;                 // ARM9 program as stored
  std::uint32_t arm9_ram = 0x02000000;
  std::uint32_t arm9_entry = 0x02000800;
  std::vector<OverlayDef> overlays;
  std::vector<std::pair<std::string, Bytes>> files;  // card files by path, in name-table order
  std::vector<std::string> empty_folders;

  CartBuilder& add(std::string path, Bytes data) {
    files.emplace_back(std::move(path), std::move(data));
    return *this;
  }
  Bytes build(CartLayout* layout = nullptr) const;
};

}  // namespace support
