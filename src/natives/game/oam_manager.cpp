// A manager record: type (u32 at +0x00, which block of the shadow area and which copy routine), the
// owned OAM entries first/last/next (u16 at +0x04/+0x06/+0x08), the owned affine sets first/last/next
// (u16 at +0x0A/+0x0C/+0x0E) and the transfer mode (u32 at +0x14: 0 entry by entry, else one block).
// A manager of type t owns the 0x540-byte block at shadow + 0x540 t, whose shadow OAM starts at
// +0x100; affine set p lives in the attribute-3 halfwords of entries 4p to 4p + 3. Each routine finds
// the shadow area through its own literal pool word. Index arithmetic is 16-bit, addresses 32-bit, and
// a range whose first index is above its last is empty everywhere.
#include "natives/game/oam_manager.h"

#include "core/machine.h"
#include "core/ram.h"
#include "natives/game/memory.h"

namespace natives {

namespace {

enum ManagerField : std::uint32_t {
  kType = 0x00,
  kFirst = 0x04,
  kLast = 0x06,
  kNext = 0x08,
  kFirstAffine = 0x0A,
  kLastAffine = 0x0C,
  kNextAffine = 0x0E,
  kMode = 0x14,
};

constexpr std::uint32_t kBlockSize = 0x540;
constexpr std::uint32_t kShadowOam = 0x100;
constexpr std::uint32_t kAffineParameter = 0x106;  // attribute 3 of the set's first entry

constexpr std::uint32_t kCpuCopy16 = 0x0201E88C;
constexpr std::uint32_t kLoadMain = 0x0201107C;
constexpr std::uint32_t kLoadSub = 0x02011068;
constexpr std::uint32_t kFlushRange = 0x020211E8;
constexpr std::uint32_t kInvalidateRange = 0x020211B0;
constexpr std::uint32_t kMainOam = 0x07000000;
constexpr std::uint32_t kSubOam = 0x07000400;
constexpr std::uint32_t kHiddenY = 0x00C0;  // y = 192: below the screen

std::uint32_t half(const ram::MemoryBus& bus, std::uint32_t manager, ManagerField field) {
  return ram::read16(bus, manager + field);
}

std::uint32_t block_of(const ram::MemoryBus& bus, std::uint32_t manager, std::uint32_t shadow_literal) {
  return ram::read32(bus, shadow_literal) + kBlockSize * ram::read32(bus, manager + kType);
}

// The entries from first to last (16-bit), none when first is above last.
std::uint32_t range_size(std::uint32_t first, std::uint32_t last) {
  return first > last ? 0 : (last - first + 1) & 0xFFFF;
}

// One piece of the transfer through the manager's copy routine: the two OAM loads are done in place
// (the copy and the load's own time), any other routine is called with (source, offset, size).
void copy_piece(runtime::Machine& machine, ext::Host& host, std::uint32_t routine, std::uint32_t src,
                std::uint32_t offset, std::uint32_t size) {
  if (routine == kLoadMain) {
    call_with_words(machine, host, kCpuCopy16, {src, kMainOam + offset, size});
    machine.charge_time(3);
  } else if (routine == kLoadSub) {
    call_with_words(machine, host, kCpuCopy16, {src, kSubOam + offset, size});
    machine.charge_time(4);
  } else {
    call_with_words(machine, host, routine, {src, offset, size});
  }
}

std::uint32_t copy_routine(const ram::MemoryBus& bus, std::uint32_t manager) {
  return ram::read32(bus, ram::read32(bus, 0x0201164C) + 4 * ram::read32(bus, manager + kType));
}

std::uint32_t load_oam(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count,
                       std::uint32_t oam, std::uint64_t units) {
  call_with_words(machine, host, kCpuCopy16,
            {ext::arg(args, count, 0), oam + ext::arg(args, count, 1), ext::arg(args, count, 2)});
  machine.charge_time(units);
  return 0;
}

}  // namespace

std::uint32_t NNS_G2dEntryOamManagerOam(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                        std::uint32_t count) {
  ram::MemoryBus& bus = machine.bus;
  const std::uint32_t manager = ext::arg(args, count, 0);
  std::uint32_t src = ext::arg(args, count, 1);
  const std::uint32_t n = ext::arg(args, count, 2) & 0xFFFF;
  const std::uint32_t last = half(bus, manager, kLast);
  const std::uint32_t next = half(bus, manager, kNext);
  const std::uint32_t first = half(bus, manager, kFirst);
  const std::uint32_t free = first > last || last + 1 < next ? 0 : (last - next + 1) & 0xFFFF;
  if (free < n) {
    machine.charge_time(23);
    return 0;
  }
  std::uint32_t dst = block_of(bus, manager, 0x02011394) + kShadowOam + 8 * next;
  for (std::uint32_t k = 0; k < n; ++k, dst += 8, src += 8) {
    // Attribute 3 stays: it may hold a piece of an affine set.
    for (std::uint32_t i = 0; i < 6; i += 2) ram::write16(bus, dst + i, ram::read16(bus, src + i));
    ram::write16(bus, manager + kNext, half(bus, manager, kNext) + 1);
  }
  machine.charge_time(33 + 15 * std::uint64_t{n});
  return 1;
}

std::uint32_t NNS_G2dEntryOamManagerAffine(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                           std::uint32_t count) {
  ram::MemoryBus& bus = machine.bus;
  const std::uint32_t manager = ext::arg(args, count, 0);
  const std::uint32_t matrix = ext::arg(args, count, 1);
  const std::uint32_t last = half(bus, manager, kLastAffine);
  const std::uint32_t next = half(bus, manager, kNextAffine);
  const std::uint32_t first = half(bus, manager, kFirstAffine);
  if (first <= last && next <= last + 1 && next != ((last + 1) & 0xFFFF)) {
    const std::uint32_t set = block_of(bus, manager, 0x02011450) + kAffineParameter + 32 * next;
    for (std::uint32_t i = 0; i < 4; ++i)  // a, b, c, d: 20.12 to 8.8
      ram::write16(bus, set + 8 * i, ram::read32(bus, matrix + 4 * i) >> 4);
    ram::write16(bus, manager + kNextAffine, next + 1);
    machine.charge_time(45);
    return next;
  }
  machine.charge_time(last + 1 == first ? 22 : 19);
  return ram::read32(bus, 0x0201144C) & 0xFFFF;  // the middleware's no-index value
}

std::uint32_t NNS_G2dResetOamManagerBuffer(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                           std::uint32_t count) {
  ram::MemoryBus& bus = machine.bus;
  const std::uint32_t manager = ext::arg(args, count, 0);
  const std::uint32_t block = block_of(bus, manager, 0x02011788);
  const std::uint32_t first = half(bus, manager, kFirst);
  const std::uint32_t last = half(bus, manager, kLast);
  if (ram::read32(bus, manager + kMode) == 0) {
    const std::uint32_t n = range_size(first, last);
    for (std::uint32_t k = 0; k < n; ++k) ram::write16(bus, block + kShadowOam + 8 * (first + k), kHiddenY);
    machine.charge_time(26 + 6 * std::uint64_t{n} + (n > 0 ? 1 : 0));
  } else {
    const std::uint32_t next = half(bus, manager, kNext);
    std::uint32_t size = 0;
    if (first > last || last + 1 < next) {
      machine.charge_time(last + 1 >= next ? 47 : 44);
    } else {
      size = ((last - first) * 8 + 8) & 0x7FFF8;
      machine.charge_time(52);
    }
    const std::uint32_t dst = block + kShadowOam + 8 * first;
    call_with_words(machine, host, kInvalidateRange, {dst, size});
    const std::uint32_t channel = ram::read32(bus, ram::read32(bus, 0x0201178C));
    if (channel <= 3)
      call_with_words(machine, host, 0x0201DFD0, {channel, dst, kHiddenY, size, 1});  // DMA fill
    else
      call_with_words(machine, host, 0x0201E8A8, {kHiddenY, dst, size});  // CPU fill
  }
  ram::write16(bus, manager + kNext, half(bus, manager, kFirst));
  ram::write16(bus, manager + kNextAffine, half(bus, manager, kFirstAffine));
  return 0;
}

std::uint32_t NNS_G2dApplyOamManagerToHW(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                         std::uint32_t count) {
  ram::MemoryBus& bus = machine.bus;
  const std::uint32_t manager = ext::arg(args, count, 0);
  const std::uint32_t block = block_of(bus, manager, 0x02011648);
  const std::uint32_t type = ram::read32(bus, manager + kType);
  const std::uint32_t shadow = block + kShadowOam;
  const std::uint32_t first = half(bus, manager, kFirst);
  const std::uint32_t last = half(bus, manager, kLast);
  const std::uint32_t n = range_size(first, last);

  if (ram::read32(bus, manager + kMode) != 0) {
    const std::uint32_t src = shadow + 8 * first;
    const std::uint32_t size = (8 * n) & 0xFFFF;
    const std::uint32_t offset = (8 * first) & 0xFFF8;
    machine.charge_time(type == 0 ? 29 : 31);
    call_with_words(machine, host, kFlushRange, {src, size});
    if (type == 0) call_with_words(machine, host, 0x0201B63C, {src, offset, size});       // main engine's OAM
    else if (type == 1) call_with_words(machine, host, 0x0201B6A0, {src, offset, size});  // sub engine's OAM
    return 0;
  }

  const std::uint32_t routine = copy_routine(bus, manager);
  for (std::uint32_t k = 0; k < n; ++k)  // attributes 0 to 2 of each entry
    copy_piece(machine, host, routine, shadow + 8 * (first + k), (8 * first + 8 * k) & 0xFFFF, 6);

  std::uint32_t sets = 0;
  const std::uint32_t first_a = half(bus, manager, kFirstAffine);
  const std::uint32_t last_a = half(bus, manager, kLastAffine);
  const std::uint32_t next_a = half(bus, manager, kNextAffine);
  if (last_a >= first_a && last_a + 1 >= next_a) {
    // Read again: the copy routine is the guest's and may have moved the range.
    const std::uint32_t from = half(bus, manager, kFirstAffine);
    sets = range_size(from, half(bus, manager, kLastAffine));
    const std::uint32_t affine_routine = copy_routine(bus, manager);
    for (std::uint32_t a = 0; a < sets; ++a)
      for (std::uint32_t i = 0; i < 4; ++i)
        copy_piece(machine, host, affine_routine, block + kAffineParameter + 32 * (from + a) + 8 * i,
                   ((32 * from + 32 * a) & 0xFFFF) + 6 + 8 * i, 2);
  }

  const std::uint32_t end_first_a = half(bus, manager, kFirstAffine);
  const std::uint32_t end_last_a = half(bus, manager, kLastAffine);
  const std::uint32_t end_next_a = half(bus, manager, kNextAffine);
  std::uint64_t units = 32 + 13 * std::uint64_t{n};
  if (sets > 0) units += 25 * std::uint64_t{sets} + 23;
  if (end_last_a + 1 == end_first_a && end_last_a + 1 >= end_next_a) units += 3;
  if (n == 0) units -= 1;
  machine.charge_time(units);
  return 0;
}

std::uint32_t CpuLoadOAMMain_(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count) {
  return load_oam(machine, host, args, count, kMainOam, 3);
}

std::uint32_t CpuLoadOAMSub_(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count) {
  return load_oam(machine, host, args, count, kSubOam, 4);
}

}  // namespace natives
