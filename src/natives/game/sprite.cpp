// A sprite record is 0x38 bytes: priority (u8 at +0x19, above 63 counts as 63), active (u8 at +0x1B),
// flags (u8 at +0x24: bit 0 second list set, bit 1 not linked) and the next record of its list (u32 at
// +0x28). A list set is 64 heads, one per priority. The routines find the records, list sets and
// tables through their literal pools (guest memory) or the static image.
#include "natives/game/sprite.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/machine.h"
#include "core/ram.h"
#include "natives/game/memory.h"

namespace natives {

namespace {

constexpr std::uint32_t kRecords = 256;
constexpr std::uint32_t kRecordSize = 0x38;
constexpr std::uint32_t kPriorities = 64;
enum RecordField : std::uint32_t { kPriority = 0x19, kActive = 0x1B, kFlags = 0x24, kNext = 0x28 };
constexpr std::uint8_t kSecondSet = 1;
constexpr std::uint8_t kNotLinked = 2;

constexpr std::uint32_t kBuildPriorityLists = 0x020485D0;

void set_field(runtime::Machine& machine, ext::NativeArgs args, std::uint32_t count, std::uint32_t literal,
               std::uint32_t offset) {
  ram::write32(machine.bus, rom::read_static_word(machine, literal) + offset, ext::arg(args, count, 0));
}

// Zeroes n bytes byte by byte as the game does; plain main RAM at once, anything else through the bus.
void clear_bytes(ram::MemoryBus& bus, std::uint32_t address, std::uint32_t n) {
  if (std::uint8_t* p = main_ram_span(bus, address, n)) {
    std::memset(p, 0, n);
    return;
  }
  for (std::uint32_t i = 0; i < n; ++i) ram::write8(bus, address + i, 0);
}

struct ListPass {
  std::uint64_t counted = 0;  // records drawn plus records visited
  bool looped = false;
};

// Walks each list of the set from priority 63 down to 0, drawing the active records with the shared
// routine and then the set's own one. The next record is read after both calls, which may relink it.
void draw_lists(runtime::Machine& machine, ext::Host& host, std::uint32_t heads, std::uint32_t second_routine,
                ListPass& pass) {
  for (std::uint32_t p = kPriorities; p-- > 0;) {
    std::uint32_t record = ram::read32(machine.bus, heads + 4 * p);
    for (std::uint32_t visited = 0; record != 0; ++visited) {
      if (visited == kSpriteListBound) {
        pass.looped = true;
        break;
      }
      if (ram::read8(machine.bus, record + kActive) != 0) {
        ++pass.counted;
        call_with_words(machine, host, 0x0204933C, {record});
        call_with_words(machine, host, second_routine, {record});
      }
      record = ram::read32(machine.bus, record + kNext);
      ++pass.counted;
    }
  }
}

// The sizes of an OAM entry, from the game's tables indexed by shape and size.
struct SizeTables {
  std::uint32_t size_mask = 0;
  std::uint32_t widths = 0;
  std::uint32_t heights = 0;

