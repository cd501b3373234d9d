// Native-hook marks: where the interpreter stops to let a native run instead of guest code.
#include <algorithm>

#include "core/ram.h"

namespace ram {

namespace {

// The bitmap word and bit of a marked halfword, when the address has one.
std::uint64_t* mark_word(MemoryBus& bus, std::uint32_t a, std::uint64_t& bit) {
  bit = std::uint64_t{1} << ((a >> 1) & 63);
  if (a - kMainBase < kMainSize) {
    const std::uint32_t word = (a - kMainBase) >> 7;
    return word < bus.hook_bitmap.size() ? &bus.hook_bitmap[word] : nullptr;
  }
  if (a - kItcmBase < kItcmSize) {
    const std::uint32_t word = (a - kItcmBase) >> 7;
    return word < bus.itcm_hook_bitmap.size() ? &bus.itcm_hook_bitmap[word] : nullptr;
  }
  return nullptr;
}

bool has_bitmap(std::uint32_t a) { return a - kMainBase < kMainSize || a - kItcmBase < kItcmSize; }

}  // namespace

void set_hook(MemoryBus& bus, std::uint32_t address) {
  std::uint64_t bit = 0;
  if (std::uint64_t* w = mark_word(bus, address, bit))
    *w |= bit;
  else if (!has_bitmap(address))
    bus.hook_set.insert(address & ~1u);
}

void clear_hook(MemoryBus& bus, std::uint32_t address) {
  std::uint64_t bit = 0;
  if (std::uint64_t* w = mark_word(bus, address, bit))
    *w &= ~bit;
  else if (!has_bitmap(address))
    bus.hook_set.erase(address & ~1u);
}

void clear_all_hooks(MemoryBus& bus) {
  std::fill(bus.hook_bitmap.begin(), bus.hook_bitmap.end(), 0);
  std::fill(bus.itcm_hook_bitmap.begin(), bus.itcm_hook_bitmap.end(), 0);
  bus.hook_set.clear();
}

}  // namespace ram
