// Building the bus: the program the game starts from, placed in main RAM, or the static image with its
// autoload blocks and cleared bss. The content folder may be any folder the player names, so every size
// and address taken from it is checked in 64 bits against the memory it targets before anything is
// copied; content that does not fit stops with a message naming what is wrong.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "bytes.h"
#include "extract/code.h"
#include "core/ram.h"
#include "util.h"

namespace ram {

namespace {

MemoryBus empty_bus() {
  MemoryBus bus;
  bus.geometry = gx::new_engine();
  bus.main_ram.assign(kMainSize, 0);
  bus.palette.assign(kPaletteSize, 0);
  bus.oam.assign(kOamSize, 0);
  bus.itcm.assign(kItcmSize, 0);
  bus.dtcm.assign(kDtcmSize, 0);
  bus.hook_bitmap.assign(kHookWords, 0);
  bus.itcm_hook_bitmap.assign(kItcmHookWords, 0);
  return bus;
}

// How many bytes from `address` on stay inside the one region of the memory map that holds it, so that
// a block written there byte by byte neither wraps inside a mirrored region nor runs into the next one.
// The register store is no place to load content into: 0.
std::uint64_t room_at(std::uint64_t a) {
  if (a >= kDtcmBase && a < kDtcmBase + kDtcmSize) return kDtcmBase + kDtcmSize - a;
  if (a >= kMainBase && a < kMainBase + kMainSize) return kMainBase + kMainSize - a;
  if (a >= 0x02400000 && a < 0x03000000) {
    const std::uint64_t to_mirror_end = kMainSize - (a & (kMainSize - 1));
    return a < kDtcmBase ? std::min(to_mirror_end, kDtcmBase - a) : to_mirror_end;
  }
  if (a < 0x02000000) return kItcmSize - (a & (kItcmSize - 1));
  if ((a >> 24) == 0x05 || (a >> 24) == 0x07) return 0x800 - (a & 0x7FF);
  if (a >= 0x06000000 && a < 0x06900000) return 0x06900000 - a;
  return 0;
}

// Main RAM offset when [a, a + n) lies wholly in main RAM or one of its mirrors, clear of the DTCM.
std::optional<std::uint64_t> main_offset(std::uint64_t a, std::uint64_t n) {
  if (a >= kMainBase && a + n <= kMainBase + kMainSize) return a - kMainBase;
  if (a >= 0x02400000 && a < 0x03000000 && room_at(a) >= n && (a & 0xFFFFC000) != kDtcmBase)
    return a & (kMainSize - 1);
  return std::nullopt;
}

void put_block(MemoryBus& bus, std::uint32_t address, util::ByteView bytes) {
  if (bytes.empty()) return;
  if (const auto at = main_offset(address, bytes.size())) {
    std::memcpy(bus.main_ram.data() + *at, bytes.data(), bytes.size());
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) write8(bus, static_cast<std::uint32_t>(address + i), bytes[i]);
}

void zero_block(MemoryBus& bus, std::uint64_t address, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) write8(bus, static_cast<std::uint32_t>(address + i), 0);
}

void load_program(MemoryBus& bus, const char* what, std::uint64_t load, util::ByteView bytes) {
  if (load < kMainBase || load + bytes.size() > kMainBase + kMainSize)
    util::fatal(fmt::format("{}: {:#x} bytes at {:#x} do not fit main RAM (0x2000000-0x23fffff)", what,
                            bytes.size(), load));
  if (!bytes.empty()) std::memcpy(bus.main_ram.data() + (load - kMainBase), bytes.data(), bytes.size());
}

// Offset in the image of the n bytes at guest address a, when they all lie inside it.
std::optional<std::uint64_t> image_offset(const rom::EngineImage& e, std::uint64_t a, std::uint64_t n) {
  if (a < e.static_base) return std::nullopt;
  const std::uint64_t off = a - e.static_base;
  if (off > e.static_image.size() || n > e.static_image.size() - off) return std::nullopt;
  return off;
}

std::optional<std::uint64_t> find_module_params(util::ByteView img) {
  for (std::uint64_t p = 0; p + 4 <= img.size(); ++p)
    if (bytes::u32_at(img, p) == extract::kModuleParamsMagic) return p;
  return std::nullopt;
}

void run_autoloads(MemoryBus& bus, const rom::EngineImage& e, std::uint64_t list, std::uint64_t list_end,
                   std::uint64_t data) {
  const util::ByteView img = e.static_image;
  for (std::uint64_t entry = list; entry + 12 <= list_end; entry += 12) {
    const auto at = image_offset(e, entry, 12);
    if (!at) util::fatal(fmt::format("engine/static.bin: autoload entry at {:#x} outside the image", entry));
    const std::uint32_t dest = bytes::u32_at(img, *at), size = bytes::u32_at(img, *at + 4), bss = bytes::u32_at(img, *at + 8);
    const auto from = image_offset(e, data, size);
    if (!from)
      util::fatal(fmt::format("engine/static.bin: autoload data at {:#x} ({:#x} bytes) outside the image", data, size));
    if (std::uint64_t{size} + bss > room_at(dest))
      util::fatal(fmt::format("engine/static.bin: autoload of {:#x} bytes to {:#x} does not fit the memory there",
                              std::uint64_t{size} + bss, dest));
    put_block(bus, dest, img.subspan(*from, size));
    zero_block(bus, std::uint64_t{dest} + size, bss);
    data += size;
  }
}

void apply_module_params(MemoryBus& bus, const rom::EngineImage& e) {
  const util::ByteView img = e.static_image;
  const auto p = find_module_params(img);
  if (!p) {
    util::diag("ram: no module parameters in the static image\n");
    return;
  }
  if (*p < 0x1C) util::fatal(fmt::format("engine/static.bin: module parameters at {:#x} start before the image", *p));
  const std::uint64_t block = *p - 0x1C;
  run_autoloads(bus, e, bytes::u32_at(img, block), bytes::u32_at(img, block + 4), bytes::u32_at(img, block + 8));
  const std::uint64_t bss = bytes::u32_at(img, block + 0xC), bss_end = bytes::u32_at(img, block + 0x10);
  if (bss_end <= bss) return;
  if (bss_end - bss > room_at(bss))
    util::fatal(fmt::format("engine/static.bin: static bss {:#x}-{:#x} does not fit the memory there", bss, bss_end));
  zero_block(bus, bss, bss_end - bss);
}

}  // namespace

MemoryBus new_bus(const rom::EngineImage& engine) {
  MemoryBus bus = empty_bus();
  const auto fs = engine.content_folder / "fs";
  const auto header = util::read_file(fs / "header.bin");
  const auto arm9 = util::read_file(fs / "arm9.bin");
  if (header && arm9 && header->size() >= 48) {
    load_program(bus, "fs/arm9.bin", bytes::u32_at(*header, 0x28), *arm9);
    bus.pending_start = bytes::u32_at(*header, 0x24);
    return bus;
  }
  load_program(bus, "engine/static.bin", engine.static_base, engine.static_image);
  apply_module_params(bus, engine);
  return bus;
}

}  // namespace ram
