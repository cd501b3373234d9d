// Memory buses for tests: a static image with module parameters laid out as the game's linker lays
// them out (autoload data, the autoload list, then the parameter block ending in its magic word), and
// a bus built from it with no content folder behind it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "rom.h"
#include "core/ram.h"
#include "util.h"

namespace support {

struct Autoload {
  std::uint32_t dest = 0;
  util::Bytes data;
  std::uint32_t bss = 0;
};

struct StaticImage {
  util::Bytes code;  // placed at the image's start
  std::vector<Autoload> autoloads;
  std::uint32_t bss_start = 0, bss_end = 0;
  std::uint32_t base = 0x02000000;

  // code, then every autoload's data, then the list (12 bytes an entry), then the 0x20-byte
  // parameter block whose last word is 0xDEC00621.
  util::Bytes build() const;
  // An engine image holding build(), loaded from `folder` (which need not exist).
  rom::EngineImage engine(const std::filesystem::path& folder = "/nonexistent/content") const;
};

// A bus over a small static image without autoloads or bss: every region zero.
ram::MemoryBus blank_bus();

}  // namespace support
