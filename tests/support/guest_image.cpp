/*
 * Reads the build's assembled image file for `name` and wraps it as an engine image based at
 * 0x02000000; a missing file or missing build folder gives nothing.
 */
#include "support/guest_image.h"

#include "util.h"

namespace support {

std::optional<rom::EngineImage> guest_image(const std::string& name) {
#ifdef TD_GUEST_IMAGES
  auto bytes = util::read_file(std::string(TD_GUEST_IMAGES) + "/image_" + name + ".bin");
  if (!bytes) return std::nullopt;
  rom::EngineImage image;
  image.static_base = 0x02000000;
  image.static_image = *std::move(bytes);
  return image;
#else
  (void)name;
  return std::nullopt;
#endif
}

}  // namespace support
