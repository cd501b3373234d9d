// RGB555 pictures as 8-bit RGBA PNG files, for golden images: each 5-bit channel is widened as the
// screens widen it, bit 15 (a present pixel) becomes alpha 255 and its absence alpha 0. The widening is
// one to one, so reading a file back gives the very picture that was written.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "video/ppu/picture.h"

namespace support {

std::expected<void, std::string> write_png(const std::filesystem::path& path, const ppu::Rgb555Picture& picture);
std::expected<ppu::Rgb555Picture, std::string> read_png(const std::filesystem::path& path);

}  // namespace support
