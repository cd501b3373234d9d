// A whole extraction of a ROM into the content folder: the complete synthetic cartridge (packed static
// image and overlays, archives with compressed entries and nested containers, scrambled scripts),
// changed byte by byte as the input says. Whatever the bytes, the extraction ends in bounds; when it
// succeeds the folder is complete and names this ROM, and when it fails no content folder is left.
// Input: changes of four bytes: a selector (header, file name table, file allocation table, overlay
// table, or anywhere), a little-endian 16-bit offset into that part, the byte to store.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "extract/content.h"
#include "support/cartridge.h"

namespace {

namespace fs = std::filesystem;

struct Base {
  util::Bytes rom;
  support::CartLayout layout;
};

const Base& base() {
  static const Base b = [] {
    Base made;
    made.rom = support::full_cartridge().cart.build(&made.layout);
    return made;
  }();
  return b;
}

const fs::path& scratch() {
  static const fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("td_fuzz_extract_rom_" + std::to_string(::getpid()));
    fs::create_directories(p);
    std::atexit([] { std::error_code ec; fs::remove_all(root, ec); });
    return p;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Base& b = base();
  util::Bytes rom = b.rom;
  const support::CartLayout& l = b.layout;
  const std::uint64_t parts[4][2] = {
      {0, 0x200}, {l.fnt_offset, l.fnt_size}, {l.fat_offset, l.fat_size}, {l.ovt_offset, l.ovt_size}};
  for (std::size_t at = 0; at + 4 <= size; at += 4) {
    const std::uint64_t offset = data[at + 1] | std::uint64_t{data[at + 2]} << 8;
    const std::uint32_t selector = data[at] % 5;
    std::uint64_t where = 0;
    if (selector < 4 && parts[selector][1] != 0)
      where = parts[selector][0] + offset % parts[selector][1];
    else
      where = offset * 997 % rom.size();
    if (where < rom.size()) rom[where] = data[at + 3];
  }
  const fs::path content = scratch() / "content";
  std::error_code ec;
  fs::remove_all(content, ec);
  const auto done = extract::extract(content, rom, [](auto, auto, auto) {});
  if (done) {
    const auto manifest = extract::read_manifest(content);
    if (!extract::content_complete(content) || !manifest || manifest->rom_sha1 != extract::sha1_hex(rom))
      __builtin_trap();
  } else if (fs::exists(content)) {
    __builtin_trap();
  }
  fs::remove_all(content, ec);
  return 0;
}
