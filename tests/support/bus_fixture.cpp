/*
 * Lays out a StaticImage as one byte image: the code first, then the autoload data, the autoload
 * list and the 0x20-byte parameter block. Every address in the list and the block is offset by
 * base so that it reads as a guest address. engine() wraps that image for a bus, and blank_bus()
 * builds a bus from the default, empty image.
 */
#include "support/bus_fixture.h"

#include "support/cartridge.h"

namespace support {

util::Bytes StaticImage::build() const {
  util::Bytes img = code;
  // data_start is taken before any autoload data is appended, so it is the guest address of the
  // first autoload's bytes; for example, 8 code bytes at base 0x02000000 give 0x02000008.
  const std::uint32_t data_start = base + static_cast<std::uint32_t>(img.size());
  for (const auto& a : autoloads) img.insert(img.end(), a.data.begin(), a.data.end());
  while (img.size() % 4) img.push_back(0);
  const std::uint32_t list_start = base + static_cast<std::uint32_t>(img.size());
  for (const auto& a : autoloads) {
    const std::size_t at = img.size();
    put_u32(img, at, a.dest);
    put_u32(img, at + 4, static_cast<std::uint32_t>(a.data.size()));
    put_u32(img, at + 8, a.bss);
  }
  // list_end is also the block's own start address, because the block begins right after the list.
  const std::uint32_t list_end = base + static_cast<std::uint32_t>(img.size());
  const std::size_t block = img.size();
  put_u32(img, block + 0x00, list_start);
  put_u32(img, block + 0x04, list_end);
  put_u32(img, block + 0x08, data_start);
  put_u32(img, block + 0x0C, bss_start);
  put_u32(img, block + 0x10, bss_end);
  put_u32(img, block + 0x14, 0);
  put_u32(img, block + 0x18, 0);
  put_u32(img, block + 0x1C, 0xDEC00621);
  return img;
}

rom::EngineImage StaticImage::engine(const std::filesystem::path& folder) const {
  rom::EngineImage e;
  e.static_image = build();
  e.static_base = base;
  e.content_folder = folder;
  return e;
}

ram::MemoryBus blank_bus() { return ram::new_bus(StaticImage{}.engine()); }

}  // namespace support
