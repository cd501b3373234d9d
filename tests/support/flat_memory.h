// Guest memory for interpreter tests, benchmarks and the differential harness: main RAM, the two
// tightly coupled memories and a sparse byte store for everything else, laid out and refused like
// the machine's bus (DTCM window, main RAM and its mirrors, ITCM mirrors below 0x02000000, stores
// below 0x01000000 refused), with native-hook marks and the two interrupt inputs the run loop tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/interp/interp.h"

namespace support {

struct FlatMemory {
  static constexpr std::uint32_t kMainBase = 0x02000000, kMainSize = 0x400000;
  static constexpr std::uint32_t kItcmBase = 0x01FF8000, kItcmSize = 0x8000;
  static constexpr std::uint32_t kDtcmBase = 0x027E0000, kDtcmSize = 0x4000;

  std::vector<std::uint8_t> main = std::vector<std::uint8_t>(kMainSize);
  std::vector<std::uint8_t> itcm = std::vector<std::uint8_t>(kItcmSize);
  std::vector<std::uint8_t> dtcm = std::vector<std::uint8_t>(kDtcmSize);
  std::unordered_map<std::uint32_t, std::uint8_t> other;  // registers and unmapped addresses
  std::vector<std::uint64_t> hook_bits = std::vector<std::uint64_t>(kMainSize / 128);
  std::unordered_set<std::uint32_t> hook_set;
  std::uint32_t irq_request = 0;
  bool gx_fifo_irq = false;
  // When set, every byte address a store wrote is appended (the differential harness compares them).
  bool log_writes = false;
  std::vector<std::uint32_t> written;

  std::uint8_t read8(std::uint32_t a) const;
  void write8(std::uint32_t a, std::uint8_t v);
  std::uint32_t read(std::uint32_t a, unsigned size) const;
  void write(std::uint32_t a, std::uint32_t v, unsigned size);
  void set_hook(std::uint32_t a);
  void clear_hook(std::uint32_t a);
  // Copies bytes in through the map (test set-up).
  void put(std::uint32_t a, const std::vector<std::uint8_t>& bytes);
  void put32(std::uint32_t a, std::uint32_t v) { write(a, v, 4); }
  void put16(std::uint32_t a, std::uint16_t v) { write(a, v, 2); }

  void note(std::uint32_t a, unsigned size) {
    if (log_writes) {
      for (unsigned i = 0; i < size; ++i) written.push_back(a + i);
    }
  }
};

inline bool in_main(std::uint32_t a) { return a - FlatMemory::kMainBase < FlatMemory::kMainSize; }

inline std::uint8_t load_byte(FlatMemory& m, std::uint32_t a) {
  if ((a & 0xFFC00000u) == FlatMemory::kMainBase) return m.main[a - FlatMemory::kMainBase];
  return m.read8(a);
}

inline std::uint16_t load_half(FlatMemory& m, std::uint32_t a) {
  std::uint32_t off = a - FlatMemory::kMainBase;
  if (off < FlatMemory::kMainSize - 1) {
    std::uint16_t v;
    std::memcpy(&v, &m.main[off], 2);
    return v;
  }
  off = a - FlatMemory::kItcmBase;
  if (off < FlatMemory::kItcmSize - 1) {
    std::uint16_t v;
    std::memcpy(&v, &m.itcm[off], 2);
    return v;
  }
  return std::uint16_t(m.read(a, 2));
}

inline std::uint32_t load_word(FlatMemory& m, std::uint32_t a) {
  std::uint32_t v;
  std::uint32_t off = a - FlatMemory::kMainBase;
  if (off <= FlatMemory::kMainSize - 4) {
    std::memcpy(&v, &m.main[off], 4);
    return v;
  }
  off = a - FlatMemory::kDtcmBase;
  if (off <= FlatMemory::kDtcmSize - 4) {
    std::memcpy(&v, &m.dtcm[off], 4);
    return v;
  }
  off = a - FlatMemory::kItcmBase;
  if (off <= FlatMemory::kItcmSize - 4) {
    std::memcpy(&v, &m.itcm[off], 4);
    return v;
  }
  return m.read(a, 4);
}

inline bool store_byte(FlatMemory& m, std::uint32_t a, std::uint8_t v) {
  if (a < 0x01000000u) return false;
  m.write8(a, v);
  m.note(a, 1);
  return true;
}

inline bool store_half(FlatMemory& m, std::uint32_t a, std::uint16_t v) {
  if (a < 0x01000000u) return false;
  m.write(a, v, 2);
  m.note(a, 2);
  return true;
}

inline bool store_word(FlatMemory& m, std::uint32_t a, std::uint32_t v) {
  if (a < 0x01000000u) return false;
  std::uint32_t off = a - FlatMemory::kMainBase;
  if (off <= FlatMemory::kMainSize - 4) {
    std::memcpy(&m.main[off], &v, 4);
  } else if ((off = a - FlatMemory::kDtcmBase) <= FlatMemory::kDtcmSize - 4) {
    std::memcpy(&m.dtcm[off], &v, 4);
  } else {
    m.write(a, v, 4);
  }
  m.note(a, 4);
  return true;
}

inline bool hook_marked(FlatMemory& m, std::uint32_t a) {
  const std::uint32_t off = a - FlatMemory::kMainBase;
  if (off < FlatMemory::kMainSize) return (m.hook_bits[off >> 7] >> ((a >> 1) & 63)) & 1;
  return !m.hook_set.empty() && m.hook_set.contains(a);
}

// The bus's rule: IME bit 0 set and (requests | the FIFO condition as bit 21) & IE not 0.
inline bool interrupt_requested(FlatMemory& m) {
  if ((m.read8(0x04000208) & 1) == 0) return false;
  std::uint32_t ie = 0;
  for (std::uint32_t i = 0; i < 4; ++i) ie |= std::uint32_t{m.read8(0x04000210 + i)} << (8 * i);
  return ((m.irq_request | (m.gx_fifo_irq ? 1u << 21 : 0u)) & ie) != 0;
}

static_assert(interp::GuestMemory<FlatMemory>);

}  // namespace support

namespace interp {
extern template RunResult run<support::FlatMemory>(CpuState<support::FlatMemory>&, std::uint64_t);
}
