/*
 * Implements FlatMemory's byte map. Each byte access is routed by address to DTCM, main RAM, a
 * main-RAM mirror, an ITCM mirror or the sparse `other` store, and wider accesses are built from
 * those bytes, lowest byte first. Hook marks inside main RAM go in a bitmap and all others in a
 * set. The interpreter's run loop is also instantiated here for this memory.
 */
#include "support/flat_memory.h"

#include "core/interp/run.h"

namespace support {

std::uint8_t FlatMemory::read8(std::uint32_t a) const {
  // Unsigned wraparound makes `a - base < size` one range test, because addresses below the base
  // wrap to huge values. DTCM is tested first, so it shadows the mirror range it lies in.
  if (a - kDtcmBase < kDtcmSize) return dtcm[a - kDtcmBase];
  if (a - kMainBase < kMainSize) return main[a - kMainBase];
  // The mask folds a mirror onto main RAM: 0x02412345 reads offset 0x12345.
  if (a >= 0x02400000u && a <= 0x02FFFFFFu) return main[a & 0x3FFFFF];
  // Every address up to 0x01FFFFFF repeats ITCM every 0x8000 bytes.
  if (a <= 0x01FFFFFFu) return itcm[a & 0x7FFF];
  const auto it = other.find(a);
  return it == other.end() ? 0 : it->second;
}

void FlatMemory::write8(std::uint32_t a, std::uint8_t v) {
  if (a - kDtcmBase < kDtcmSize) {
    dtcm[a - kDtcmBase] = v;
  } else if (a - kMainBase < kMainSize) {
    main[a - kMainBase] = v;
  } else if (a >= 0x02400000u && a <= 0x02FFFFFFu) {
    main[a & 0x3FFFFF] = v;
  } else if (a <= 0x01FFFFFFu) {
    itcm[a & 0x7FFF] = v;
  } else {
    other[a] = v;
  }
}

std::uint32_t FlatMemory::read(std::uint32_t a, unsigned size) const {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < size; ++i) v |= std::uint32_t(read8(a + i)) << (8 * i);
  return v;
}

void FlatMemory::write(std::uint32_t a, std::uint32_t v, unsigned size) {
  for (unsigned i = 0; i < size; ++i) write8(a + i, std::uint8_t(v >> (8 * i)));
}

void FlatMemory::set_hook(std::uint32_t a) {
  if (a - kMainBase < kMainSize) {
    // One 64-bit word covers 128 bytes and one bit covers each halfword: 0x02000082 sets bit 1 of
    // word 1.
    hook_bits[(a - kMainBase) >> 7] |= 1ull << ((a >> 1) & 63);
  } else {
    hook_set.insert(a & ~1u);
  }
}

void FlatMemory::clear_hook(std::uint32_t a) {
  if (a - kMainBase < kMainSize) {
    hook_bits[(a - kMainBase) >> 7] &= ~(1ull << ((a >> 1) & 63));
  } else {
    hook_set.erase(a & ~1u);
  }
}

void FlatMemory::put(std::uint32_t a, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) write8(a + std::uint32_t(i), bytes[i]);
}

}  // namespace support

// This is the explicit instantiation that the header's extern template declaration refers to.
template interp::RunResult interp::run<support::FlatMemory>(interp::CpuState<support::FlatMemory>&, std::uint64_t);
