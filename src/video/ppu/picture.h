// Pictures handed between the engines, the presenter and the shell.
#pragma once

#include <cstdint>
#include <vector>

namespace ppu {

// Row-major u16 RGB555 (red bits 0-4, green 5-9, blue 10-14), 256 x 192 or s times that each way.
// Bit 15 marks a present pixel in 3D pictures, captures and plane or sprite images; it is clear in
// composed screens.
struct Rgb555Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint16_t> pixels;
  bool operator==(const Rgb555Picture&) const = default;
};

// Row-major red, green, blue, alpha bytes; alpha is always 255.
struct Rgba8Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Rgba8Picture&) const = default;
};

// A 5-bit channel widened to 8 bits.
constexpr std::uint8_t widen5(std::uint32_t c) { return static_cast<std::uint8_t>((c & 31) * 255 / 31); }

}  // namespace ppu
