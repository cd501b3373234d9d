// The voice decoder: ITU-T G.722.1 (16 kHz sampling, 320-sample frames, 14 regions) and its 14 kHz
// annex (32 kHz sampling, 640-sample frames, 28 regions), with the standard's 16-bit fixed-point
// arithmetic. The decoder has no constant tables of its own: it reads them from the game's own
// tables, stored by extraction as a TDTB table pack and laid out again at their guest addresses.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "util.h"

namespace siren {

inline constexpr std::uint32_t kImageBase = 0x02000000;
inline constexpr std::uint32_t kImageLimit = 0x02400000;  // 4 MiB of main memory
inline constexpr std::uint32_t kMaxFrameBits = 960;        // the largest frame the standard knows
inline constexpr int kMaxFrameLength = 640;

// The transform's constant tables, read once from the image when the pack is loaded.
struct TransformTables {
  std::array<std::array<std::int16_t, 10>, 10> core{};    // core[i][k]
  std::array<std::array<std::int16_t, 10>, 10> core_columns{};  // core[i][k] at [k][i]
  std::int32_t core_safe_sum = 0;  // a block whose inputs' magnitudes sum to at most this never saturates
  std::array<std::vector<std::int16_t>, 6> rotations;     // span 20 first: (cosine, minus sine) pairs
  bool rotations_bounded = false;  // no rotation value is -32768
  std::array<std::uint8_t, 320> dither320{};              // one bit per entry
  std::array<std::uint8_t, 640> dither640{};
  std::array<std::int16_t, 320> bias320{};
  std::array<std::int16_t, 320> window320{};
  std::array<std::int16_t, 640> window640{};
};

// The tables laid out in guest order: byte i of the image stands for guest address kImageBase + i.
struct TablePack {
  util::Bytes image;
  TransformTables transform;

  // Little-endian reads by guest address; a read that would reach outside the image yields 0.
  std::int16_t i16(std::int64_t address) const;
  std::uint32_t u32(std::int64_t address) const;
  // Entry `index` (possibly negative) of the i16 table at `table`.
  std::int16_t entry(std::uint32_t table, std::int64_t index) const { return i16(table + 2 * index); }
};

// Fails with "not an TDTB table pack", "empty pack" or "truncated pack". A pack whose entry list is
// cut short, whose tables lie below kImageBase or reach past kImageLimit, or whose tables overlap, is
// also a "truncated pack".
util::Result<std::shared_ptr<const TablePack>> load_table_pack(util::ByteView data);

struct SirenDecoder {
  std::shared_ptr<const TablePack> tables;
  std::array<std::uint32_t, 4> seeds{1, 1, 1, 1};
  std::array<std::int16_t, 640> previous_coefficients{};  // the last good frame's
  std::array<std::int16_t, 320> previous_samples{};       // second half of the last transform
  int regions = 14;
  int frame_length = 320;
  std::int32_t previous_scale_shift = 0;
};

// 14 regions and 320 samples when `frame_length` is 320, else 28 regions and 640 samples.
SirenDecoder make_decoder(std::shared_ptr<const TablePack> tables, std::uint32_t frame_length);

// Error bits of a frame: 1 a remaining bit was 0, 2 more bits used than the frame has, 4 a power
// index out of range, 8 a decoding tree that does not end within its node count.
struct DecodeResult {
  bool frame_error = false;
  int error_bits = 0;
};

// Decodes one frame of `bits` bits (at most kMaxFrameBits are read; the rest is ignored) from `words`,
// most significant bit of each word first; bits past the last word read 0. Writes
// `decoder.frame_length` samples to `out`, which must hold that many. Allocates nothing.
DecodeResult decode_frame(SirenDecoder& decoder, std::span<const std::uint16_t> words, std::uint32_t bits,
                          std::span<std::int16_t> out);

struct DecodedFrame {
  std::vector<std::int16_t> samples;
  bool frame_error = false;
};
DecodedFrame decode_frame(SirenDecoder& decoder, std::span<const std::uint16_t> words, std::uint32_t bits);

}  // namespace siren
