// Encoders for the DS's LZ formats, so that every decoder can be checked by round trips: the
// forward LZ10 and LZ11 streams of the archives and the backward LZ of the code image. Token
// writers build hand-made streams for edge cases. Test tools only.
#pragma once

#include <cstdint>

#include "util.h"

namespace support {

using util::Bytes;
using util::ByteView;

// Groups items under flag bytes, bit 7 first, as every one of the formats does.
class FlagStream {
 public:
  // Starts a new item: a literal (set = false) or a back-reference (set = true).
  void item(bool set);
  void byte(std::uint8_t b) { out_.push_back(b); }
  Bytes& bytes() { return out_; }

 private:
  Bytes out_;
  std::size_t flag_at_ = 0;
  int used_ = 8;
};

// A forward LZ10 or LZ11 stream written token by token: the 4-byte header with type and size,
// then literals and copies exactly as asked (no checks, so broken streams can be made too).
class LzWriter {
 public:
  LzWriter(std::uint8_t type, std::uint32_t size);
  LzWriter& literal(std::uint8_t b);
  LzWriter& literals(ByteView data);
  // LZ10: 3..18, dist 1..4096. LZ11: the form that fits the length (1..65808 with its rules).
  LzWriter& copy(std::uint32_t length, std::uint32_t distance);
  // Raw bytes at the end (for streams that stop inside an item).
  LzWriter& raw(std::uint8_t b);
  Bytes finish() const { return stream_bytes(); }

 private:
  Bytes stream_bytes() const;
  std::uint8_t type_;
  Bytes head_;
  FlagStream body_;
};

// Greedy compressors; the output decodes back to the input.
Bytes encode_lz10(ByteView data);
Bytes encode_lz11(ByteView data);

// A backward-LZ image: the bytes up to the region end (raw prefix, packed region, footer).
struct BlzImage {
  Bytes bytes;
  std::size_t raw_prefix = 0;  // bytes at the start left as they are
  bool packed = false;         // false: nothing gained, footer with R = 0 and X = 0 appended
};
// Packs data from its end backwards the way the DS system library does, keeping at least
// keep_raw bytes at the start unpacked (the start-up code that unpacks the rest) and choosing the
// split so that the in-place decoding never overwrites bytes it has still to read. pad adds that
// many 0xFF bytes between the packed bytes and the footer.
BlzImage encode_blz(ByteView data, std::size_t keep_raw = 0, std::uint8_t pad = 0);

}  // namespace support