  std::uint32_t index(std::uint32_t w) const {
    const std::uint32_t s = w & size_mask;
    return ((s >> 11) & 0x18) + 2 * (s >> 30);
  }
  std::uint32_t width(const ram::MemoryBus& bus, std::uint32_t w) const { return ram::read16(bus, widths + index(w)); }
  std::uint32_t height(const ram::MemoryBus& bus, std::uint32_t w) const {
    return ram::read16(bus, heights + index(w));
  }
};

void copy_entry(ram::MemoryBus& bus, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t i = 0; i < 6; i += 2) ram::write16(bus, to + i, ram::read16(bus, from + i));
}

std::int32_t as_signed(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// Bits 0 to 31 of (m0 * x + m1 * y + 0x1000) >> 12 with 64-bit products; the wrapping sum keeps them.
std::uint32_t rotate(std::uint32_t m0, std::uint32_t x, std::uint32_t m1, std::uint32_t y) {
  const auto mul = [](std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint64_t>(std::int64_t{as_signed(a)} * as_signed(b));
  };
  return static_cast<std::uint32_t>((mul(m0, x) + mul(m1, y) + 0x1000) >> 12);
}

}  // namespace

std::uint32_t Sprite_SetField8(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  set_field(machine, args, count, 0x020886C0, 0x08);
  return 0;
}

std::uint32_t Sprite_SetFieldc(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  set_field(machine, args, count, 0x020886D0, 0x0C);
  return 0;
}

std::uint32_t Sprite_SetField20(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  set_field(machine, args, count, 0x020886F4, 0x20);
  return 0;
}

std::uint32_t Sprite_ClearAnimation(runtime::Machine& machine, ext::Host& host, ext::NativeArgs, std::uint32_t) {
  clear_bytes(machine.bus, rom::read_static_word(machine, 0x02089D3C), 0x1614);
  const std::uint32_t state = rom::read_static_word(machine, 0x02089D40);
  ram::write32(machine.bus, state, 1);
  for (const std::uint32_t offset : {0x0Cu, 0x10u, 0x14u}) ram::write32(machine.bus, state + offset, 0xFFFFFFFF);
  call_with_words(machine, host, 0x0208827C, {});  // SpriteSystem_Init
  call_with_words(machine, host, 0x02084E78, {});  // Bg_ClearState
  return 0;
}

std::uint32_t Sprite_ClearContext(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  clear_bytes(machine.bus, rom::read_static_word(machine, 0x0208A280), 0x15E0);
  const std::uint32_t context = rom::read_static_word(machine, 0x0208A284);
  for (const std::uint32_t offset : {0x28u, 0x2Cu, 0x30u}) ram::write32(machine.bus, context + offset, 0);
  return 0;
}

std::uint32_t Sprite_BuildPriorityLists(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  ram::MemoryBus& bus = machine.bus;
  const std::uint32_t first_set = ram::read32(bus, 0x02048668);
  const std::uint32_t second_set = ram::read32(bus, 0x0204866C);
  for (std::uint32_t p = 0; p < kPriorities; ++p) {
    ram::write32(bus, first_set + 4 * p, 0);
    ram::write32(bus, second_set + 4 * p, 0);
  }
  const std::uint32_t records = ram::read32(bus, ram::read32(bus, 0x02048670));
  std::uint64_t linked = 0;
  std::uint64_t unlinked = 0;
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    const std::uint32_t record = records + kRecordSize * i;
    if (ram::read8(bus, record + kActive) == 0) continue;
    const std::uint8_t flags = ram::read8(bus, record + kFlags);
    if (flags & kNotLinked) {
      ++unlinked;
      continue;
    }
    const std::uint32_t priority = std::min<std::uint32_t>(ram::read8(bus, record + kPriority), kPriorities - 1);
    const std::uint32_t head = ((flags & kSecondSet) ? second_set : first_set) + 4 * priority;
    ram::write32(bus, record + kNext, ram::read32(bus, head));  // in front of the list
    ram::write32(bus, head, record);
    ++linked;
  }
  machine.charge_time(2124 + 14 * linked + 3 * unlinked);
  return 0;
}

std::uint32_t Sprite_DrawAll(runtime::Machine& machine, ext::Host& host, ext::NativeArgs, std::uint32_t) {
  ram::MemoryBus& bus = machine.bus;
  const std::uint32_t first_set = ram::read32(bus, 0x020491C0);
  const std::uint32_t first_done = ram::read32(bus, 0x020491C4);
  const std::uint32_t second_set = ram::read32(bus, 0x020491C8);
  const std::uint32_t second_done = ram::read32(bus, 0x020491CC);
  const std::uint32_t records_pointer = ram::read32(bus, 0x020491D0);
  call_with_words(machine, host, kBuildPriorityLists, {});

  ListPass pass;
  draw_lists(machine, host, first_set, 0x02048C34, pass);
  call_with_words(machine, host, 0x02049064, {});
  write32_watched(bus, first_done, 0);
  draw_lists(machine, host, second_set, 0x02048CEC, pass);
  write32_watched(bus, second_done, 1);

  const std::uint32_t records = ram::read32(bus, records_pointer);
  std::uint64_t third = 0;
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    const std::uint32_t record = records + kRecordSize * i;
    if (ram::read8(bus, record + kActive) == 0) continue;
    call_with_words(machine, host, 0x02049308, {record});
    ++third;
  }
  if (pass.looped)
    machine.messages.push_back("Sprite_DrawAll: a sprite list loops back on itself; its drawing stopped after 256 records");
  machine.charge_time(2449 + 5 * pass.counted + 2 * third);
  return 0;
}

