// A synthetic cartridge of this game whose code draws a known picture: its start routine sets up the
// two 2D engines (engine A on the upper screen showing a bitmap from VRAM, engine B a plain backdrop)
// and every routine the frame driver and power-on call is a stub that returns 0.
#pragma once

#include <cstdint>

#include "util.h"
#include "video/ppu/picture.h"

namespace gui {

// The picture, in RGB555: the upper screen is white in rows 0-31, below that red in columns 0-127 and
// green in columns 128-255; the lower screen is blue.
inline constexpr std::uint16_t kWhite = 0x7FFF, kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;
std::uint16_t upper_pixel(std::uint32_t x, std::uint32_t y);

util::Bytes drawing_cartridge();

// An RGB555 colour as the X server shows it: 0xRRGGBB, each channel widened as the 2D engines do.
inline std::uint32_t rgb888(std::uint16_t c) {
  return std::uint32_t{ppu::widen5(c)} << 16 | ppu::widen5(c >> 5) << 8 | ppu::widen5(c >> 10);
}

}  // namespace gui
