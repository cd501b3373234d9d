#include "support/ppu_scene.h"

#include <png.h>

#include <cstdio>
#include <memory>

#include "support/bus_fixture.h"

namespace support {

PpuScene::PpuScene() : bus_(blank_bus()) {}

void PpuScene::map_bank(int bank, std::uint8_t control) {
  write8(vram::kControlAddress[static_cast<std::size_t>(bank)], static_cast<std::uint8_t>(control | 0x80));
}

void PpuScene::bank_write16(int bank, std::uint32_t offset, std::uint16_t v) {
  std::uint8_t* b = bus_.vram.bytes.data() + vram::kBankOffset[static_cast<std::size_t>(bank)];
  b[offset] = static_cast<std::uint8_t>(v);
  b[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t PpuScene::bank_read16(int bank, std::uint32_t offset) const {
  const std::uint8_t* b = bus_.vram.bytes.data() + vram::kBankOffset[static_cast<std::size_t>(bank)];
  return static_cast<std::uint16_t>(b[offset] | (b[offset + 1] << 8));
}

void PpuScene::scroll(int e, int bg, std::uint16_t h, std::uint16_t v) {
  write16(io(e) + 0x10 + 4 * bg, h);
  write16(io(e) + 0x12 + 4 * bg, v);
}

void PpuScene::affine(int e, int bg, std::int16_t pa, std::int16_t pb, std::int16_t pc, std::int16_t pd,
                      std::int32_t x, std::int32_t y) {
  const std::uint32_t r = io(e) + (bg == 2 ? 0x20 : 0x30);
  write16(r, static_cast<std::uint16_t>(pa));
  write16(r + 2, static_cast<std::uint16_t>(pb));
  write16(r + 4, static_cast<std::uint16_t>(pc));
  write16(r + 6, static_cast<std::uint16_t>(pd));
  write32(r + 8, static_cast<std::uint32_t>(x) & 0x0FFFFFFF);
  write32(r + 12, static_cast<std::uint32_t>(y) & 0x0FFFFFFF);
}

void PpuScene::window(int e, int n, std::uint8_t left, std::uint8_t right, std::uint8_t top, std::uint8_t bottom) {
  write16(io(e) + 0x40 + 2 * n, static_cast<std::uint16_t>(left << 8 | right));
  write16(io(e) + 0x44 + 2 * n, static_cast<std::uint16_t>(top << 8 | bottom));
}

void PpuScene::blend(int e, std::uint16_t bldcnt, std::uint16_t bldalpha, std::uint16_t bldy) {
  write16(io(e) + 0x50, bldcnt);
  write16(io(e) + 0x52, bldalpha);
  write16(io(e) + 0x54, bldy);
}

void PpuScene::tile4(std::uint32_t address, const std::array<std::uint8_t, 64>& pixels) {
  for (std::uint32_t i = 0; i < 64; i += 2)
    write8(address + i / 2, static_cast<std::uint8_t>((pixels[i] & 15) | (pixels[i + 1] << 4)));
}

void PpuScene::tile8(std::uint32_t address, const std::array<std::uint8_t, 64>& pixels) {
  for (std::uint32_t i = 0; i < 64; ++i) write8(address + i, pixels[i]);
}

void PpuScene::fill_tile4(std::uint32_t address, std::uint8_t index) {
  std::array<std::uint8_t, 64> p;
  p.fill(index);
  tile4(address, p);
}

void PpuScene::fill_tile8(std::uint32_t address, std::uint8_t index) {
  std::array<std::uint8_t, 64> p;
  p.fill(index);
  tile8(address, p);
}

void PpuScene::text_entry(std::uint32_t map, std::uint32_t i, std::uint32_t tile, bool hflip, bool vflip,
                          std::uint32_t palette) {
  write16(map + 2 * i, static_cast<std::uint16_t>((tile & 0x3FF) | (hflip ? 0x400 : 0) | (vflip ? 0x800 : 0) |
                                                  ((palette & 15) << 12)));
}

void PpuScene::sprite(int e, std::uint32_t index, const SpriteFields& f) {
  std::uint32_t a0 = (f.y & 0xFF) | ((f.mode & 3) << 10) | (f.colour256 ? 0x2000 : 0) | ((f.shape & 3) << 14);
  if (f.affine) a0 |= 0x100 | (f.double_size ? 0x200 : 0);
  else if (f.hidden) a0 |= 0x200;
  std::uint32_t a1 = (static_cast<std::uint32_t>(f.x) & 0x1FF) | ((f.size & 3) << 14);
  if (f.affine) a1 |= (f.group & 31) << 9;
  else a1 |= (f.hflip ? 0x1000 : 0) | (f.vflip ? 0x2000 : 0);
  const std::uint32_t a2 = (f.tile & 0x3FF) | ((f.priority & 3) << 10) | ((f.palette & 15) << 12);
  const std::uint32_t at = oam(e) + 8 * index;
  write16(at, static_cast<std::uint16_t>(a0));
  write16(at + 2, static_cast<std::uint16_t>(a1));
  write16(at + 4, static_cast<std::uint16_t>(a2));
}

void PpuScene::sprite_matrix(int e, std::uint32_t group, std::int16_t pa, std::int16_t pb, std::int16_t pc,
                             std::int16_t pd) {
  const std::uint32_t at = oam(e) + 32 * group;
  write16(at + 6, static_cast<std::uint16_t>(pa));
  write16(at + 14, static_cast<std::uint16_t>(pb));
  write16(at + 22, static_cast<std::uint16_t>(pc));
  write16(at + 30, static_cast<std::uint16_t>(pd));
}

void PpuScene::hide_all_sprites(int e) {
  for (std::uint32_t i = 0; i < 128; ++i) write16(oam(e) + 8 * i, 0x200);
}

std::uint16_t rgb555_at(const ppu::Rgba8Picture& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* px = p.rgba.data() + 4 * (std::size_t{y} * p.width + x);
  auto narrow = [](std::uint32_t v) { return (v * 31 + 254) / 255; };  // inverse of c * 255 / 31
  return rgb(narrow(px[0]), narrow(px[1]), narrow(px[2]));
}

bool write_png(const std::filesystem::path& path, const ppu::Rgba8Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, picture.rgba.data(), 0, nullptr) != 0;
}

std::optional<ppu::Rgba8Picture> read_png(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  ppu::Rgba8Picture out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace support
