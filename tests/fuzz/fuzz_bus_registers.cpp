// Guest code writes whatever values it likes to the I/O registers: DMA sizes and addresses, divider
// operands, card commands, VRAMCNT. Each 10-byte record is one access: kind, size, address, value.
#include <cstdint>
#include <cstring>

#include "core/ram.h"
#include "core/ram/io.h"

namespace {
ram::MemoryBus& shared_bus() {
  static ram::MemoryBus bus = [] {
    rom::EngineImage e;
    e.static_image = {0x21, 0x06, 0xC0, 0xDE};  // module parameters naming nothing to load
    e.static_image.insert(e.static_image.begin(), 0x1C, 0);
    e.static_base = 0x02000000;
    e.content_folder = "/nonexistent/fuzz-content";
    return ram::new_bus(e);
  }();
  return bus;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ram::MemoryBus& bus = shared_bus();
  for (std::size_t at = 0; at + 10 <= size; at += 10) {
    const std::uint8_t kind = data[at];
    const std::uint32_t sizes[] = {1, 2, 4, 4};
    const std::uint32_t n = sizes[data[at + 1] & 3];
    std::uint32_t address, value;
    std::memcpy(&address, data + at + 2, 4);
    std::memcpy(&value, data + at + 6, 4);
    // Most records aim at the I/O page so that the registers with effects are reached often.
    if (kind & 0x80) address = 0x04000000 | (address & 0x7FF);
    switch (kind & 7) {
      case 0: ram::write(bus, address, value, n); break;
      case 1: (void)ram::read(bus, address, n); break;
      case 2: (void)ram::store_word(bus, address, value); break;
      case 3: (void)ram::load_word(bus, address); break;
      case 4: ram::write8(bus, address, static_cast<std::uint8_t>(value)); break;
      case 5: ram::set_hook(bus, address); (void)ram::hook_marked(bus, value); break;
      case 6: (void)vram::read_mapped(bus.vram, static_cast<vram::VramKind>(value % 9), address, value); break;
      default: (void)ram::io::divide(value & 3, address * 0x100000001ull, value); break;
    }
  }
  // Pages outside the I/O space stop at the cap; the I/O space's own are bounded by its size.
  std::size_t io_pages = 0;
  for (const auto& [page, bytes] : bus.registers.pages) io_pages += (page >> 16) == 0x04;
  if (bus.registers.pages.size() - io_pages > ram::RegisterStore::kMaxPages || io_pages > 0x10000) __builtin_trap();
  return 0;
}
