#include "core/bios.h"

#include <cmath>
#include <optional>
#include <cstring>

#include <fmt/format.h>

#include "save.h"

namespace bios {

namespace {

constexpr std::uint32_t kFillBit = 1u << 24;
constexpr std::uint32_t kWordBit = 1u << 26;
constexpr std::uint32_t kCountMask = 0x1FFFFF;

// Signed division of r0 by r1: quotient, remainder (sign of the numerator), absolute quotient.
util::Status divide(Registers& r) {
  const std::int64_t num = std::int32_t(r[0]);
  const std::int64_t den = std::int32_t(r[1]);
  if (den == 0) return util::fail("division by zero");
  // In 64 bits, 0x80000000 / -1 gives 0x80000000 back once truncated to 32 bits.
  const std::int64_t quotient = num / den;
  r[0] = std::uint32_t(quotient);
  r[1] = std::uint32_t(num % den);
  r[3] = std::uint32_t(quotient < 0 ? -quotient : quotient);
  return {};
}

// count units of unit bytes from source to destination in increasing order; a fill reads the same
// source unit every time. Each unit is read before it is written, so overlapping ranges behave as
// the unit-by-unit loop over the bus does, whichever path runs.
void transfer(ram::MemoryBus& bus, std::uint32_t source, std::uint32_t destination, std::uint32_t count,
              std::uint32_t unit, bool fill) {
  const std::uint64_t bytes = std::uint64_t{count} * unit;
  const auto from = ram::plain_main_ram(bus, source, fill ? unit : bytes);
  const auto to = ram::plain_main_ram(bus, destination, bytes);
  if (from && to) {
    std::uint8_t* const ram = bus.main_ram.data();
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t v;
      std::memcpy(&v, ram + *from + (fill ? 0 : i * unit), unit);
      std::memcpy(ram + *to + i * unit, &v, unit);
    }
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t v = ram::read(bus, fill ? source : source + i * unit, unit);
    ram::write(bus, destination + i * unit, v, unit);
  }
}

void cpu_set(ram::MemoryBus& bus, const Registers& r) {
  const std::uint32_t count = r[2] & kCountMask;
  if (count == 0) return;
  transfer(bus, r[0], r[1], count, (r[2] & kWordBit) ? 4 : 2, (r[2] & kFillBit) != 0);
}

void cpu_fast_set(ram::MemoryBus& bus, const Registers& r) {
  const std::uint32_t count = ((r[2] & kCountMask) + 7) & 0x3FFFF8;
  if (count == 0) return;
  transfer(bus, r[0], r[1], count, 4, (r[2] & kFillBit) != 0);
}

util::Status lz77_uncompress(ram::MemoryBus& bus, const Registers& r) {
  const std::uint32_t source = r[0];
  const std::uint32_t size = ram::read(bus, source, 4) >> 8;
  util::Bytes packed(2 * std::size_t{size} + 16);
  for (std::size_t i = 0; i < packed.size(); ++i) packed[i] = ram::read8(bus, source + std::uint32_t(i));
  const std::optional<util::Bytes> out = save::decompress_lz10(packed);
  if (!out) return util::fail("bad LZ77 data");
  ram::write_block(bus, r[1], util::ByteView(*out).first(std::min<std::size_t>(size, out->size())));
  return {};
}

}  // namespace

std::uint32_t integer_sqrt(std::uint32_t n) {
  // The double's root is at most one off; the corrections make it exact in integer arithmetic.
  std::uint64_t root = std::uint64_t(std::sqrt(double(n)));
  while (root * root > n) --root;
  while ((root + 1) * (root + 1) <= n) ++root;
  return std::uint32_t(root);
}

util::Status call(ram::MemoryBus& bus, Registers& r, std::uint32_t n) {
  switch (n) {
    case 0x03:  // WaitByLoop
    case 0x04:  // IntrWait
    case 0x05:  // VBlankIntrWait
    case 0x06:  // Halt
      return {};
    case 0x09: return divide(r);
    case 0x0B: cpu_set(bus, r); return {};
    case 0x0C: cpu_fast_set(bus, r); return {};
    case 0x0D: r[0] = integer_sqrt(r[0]); return {};
    case 0x11:  // LZ77UnCompWram
    case 0x12:  // LZ77UnCompVram
      return lz77_uncompress(bus, r);
    default: return util::fail(fmt::format("unhandled BIOS call {:#x}", n));
  }
}

}  // namespace bios
