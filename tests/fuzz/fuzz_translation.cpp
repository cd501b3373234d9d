// The translation file: its header and its application into the patch folder. Whatever the file
// holds, the application ends, stays in bounds and keeps the player's own entries of the patch folder
// (here mods/keep.txt); the files it writes are the ones its list names, with the digests it states.
// Input: a first byte, then with an even first byte the file's bytes as they are, with an odd one a
// header text and an operation stream separated by the first NUL (the stream is compressed here, so
// that mutations reach the operations).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "extract/rom.h"
#include "patchfile.h"
#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/translation.h"

namespace {

namespace fs = std::filesystem;

const util::Bytes kKeep = support::bytes_of("the player's own file");

// A content folder with reference files, written once per process.
const fs::path& scratch() {
  static const fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("td_fuzz_translation_" + std::to_string(::getpid()));
    support::write_test_file(p / "content/fs/a.bin", support::bytes_of("Reference bytes of a card file 0123456789"));
    support::write_test_file(p / "content/fs/d/b.bin", support::pattern(0x40, 3));
    std::atexit([] { std::error_code ec; fs::remove_all(root, ec); });
    return p;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  util::Bytes file;
  if (data[0] % 2 == 0) {
    file.assign(data + 1, data + size);
  } else {
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto cut = rest.find('\0');
    const std::string_view header = rest.substr(0, cut);
    const std::string_view ops = cut == rest.npos ? std::string_view() : rest.substr(cut + 1);
    file = support::TranslationBuilder::raw(header, support::zlib_compress(util::as_bytes(ops)));
  }
  const fs::path patch = scratch() / "patch";
  support::write_test_file(patch / "mods/keep.txt", kKeep);
  const auto parsed = patchfile::parse_header(file);
  const util::Status applied = patchfile::apply(scratch() / "content", file, patch, [](auto, auto, auto) {});
  if (applied && !parsed) __builtin_trap();
  // The last entry of a path is the one on disk; a translation that names the player's folder itself
  // is left out of the check.
  std::map<std::string, std::string> digests;
  bool names_mods = false;
  if (applied) {
    for (const auto& f : parsed->header.at("files")) {
      const std::string path = f.at("path").get<std::string>();
      digests[path] = f.at("sha1").get<std::string>();
      names_mods = names_mods || path.starts_with("mods");
    }
  }
  if (!names_mods && util::read_file(patch / "mods/keep.txt").value_or(util::Bytes{}) != kKeep) __builtin_trap();
  for (const auto& [path, digest] : digests) {
    const auto written = util::read_file(patch / path);
    if (!written || extract::sha1_hex(*written) != digest) __builtin_trap();
  }
  return 0;
}
