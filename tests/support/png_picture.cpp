/*
 * Converts between RGB555 pictures and 8-bit RGBA PNG files through libpng's simplified png_image
 * interface. write_png widens each 5-bit channel with ppu::widen5 and turns bit 15 into alpha 255
 * or 0. read_png has libpng convert any file to RGBA, narrows each channel back to 5 bits and sets
 * bit 15 for any nonzero alpha. Failures return libpng's message text.
 */
#include "support/png_picture.h"

#include <png.h>

#include <vector>

namespace support {

namespace {

// Rounds to the nearest 5-bit level: 0 gives 0, and 255 gives (7905 + 127) / 255 = 31.
std::uint8_t narrow8(std::uint8_t v) { return static_cast<std::uint8_t>((v * 31 + 127) / 255); }

}  // namespace

std::expected<void, std::string> write_png(const std::filesystem::path& path, const ppu::Rgb555Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(std::size_t{picture.width} * picture.height * 4);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    const std::uint16_t p = picture.pixels[i];
    rgba[4 * i] = ppu::widen5(p);
    rgba[4 * i + 1] = ppu::widen5(p >> 5);
    rgba[4 * i + 2] = ppu::widen5(p >> 10);
    rgba[4 * i + 3] = (p & 0x8000) != 0 ? 255 : 0;
  }
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr))
    return std::unexpected(std::string(image.message));
  return {};
}

std::expected<ppu::Rgb555Picture, std::string> read_png(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::unexpected(std::string(image.message));
  // Set after the header is read, so libpng converts whatever the file holds to 8-bit RGBA and
  // PNG_IMAGE_SIZE sizes the buffer for that.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::unexpected(std::string(image.message));
  }
  ppu::Rgb555Picture out{image.width, image.height, std::vector<std::uint16_t>(std::size_t{image.width} * image.height)};
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    const std::uint32_t r = narrow8(rgba[4 * i]), g = narrow8(rgba[4 * i + 1]), b = narrow8(rgba[4 * i + 2]);
    out.pixels[i] = static_cast<std::uint16_t>(r | (g << 5) | (b << 10) | (rgba[4 * i + 3] != 0 ? 0x8000 : 0));
  }
  return out;
}

}  // namespace support
