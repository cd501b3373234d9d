// The I/O registers that behave like hardware on top of the register store: the divider and square-root
// unit and the 3D status and result registers computed on read, and the writes that act (geometry ports,
// DMA, timer 0, GXSTAT, card). Internal to the memory bus; the pure arithmetic is open to tests.
#pragma once

#include <cstdint>

#include "core/ram.h"

namespace ram::io {

struct Quotient {
  std::uint64_t quotient = 0;
  std::uint64_t remainder = 0;
};
// DIVCNT mode (0-3) applied to DIV_NUMER and DIV_DENOM as stored: defined for every operand (division
// by zero and the one overflowing quotient give the hardware's answers, never a host trap).
Quotient divide(std::uint32_t mode, std::uint64_t numerator, std::uint64_t denominator);
// The largest r with r × r <= n.
std::uint32_t square_root(std::uint64_t n);

// A read that a computed register answers: true with the value, false when the address reads as stored.
bool read_computed(const MemoryBus& bus, std::uint32_t address, std::uint32_t size, std::uint32_t& value);
// The side effects of a write of size bytes at address whose bytes are already stored.
void after_write(MemoryBus& bus, std::uint32_t address, std::uint32_t size);

}  // namespace ram::io
