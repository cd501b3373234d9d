// Static images of ARM code assembled at build time from support/guest/image_*.s and linked at
// 0x02000000. Without the ARM cross tools there are none: tests start with GUEST_IMAGE_REQUIRE, which
// skips them.
#pragma once

#include <optional>
#include <string>

#include "rom.h"

namespace support {

// The engine image whose static image is the assembled `name` (image_<name>.s), based at 0x02000000.
std::optional<rom::EngineImage> guest_image(const std::string& name);

}  // namespace support

#define GUEST_IMAGE_REQUIRE(var, name)                                       \
  auto var##_loaded = ::support::guest_image(name);                          \
  if (!var##_loaded) GTEST_SKIP() << "no ARM cross assembler in this build"; \
  rom::EngineImage& var = *var##_loaded
