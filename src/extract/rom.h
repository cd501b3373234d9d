// The ROM check that opens every extraction, and the error value all extraction steps share.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "util.h"

namespace extract {

inline constexpr std::uint32_t kGameCode = 0x4A54584B;  // "KXTJ" read as a little-endian u32
inline constexpr std::size_t kMinRomSize = 0x4000;

struct RomInfo {
  std::string title;      // header bytes 0..11 up to the first zero, as Latin-1
  std::string game_code;  // the four bytes at 0x0C
  std::string sha1;       // 40 lowercase hex digits over the whole ROM
  std::uint64_t size = 0;
};

struct ExtractError {
  enum class Kind { Io, WrongRom, Damaged };
  Kind kind;
  std::string text;  // the platform's I/O error text, or the reason

  static ExtractError io(std::string t) { return {Kind::Io, std::move(t)}; }
  static ExtractError wrong_rom(std::string t) { return {Kind::WrongRom, std::move(t)}; }
  static ExtractError damaged(std::string t) { return {Kind::Damaged, std::move(t)}; }
  bool operator==(const ExtractError&) const = default;
};

template <class T>
using ExtractResult = std::expected<T, ExtractError>;

inline std::unexpected<ExtractError> damaged(std::string reason) {
  return std::unexpected(ExtractError::damaged(std::move(reason)));
}

ExtractResult<RomInfo> open_rom(util::ByteView rom);
// Writes one extracted file whole; a failure is an I/O error of the extraction.
ExtractResult<void> write_bytes(const std::filesystem::path& path, util::ByteView data);
std::string format_error(const ExtractError& error);

// The little-endian u32 at offset; bytes past the end of the ROM read as zero.
std::uint32_t header_u32(util::ByteView rom, std::uint64_t offset);

// Each byte as two lowercase hex digits. With sha1_hex, the one digest text of the program.
std::string hex_digest(util::ByteView data);
inline std::string sha1_hex(util::ByteView data) { return hex_digest(util::sha1(data)); }

}  // namespace extract
