// Writes the translation file that the program carries when it is built without the English
// translation: a valid TDDELTA1 file that rebuilds only a minimal text.json (no speaker table,
// the game's own fixed-width text). Run by the build; usage: make_translation OUTPUT
#include <zlib.h>

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "extract/rom.h"
#include "util.h"

namespace {

void put_leb128(util::Bytes& out, std::uint64_t v) {
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? static_cast<std::uint8_t>(b | 0x80) : b);
  } while (v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: make_translation OUTPUT\n");
    return 1;
  }
  const std::string text = nlohmann::json{{"proportional", false}, {"speakers", nlohmann::json::object()}}.dump();
  util::Bytes ops;  // one literal operation: the whole text
  put_leb128(ops, (std::uint64_t{text.size()} << 1) | 1);
  ops.insert(ops.end(), text.begin(), text.end());

  nlohmann::json file = {{"path", "text.json"}, {"ops", ops.size()}, {"ref", nullptr},
                         {"sha1", extract::sha1_hex(util::as_bytes(text))}, {"size", text.size()}};
  const std::string header = nlohmann::json{{"files", {file}}, {"version", 1}}.dump();

  uLongf packed_size = compressBound(static_cast<uLong>(ops.size()));
  util::Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, ops.data(), static_cast<uLong>(ops.size()), 9) != Z_OK) {
    fmt::print(stderr, "make_translation: compression failed\n");
    return 1;
  }
  packed.resize(packed_size);

  util::Bytes out{'T', 'D', 'D', 'E', 'L', 'T', 'A', '1'};
  for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(header.size() >> (8 * i)));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), packed.begin(), packed.end());
  if (auto s = util::write_file(argv[1], out); !s) {
    fmt::print(stderr, "make_translation: {}\n", s.error());
    return 1;
  }
  return 0;
}
