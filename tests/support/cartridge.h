// Builds small synthetic DS cartridges with game code KXTJ for the tests: header fields, a file
// name table with nested folders, the allocation table, the files, an ARM9 program and overlays.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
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

// The ARM9 program of a cartridge as the DS system library lays it out: module parameters (with
// the autoload table's place and the packed image's end) early in the image, the autoload blocks
// and their table at its end, and everything after the parameters packed with the backward LZ.
struct AutoloadDef {
  std::uint32_t address = 0;
  Bytes bytes;
  std::uint32_t bss = 0;
};

struct CodeImageDef {
  std::uint32_t load = 0x02000000;
  std::uint32_t size = 0x118000;   // the plain static image; the voice tables need 0x116400
  std::uint32_t params_at = 0x800;  // offset of the module parameters
  std::vector<AutoloadDef> autoloads;
  bool packed = true;
  Bytes trailer;  // stored after the packed image, outside its region
  std::uint32_t seed = 1;
};

struct CodeImage {
  Bytes stored;                      // as the card holds it
  Bytes plain;                       // what the static image unpacks to
  std::uint32_t compressed_end = 0;  // guest address written into the parameters; 0 when not packed
};

CodeImage build_code_image(const CodeImageDef& def);

// An overlay file packed with the backward LZ; flags get bit 24 and the packed length.
OverlayDef packed_overlay(std::uint32_t id, std::uint32_t ram_address, const Bytes& plain);

// Compressible filler that looks like code and tables: runs, repeats and some noise.
Bytes compressible(std::size_t size, std::uint32_t seed);

// A script as the card stores it: magic, key bytes, step, then the text scrambled.
Bytes scramble_script(std::string_view magic, std::uint8_t k0, std::uint8_t k1, std::uint8_t k2, std::uint8_t step,
                      std::string_view text);

// The complete synthetic cartridge: packed static image with ITCM, DTCM and another autoload
// block, packed and stored overlays (ids 0, 1, 7 and 123), archives with LZ entries and nested
// containers, and scrambled scripts, next to plain files.
struct FullCartridge {
  CartBuilder cart;
  CodeImage code;
  std::vector<Bytes> overlay_plain;  // per overlay of cart.overlays, what it unpacks to
};
FullCartridge full_cartridge();
// One full cartridge built on first use and shared by the tests of a process.
const FullCartridge& shared_full_cartridge();

}  // namespace support