std::uint32_t Sprite_CopyCellOamsWithFlip(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                          std::uint32_t count) {
  ram::MemoryBus& bus = machine.bus;
  const auto a = [&](std::uint32_t i) { return ext::arg(args, count, i); };
  const std::uint32_t dst = a(0), pos = a(1), cell = a(3), matrix = a(4), offset = a(5), affine = a(6), flags = a(7);
  const SizeTables sizes{ram::read32(bus, 0x0204997C), ram::read32(bus, 0x02049980), ram::read32(bus, 0x02049984)};
  const std::uint32_t x_mask = ram::read32(bus, 0x02049988);
  const std::uint32_t keep_mask = ram::read32(bus, 0x0204998C);
  const std::uint32_t position_mask = ram::read32(bus, 0x02049990);

  // The limit is a signed count of free entries: none left (or fewer than none) keeps nothing.
  const std::int32_t limit = as_signed(a(2));
  const std::uint32_t n = limit <= 0 ? 0 : std::min<std::uint32_t>(static_cast<std::uint32_t>(limit), ram::read16(bus, cell));
  const std::uint32_t entries = ram::read32(bus, cell + 4);
  std::uint64_t units = 28 + 34 * std::uint64_t{n} + (n > 0 ? 4 : 0);
  if (n == 0) {
    machine.charge_time(units);
    return 0;
  }
  if (matrix == 0 && offset == 0) {
    for (std::uint32_t k = 0; k < n; ++k) copy_entry(bus, entries + 6 * k, dst + 8 * k);
    machine.charge_time(units);
    return n;
  }

  std::uint32_t kept = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t d = dst + 8 * kept;  // a dropped entry is overwritten by the next one
    copy_entry(bus, entries + 6 * k, d);
    const std::uint32_t w = ram::read32(bus, d);
    const std::uint32_t wf = sizes.width(bus, w) * 4096;
    const std::uint32_t hf = sizes.height(bus, w) * 4096;
    // Position in 20.12: the 9-bit x and the 8-bit y, both sign-extended.
    const std::uint32_t xw = w & x_mask;
    std::uint32_t x = (static_cast<std::uint32_t>(as_signed(xw) >> 4) & 0xFFFFF000) | (xw >= 0x01000000 ? 0xFFF00000 : 0);
    std::uint32_t y = (w & 0xFF) * 4096 - ((w & 0xFF) >= 128 ? 0x100000 : 0);
    if (flags & 1) x = 0 - (wf + x);
    if (flags & 2) y = 0 - (y + hf);
    std::uint32_t placed_x = x;
    std::uint32_t placed_y = y;
    if (matrix != 0) {
      std::array<std::uint32_t, 4> m{};
      for (std::uint32_t i = 0; i < 4; ++i) m[i] = ram::read32(bus, matrix + 4 * i);
      const std::uint32_t w2 = ram::read32(bus, d);
      const bool double_size = (w2 & 0x300) == 0x300;
      units += double_size ? 136 : 117;
      if (flags & 3) units += 10;
      // A double-size entry is placed by the centre of its doubled box.
      const std::uint32_t cx = double_size ? x + sizes.width(bus, w2) * 2048 : x;
      const std::uint32_t cy = double_size ? y + sizes.height(bus, w2) * 2048 : y;
      std::uint32_t nw = (w2 & keep_mask) | affine << 25 | 0x100;
      if (flags & 3) nw = (w2 & 0x30000000) | (nw & 0xCFFFFFFF);  // the flip bits stay with the entry
      ram::write32(bus, d, nw);
      const std::uint32_t hw = (sizes.width(bus, nw) >> 1) & 0x7FFF;
      const std::uint32_t hh = (sizes.height(bus, nw) >> 1) & 0x7FFF;
      placed_x = rotate(m[0], cx, m[2], cy) - 4096 * hw + m[2] * hh + m[0] * hw;
      placed_y = rotate(m[1], cx, m[3], cy) - 4096 * hh + m[3] * hh + m[1] * hw;
    }
    if (offset != 0) {
      units += 14;
      const std::uint32_t ox = ram::read32(bus, offset);
      const std::uint32_t oy = ram::read32(bus, offset + 4);
      x += ox;
      y += oy;
      placed_x += ox;
      placed_y += oy;
    }
    ram::write32(bus, pos + 8 * kept, placed_x);
    ram::write32(bus, pos + 8 * kept + 4, placed_y);
    if (as_signed(wf + x) < 0) {
      units += 48;
    } else if (as_signed(x) > 0x100000) {
      units += 50;
    } else if (as_signed(hf + y) < 0) {
      units += 53;
    } else if (as_signed(y) > 0xC0000) {
      units += 55;
    } else {
      const std::uint32_t w3 = ram::read32(bus, d);
      ram::write32(bus, d,
                   ((16 * placed_x + 0x8000) & 0x01FF0000) | (((placed_y + 0x800) >> 12) & 0xFF) | (w3 & position_mask));
      ++kept;
      units += 73;
    }
  }
  machine.charge_time(units);
  return kept;
}

}  // namespace natives
