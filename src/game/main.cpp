// The game executable. The desktop shell is not built yet: for now the program checks the ROM
// file it is given and lists the files of its card, which is all the game content reader does so far.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "extract/rom.h"
#include "extract/tables.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help") {
    fmt::print(stderr, "usage: game ROM.nds\n"
                       "Tandem+ is still being built: this version only checks a ROM file and lists its card files.\n");
    return argc < 2 ? 1 : 0;
  }
  auto data = util::read_file(argv[1]);
  if (!data) {
    fmt::print(stderr, "{}\n", data.error());
    return 1;
  }
  auto info = extract::open_rom(*data);
  if (!info) {
    fmt::print(stderr, "{}\n", extract::format_error(info.error()));
    return 1;
  }
  auto files = extract::read_file_tables(*data);
  if (!files) {
    fmt::print(stderr, "{}\n", extract::format_error(files.error()));
    return 1;
  }
  fmt::print("{} ({}), {} bytes, sha1 {}\n", info->title, info->game_code, info->size, info->sha1);
  for (const auto& f : *files) fmt::print("{:5} {:#010x} {:8} {}\n", f.id, f.start, f.end - f.start, f.path);
  return 0;
}
