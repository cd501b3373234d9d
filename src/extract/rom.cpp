/*
 * Checks that a card image is the expected game and summarizes it, reads little-endian header
 * words, hex-encodes digests, writes extracted files and turns the shared ExtractError into text
 * for the user. open_rom is the check that comes before any other extraction step, and it uses
 * header_u32 for the game code and sha1_hex for the digest.
 */
#include "extract/rom.h"

#include <algorithm>

#include <fmt/format.h>

namespace extract {

ExtractResult<RomInfo> open_rom(util::ByteView rom) {
  // The size check comes first so that the later subspans at 0x0C and at 0 (12 bytes) always lie
  // inside the image.
  if (rom.size() < kMinRomSize) return std::unexpected(ExtractError::wrong_rom("too small for a DS ROM"));
  // Decoded before the comparison so that a refusal can quote the four bytes, with control
  // characters escaped.
  auto code = util::utf8_lossy(rom.subspan(0x0C, 4));
  if (header_u32(rom, 0x0C) != kGameCode)
    return std::unexpected(ExtractError::wrong_rom(fmt::format("game code {}", util::escape_controls(code))));

  RomInfo info;
  auto title = rom.subspan(0, 12);
  // With no zero byte, find returns end and all 12 bytes become the title.
  auto zero = std::find(title.begin(), title.end(), std::uint8_t{0});
  info.title = util::latin1_to_utf8(title.first(static_cast<std::size_t>(zero - title.begin())));
  info.game_code = std::move(code);
  info.sha1 = sha1_hex(rom);
  info.size = rom.size();
  return info;
}

std::string format_error(const ExtractError& error) {
  switch (error.kind) {
    case ExtractError::Kind::Io: return error.text;
    case ExtractError::Kind::WrongRom: return fmt::format("this is not a Tandem+ ROM ({})", error.text);
    case ExtractError::Kind::Damaged: return fmt::format("the ROM looks damaged ({})", error.text);
  }
  // Only reached for a kind value outside the three enumerators.
  return error.text;
}

std::uint32_t header_u32(util::ByteView rom, std::uint64_t offset) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) {
    std::uint64_t at = offset + i;
    // The at >= offset test catches offset + i wrapping past 2^64. Bytes past the end add nothing:
    // with a 0x4E-byte image and offset 0x4C, only the two low bytes are filled.
    if (at >= offset && at < rom.size()) v |= std::uint32_t{rom[at]} << (8 * i);
  }
  return v;
}

std::string hex_digest(util::ByteView data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    // High nibble first, so 0xA7 becomes "a7".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

ExtractResult<void> write_bytes(const std::filesystem::path& path, util::ByteView data) {
  if (auto w = util::write_file(path, data); !w) return std::unexpected(ExtractError::io(w.error()));
  return {};
}

}  // namespace extract
