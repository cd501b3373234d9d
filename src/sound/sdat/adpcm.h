// The IMA-ADPCM step shared by the wave decoder and the hardware channels, which differ only in the
// floor they clamp the predictor to.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace sdat {

inline constexpr std::array<std::int32_t, 89> kAdpcmSteps = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
inline constexpr std::array<std::int32_t, 8> kIndexChanges = {-1, -1, -1, -1, 2, 4, 6, 8};
inline constexpr std::uint32_t kMaxAdpcmIndex = 88;

// One nibble: the predictor moves by the current step's share and is clamped to [floor, 32767]; the
// step index follows the nibble's magnitude.
inline void adpcm_step(std::int32_t& predictor, std::uint32_t& index, std::uint32_t nibble, std::int32_t floor) {
  const std::int32_t step = kAdpcmSteps[std::min(index, kMaxAdpcmIndex)];
  std::int32_t diff = step >> 3;
  if (nibble & 4) diff += step;
  if (nibble & 2) diff += step >> 1;
  if (nibble & 1) diff += step >> 2;
  predictor = std::clamp((nibble & 8) ? predictor - diff : predictor + diff, floor, 32767);
  const std::int32_t next = static_cast<std::int32_t>(index) + kIndexChanges[nibble & 7];
  index = static_cast<std::uint32_t>(std::clamp<std::int32_t>(next, 0, kMaxAdpcmIndex));
}

}  // namespace sdat
