// The game runtime library's fills, copies, string comparison and divisions, and the store and call
// helpers of the other natives.
#include "natives/game/memory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/ext/call.h"
#include "core/ext/lookup.h"
#include "core/machine.h"
#include "util.h"

namespace natives {

namespace {

using ext::arg;

}  // namespace

// ram::plain_main_ram gives an offset into bus.main_ram only when the whole range qualifies. The
// fill and copy natives then work on the host bytes with memset or memcpy, and a null result sends
// them down the bus path, one step at a time.
std::uint8_t* main_ram_span(ram::MemoryBus& bus, std::uint32_t address, std::uint64_t n) {
  const auto offset = ram::plain_main_ram(bus, address, n);
  return offset ? bus.main_ram.data() + *offset : nullptr;
}

// Take src at 100 and n = 8. A dst of 100 (the same bytes), 90 (below) or 108 (at or past the end)
// counts as a move. A dst of 103 lies inside the source and above it, so a forward copy would
// repeat the first 3 bytes.
bool forward_copy_is_move(const std::uint8_t* dst, const std::uint8_t* src, std::uint64_t n) {
  return dst <= src || dst >= src + n;
}

void forward_copy(std::uint8_t* dst, const std::uint8_t* src, std::uint64_t n) {
  if (forward_copy_is_move(dst, src, n)) {
    std::memmove(dst, src, n);
    return;
  }
  // Byte i of the destination is byte i mod d of the source: the first period is copied as it is (it
  // ends where the destination starts), then the bytes already written are doubled, always by a whole
  // number of periods.
  const auto period = static_cast<std::uint64_t>(dst - src);
  // Outside the move case, src < dst < src + n, so the period lies between 1 and n - 1. This first
  // copy therefore neither overlaps itself nor runs past n.
  std::memcpy(dst, src, period);
  // chunk never exceeds done, so the bytes read [dst, dst + chunk) and the bytes written from dst
  // + done never overlap, and memcpy is enough. For example, with period 3 and n = 10, the copies
  // are 3 bytes, then 3 (done 6), then min(6, 4) = 4 (done 10).
  for (std::uint64_t done = period; done < n;) {
    const std::uint64_t chunk = std::min(done, n - done);
    std::memcpy(dst + done, dst, chunk);
    done += chunk;
  }
}

// Only the returned count is capped. The callers still charge time for the full, uncapped n. Each
// capped call adds one message to machine.messages.
std::uint64_t bus_steps(runtime::Machine& machine, std::string_view native, std::uint64_t steps) {
  if (steps <= kMaxBusSteps) return steps;
  machine.messages.push_back(
      fmt::format("{}: {:#x} steps through the bus cut short at {:#x}", native, steps, kMaxBusSteps));
  return kMaxBusSteps;
}

// Below kMainBase, only addresses at or above ram::kStoreFloor reach the bus at all. Everything
// else is tried first as plain main RAM, then as the data TCM.
void write32_watched(ram::MemoryBus& bus, std::uint32_t address, std::uint32_t value) {
  if (address < ram::kMainBase) {
    if (address >= ram::kStoreFloor) ram::write(bus, address, value, 4);
    return;
  }
  if (std::uint8_t* p = main_ram_span(bus, address, 4)) {
    std::memcpy(p, &value, 4);
    return;
  }
  // The data-TCM path is taken only when all four bytes fit inside bus.dtcm. A word that does not
  // fit falls through to ram::write.
  if (address >= ram::kDtcmBase && address <= 0x027E3FFC && std::uint64_t{address - ram::kDtcmBase} + 4 <= bus.dtcm.size()) {
    std::memcpy(bus.dtcm.data() + (address - ram::kDtcmBase), &value, 4);
    return;
  }
  ram::write(bus, address, value, 4);
}

std::uint32_t call_guest_pointer(runtime::Machine& machine, ext::Host& host, std::uint32_t pointer,
                                 std::span<const std::uint32_t> words, std::uint32_t count) {
  const std::uint32_t cleared = pointer & ~1u;
  if (cleared == 0) return 0;
  // The words become a heap vector of plain-word arguments. call_with_words avoids that allocation
  // by using a fixed array.
  std::vector<ext::NativeArg> args;
  args.reserve(words.size());
  for (const std::uint32_t w : words) args.push_back(ext::NativeArg::word(w));
  // Natives are found at even addresses; guest code keeps the state bit 0 asks for.
  const ext::NativeEntry entry = ext::lookup_native(cleared);
  // An entry counts as native when the lookup finds a Handler kind with a non-null handler, or a
  // Labelled entry. The call then goes to the even address, so an odd Thumb pointer reaches the
  // native registered one byte below it.
  const bool native = (entry.kind == ext::NativeKind::Handler && entry.handler != nullptr) ||
                      entry.kind == ext::NativeKind::Labelled;
  return ext::call(machine, host, native ? cleared : pointer, args, count);
}

std::uint32_t call_with_words(runtime::Machine& machine, ext::Host& host, std::uint32_t address,
                              std::initializer_list<std::uint32_t> words) {
  std::array<ext::NativeArg, 8> args{};
  // Passing more than eight words is fatal rather than truncated. n counts the filled slots and is
  // passed on as the argument count.
  if (words.size() > args.size()) util::fatal("call_with_words: more than 8 arguments");
  std::uint32_t n = 0;
  for (const std::uint32_t w : words) args[n++] = ext::NativeArg::word(w);
  return ext::call(machine, host, address, args, n);
}

std::uint32_t classify_word(const runtime::Machine& machine, std::uint32_t value) {
  // value >> 27 keeps the top five bits. For example, 0x0A000000 >> 27 = 1 = 0x08000000 >> 27, so
  // it gives 2, as does every value up to 0x0FFFFFFF.
  const std::uint32_t top = value >> 27;  // 128 MiB blocks
  if (top == 0x08000000 >> 27) return 2;
  if (top == 0x58000000 >> 27) return 1;
  if (top == 0x80000000 >> 27) return rom::read_static_word(machine, 0x02063264);
  return 0;
}

// With fewer than two arguments, a null destination or a zero length, it returns dst at a flat
// cost of 4 and touches no memory. Otherwise time is charged for all n bytes, even when bus_steps
// caps the byte loop.
std::uint32_t Libc_Bzero(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t dst = arg(args, count, 0);
  const std::uint32_t n = arg(args, count, 1);
  if (count < 2 || dst == 0 || n == 0) {
    machine.charge_time(4);
    return dst;
  }
  ram::MemoryBus& bus = machine.bus;
  if (std::uint8_t* p = main_ram_span(bus, dst, n)) {
    std::memset(p, 0, n);
  } else {
    const std::uint64_t steps = bus_steps(machine, "Libc_Bzero", n);
    for (std::uint64_t i = 0; i < steps; ++i) ram::store_byte(bus, dst + static_cast<std::uint32_t>(i), 0);
  }
  machine.charge_time(3 * std::uint64_t{n} + 6);
  return dst;
}

std::uint32_t memset(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t dst = arg(args, count, 0);
  // With fewer than three arguments it returns dst without writing. No path of this native charges
  // time.
  if (count < 3) return dst;
  const auto value = static_cast<std::uint8_t>(arg(args, count, 1));
  const std::uint32_t n = arg(args, count, 2);
  ram::MemoryBus& bus = machine.bus;
  if (std::uint8_t* p = main_ram_span(bus, dst, n)) {
    std::memset(p, value, n);
  } else {
    const std::uint64_t steps = bus_steps(machine, "memset", n);
    for (std::uint64_t i = 0; i < steps; ++i) ram::write8(bus, dst + static_cast<std::uint32_t>(i), value);
  }
  return dst;
}

std::uint32_t MemCopyBytes(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t dst = arg(args, count, 0);
  const std::uint32_t src = arg(args, count, 1);
  const std::uint32_t n = arg(args, count, 2);
  if (count < 3 || n == 0) {
    machine.charge_time(3);
    return dst;
  }
  ram::MemoryBus& bus = machine.bus;
  std::uint8_t* const to = main_ram_span(bus, dst, n);
  const std::uint8_t* const from = main_ram_span(bus, src, n);
  // The block path needs both ranges in plain main RAM. forward_copy then gives the byte-by-byte
  // result even when dst overlaps src from above. The bus path loads and stores each byte in
  // order, which repeats data in the same way.
  if (to && from) {
    forward_copy(to, from, n);
  } else {
    const std::uint64_t steps = bus_steps(machine, "MemCopyBytes", n);
    for (std::uint64_t i = 0; i < steps; ++i) {
      const auto offset = static_cast<std::uint32_t>(i);
      ram::store_byte(bus, dst + offset, ram::load_byte(bus, src + offset));
    }
  }
  // For example, n = 10 charges 4 * 10 + 3 = 43.
  machine.charge_time(4 * std::uint64_t{n} + 3);
  return dst;
}

std::uint32_t strncmp(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t s1 = arg(args, count, 0);
  const std::uint32_t s2 = arg(args, count, 1);
  const std::uint32_t n = arg(args, count, 2);
  if (count < 3 || n == 0) {
    machine.charge_time(4);
    return 0;
  }
  // k runs in 64 bits, so n = 0xFFFFFFFF still ends, while the addresses wrap in 32 bits. The
  // difference of two unsigned bytes comes back as a word: 0x61 against 0x63 gives 0xFFFFFFFE,
  // that is -2.
  for (std::uint64_t k = 0; k < n; ++k) {
    const auto offset = static_cast<std::uint32_t>(k);
    const std::uint8_t a = ram::load_byte(machine.bus, s1 + offset);
    const std::uint8_t b = ram::load_byte(machine.bus, s2 + offset);
    if (a != b) {
      machine.charge_time(7 + 9 * k);
      return static_cast<std::uint32_t>(a) - b;
    }
    if (a == 0) {
      machine.charge_time(11 + 9 * k);
      return 0;
    }
  }
  machine.charge_time(9 * std::uint64_t{n} + 4);
  return 0;
}

// Each 64-bit operand arrives as a low and high word pair (arguments 0 and 1, then 2 and 3). The
// quotient's high word leaves through machine.pending_r1. A zero divisor and INT64_MIN / -1, both
// undefined in C++, leave the dividend as the result.
std::uint32_t _ll_sdiv(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint64_t dividend = arg(args, count, 0) | std::uint64_t{arg(args, count, 1)} << 32;
  const std::uint64_t divisor = arg(args, count, 2) | std::uint64_t{arg(args, count, 3)} << 32;
  std::uint64_t result = dividend;
  const auto n = static_cast<std::int64_t>(dividend);
  const auto d = static_cast<std::int64_t>(divisor);
  if (d != 0 && !(n == std::numeric_limits<std::int64_t>::min() && d == -1)) result = static_cast<std::uint64_t>(n / d);
  machine.pending_r1 = static_cast<std::uint32_t>(result >> 32);
  machine.charge_time(320);
  return static_cast<std::uint32_t>(result);
}

// The quotient is returned in r0 and the remainder goes through pending_r1. C++ truncates toward
// zero, so -7 / 2 gives -3 with remainder -1. A zero divisor or INT32_MIN / -1 gives back the
// dividend with remainder 0.
std::uint32_t _s32_div_f(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const auto a = static_cast<std::int32_t>(arg(args, count, 0));
  const auto d = static_cast<std::int32_t>(arg(args, count, 1));
  std::int32_t quotient = a;
  std::int32_t remainder = 0;
  if (d != 0 && !(a == std::numeric_limits<std::int32_t>::min() && d == -1)) {
    quotient = a / d;
    remainder = a % d;
  }
  machine.pending_r1 = static_cast<std::uint32_t>(remainder);
  machine.charge_time(40);
  return static_cast<std::uint32_t>(quotient);
}

}  // namespace natives
