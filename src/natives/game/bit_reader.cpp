// The middleware's reader takes the bits left in the current byte as the high part of a value and, when
// they are too few, fetches the next byte and reads the rest from it; each level masks its own result
// to its own width. Written as a loop: the count comes from the guest, and a count in the millions
// must neither recurse nor fetch millions of bytes one at a time.
#include "natives/game/bit_reader.h"

#include "core/machine.h"
#include "core/ram.h"

namespace natives {

namespace {

constexpr std::uint64_t kReadUnits = 13;
constexpr std::uint64_t kFetchUnits = 24;

std::uint32_t width_mask(std::uint32_t count) { return 0xFFu >> ((8u - count) & 31u); }

// A right shift by a register amount: a negative amount or one of 32 or more leaves nothing.
std::uint32_t shift_right(std::uint32_t value, std::int32_t amount) {
  return amount >= 0 && amount < 32 ? value >> amount : 0;
}

std::int32_t minus(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

std::uint32_t bit_reader_read(runtime::Machine& machine, BitReaderState& state, std::uint32_t count) {
  // The nested reads give mask_0 & (high_1 | mask_1 & (high_2 | ... mask_m & last)); since AND
  // distributes over OR this is gathered front to back as `value | (keep & ...)`.
  std::uint32_t value = 0;
  std::uint32_t keep = 0xFFFFFFFFu;
  std::int32_t want = static_cast<std::int32_t>(count);
  for (;;) {
    keep &= width_mask(static_cast<std::uint32_t>(want));
    const std::int32_t left = state.bits_left;
    if (left >= want) {
      state.bits_left = static_cast<std::int8_t>(minus(left, want));
      state.units += kReadUnits;
      return value | (keep & shift_right(state.current, state.bits_left));
    }
    if (keep == 0 && left == 8) {
      // Nothing more can reach the result (8 < want here): every further level fetches one byte and
      // wants 8 bits fewer, until at most 8 are wanted. Only the last byte fetched stays.
      const std::uint32_t fetches = (static_cast<std::uint32_t>(want) - 1) / 8;
      state.address += fetches;
      state.current = ram::read8(machine.bus, state.address - 1);
      state.bits_left = static_cast<std::int8_t>(8 - (want - static_cast<std::int32_t>(8 * fetches)));
      state.units += kFetchUnits * fetches + kReadUnits;
      return value;
    }
    want = minus(want, left);
    value |= keep & (std::uint32_t{state.current} << (static_cast<std::uint32_t>(want) & 31u));
    state.current = ram::read8(machine.bus, state.address);
    state.address += 1;
    state.bits_left = 8;
    state.units += kFetchUnits;
  }
}

std::uint32_t NNSi_G2dBitReaderRead(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                    std::uint32_t count) {
  const std::uint32_t record = ext::arg(args, count, 0);
  BitReaderState state{.address = ram::read32(machine.bus, record),
                       .bits_left = static_cast<std::int8_t>(ram::read8(machine.bus, record + 4)),
                       .current = ram::read8(machine.bus, record + 5)};
  const std::uint32_t value = bit_reader_read(machine, state, ext::arg(args, count, 1));
  ram::write32(machine.bus, record, state.address);
  ram::write8(machine.bus, record + 4, static_cast<std::uint8_t>(state.bits_left));
  ram::write8(machine.bus, record + 5, state.current);
  machine.charge_time(state.units);
  return value;
}

}  // namespace natives
