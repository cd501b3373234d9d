#include "rom.h"

#include <fmt/format.h>

#include "bytes.h"

namespace rom {

util::Result<std::uint32_t> find_static_word(const EngineImage& image, std::uint32_t address) {
  // The difference is taken in 32 bits, so an address below the base becomes an offset of almost
  // 4 GiB; the bound is then tested in 64 bits, so that offset can never wrap back into the image.
  std::uint64_t offset = static_cast<std::uint32_t>(address - image.static_base);
  auto word = bytes::read_u32(image.static_image, offset);
  if (!word) return util::fail(fmt::format("address {:#x} outside the static image", address));
  return *word;
}

std::uint32_t read_static_word(const EngineImage& image, std::uint32_t address) {
  auto word = find_static_word(image, address);
  if (!word) util::fatal(word.error());
  return *word;
}

}  // namespace rom
