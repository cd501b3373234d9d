// The card's address space is rebuilt from the content folder's lists at every start; whatever those
// lists hold, building the view and reading any range of it must stay in bounds, and a read split in
// two must give the same bytes as the whole read.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "natives/sdk/rom_view.h"
#include "support/cartridge.h"
#include "support/content_folder.h"

namespace {

namespace fs = std::filesystem;

// Card files and patch files that the lists may name; written once per process.
const fs::path& scratch() {
  static const fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("td_fuzz_rom_view_" + std::to_string(::getpid()));
    support::write_test_file(p / "content/fs/a.bin", support::pattern(0x300, 1));
    support::write_test_file(p / "content/fs/header.bin", support::pattern(0x200, 2));
    support::write_test_file(p / "content/fs/d/b.bin", support::pattern(0x10, 3));
    support::write_patch(p / "patch", {{"a.bin", support::pattern(0x123, 4)}, {"d/b.bin", {}}});
    ::unsetenv("TD_NO_PATCH");
    std::atexit([] { std::error_code ec; fs::remove_all(root, ec); });
    return p;
  }();
  return root;
}

// The input is fs/rom.json, fs/index.json and fs/fat.bin, separated by NUL bytes.
std::string_view next_part(std::string_view& rest) {
  auto cut = rest.find('\0');
  std::string_view part = rest.substr(0, cut);
  rest = cut == rest.npos ? std::string_view() : rest.substr(cut + 1);
  return part;
}

// Reads find their first region by a binary search over the region ends, which ascend as long as
// the lists describe a card whose regions do not overlap; only then must a split read agree.
bool ends_ascend(const sdk::RomView& view) {
  for (std::size_t i = 1; i < view.regions.size(); ++i)
    if (view.regions[i - 1].end > view.regions[i].end) return false;
  return true;
}

void check_read(const sdk::RomView& view, std::uint32_t offset, std::uint32_t length) {
  util::Bytes whole = sdk::read_rom(view, offset, length);
  if (whole.size() != length) __builtin_trap();
  if (std::uint64_t{offset} + length > 0xFFFFFFFF) return;  // a wrapping read is all zeros as a whole
  if (!ends_ascend(view)) return;
  util::Bytes split(length, 0xCC);
  std::uint32_t half = length / 2;
  sdk::read_rom_into(view, offset, std::span(split).first(half));
  sdk::read_rom_into(view, offset + half, std::span(split).subspan(half));
  if (split != whole) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path content = scratch() / "content";
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  support::write_test_file(content / "fs/rom.json", util::as_bytes(next_part(rest)));
  support::write_test_file(content / "fs/index.json", util::as_bytes(next_part(rest)));
  support::write_test_file(content / "fs/fat.bin", util::as_bytes(rest));

  sdk::RomView view = sdk::open_rom_view(content);
  for (std::size_t i = 1; i < view.regions.size(); ++i)
    if (view.regions[i - 1].start > view.regions[i].start) __builtin_trap();
  for (const auto& r : view.regions) {
    std::uint32_t length = std::min<std::uint32_t>(r.end - r.start + 8, 0x1000);
    check_read(view, r.start - 4, length);
    check_read(view, r.end - 2, 5);
  }
  check_read(view, 0, 0x800);
  return 0;
}
