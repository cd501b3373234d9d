// Matrices are 20.12 fixed point (4096 = 1.0) in signed 32-bit words, row by row. Only bits 12 to 43
// of a sum of products reach a result word, so the sums are kept in wrapping 64-bit arithmetic: four
// products of 0x7FFFFFFF overflow a signed 64-bit sum but not those bits.
#include "natives/game/matrix.h"

#include <array>

#include "core/machine.h"
#include "core/ram.h"
#include "natives/game/memory.h"

namespace natives {

namespace {

// The product of two words read as signed numbers, as a wrapping 64-bit value.
std::uint64_t product(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(a)} * static_cast<std::int32_t>(b));
}

// Bits 12 to 43 of a sum: the fixed-point result word.
std::uint32_t fixed(std::uint64_t sum) { return static_cast<std::uint32_t>(sum >> 12); }

// The geometry engine's registers as the node mixer uses them.
constexpr std::uint32_t kGxFifo = 0x04000400;
constexpr std::uint32_t kMtxMode = 0x04000440;
constexpr std::uint32_t kMtxStore = 0x0400044C;
constexpr std::uint32_t kMtxRestore = 0x04000450;
constexpr std::uint32_t kMtxIdentity = 0x04000454;
constexpr std::uint32_t kClipMatrix = 0x04000640;
constexpr std::uint32_t kVectorMatrix = 0x04000680;
constexpr std::uint32_t kLoad4x3 = 0x17;
constexpr std::uint32_t kMult4x3 = 0x19;
constexpr std::uint32_t kMult3x3 = 0x1A;
enum MatrixMode : std::uint32_t { kProjection = 0, kPosition = 1, kPositionAndVector = 2 };

constexpr std::uint32_t kMatrixCache = 0x0212D3A8;
constexpr std::uint32_t kCacheEntry = 100;  // 16 clip-matrix words, then 9 vector-matrix words
constexpr std::uint32_t kEnvelopeRecord = 84;  // a 4x3 position matrix, then a 3x3 direction matrix
constexpr std::uint32_t kCachedBits = 0xCC;
// The clip matrix without its fourth column: the 4x3 position part.
constexpr std::array<std::uint32_t, 12> kPositionWords{0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};

void send(ram::MemoryBus& bus, std::uint32_t command, std::uint32_t from, std::uint32_t words) {
  ram::write32(bus, kGxFifo, command);
  for (std::uint32_t i = 0; i < words; ++i) ram::write32(bus, kGxFifo, ram::read32(bus, from + 4 * i));
}

void copy_words(ram::MemoryBus& bus, std::uint32_t from, std::uint32_t to, std::uint32_t words) {
  for (std::uint32_t i = 0; i < words; ++i) ram::write32(bus, to + 4 * i, ram::read32(bus, from + 4 * i));
}

// One weighted term of a blend: the word times the weight, back to 20.12.
std::uint32_t weighted(std::uint32_t word, std::uint32_t factor) { return fixed(product(word, factor)); }

}  // namespace

std::uint32_t MTX_Concat44(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  ram::MemoryBus& bus = machine.bus;
  const std::uint32_t a = ext::arg(args, count, 0);
  const std::uint32_t b = ext::arg(args, count, 1);
  const std::uint32_t ab = ext::arg(args, count, 2);
  // Written over b, the product must still be taken from the b read before: the results wait until
  // every row is done. Otherwise each element is stored as soon as it is known, which also makes
  // ab = a work, as each row of a is read whole before that row of ab is written.
  const bool over_b = ab == b;
  std::array<std::uint32_t, 16> held{};
  for (std::uint32_t i = 0; i < 4; ++i) {
    std::array<std::uint32_t, 4> row{};
    for (std::uint32_t k = 0; k < 4; ++k) row[k] = ram::read32(bus, a + 16 * i + 4 * k);
    for (std::uint32_t j = 0; j < 4; ++j) {
      std::uint64_t sum = 0;
      for (std::uint32_t k = 0; k < 4; ++k) sum += product(row[k], ram::read32(bus, b + 16 * k + 4 * j));
      if (over_b)
        held[4 * i + j] = fixed(sum);
      else
        ram::write32(bus, ab + 16 * i + 4 * j, fixed(sum));
    }
  }
  if (over_b)
    for (std::uint32_t e = 0; e < 16; ++e) ram::write32(bus, ab + 4 * e, held[e]);
  machine.charge_time(over_b ? 239 : 216);
  return 0;
}

std::uint32_t NNSi_G3dFuncSbc_NODEMIX(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                      std::uint32_t count) {
  ram::MemoryBus& bus = machine.bus;
  const std::uint32_t rs = ext::arg(args, count, 0);
  const std::uint32_t cmd = ram::read32(bus, rs);
  const std::uint32_t model = ram::read32(bus, ram::read32(bus, rs + 4) + 4);
  const std::uint32_t envelopes = model + ram::read32(bus, model + 0x10);
  const std::uint32_t n = ram::read8(bus, cmd + 2);
  machine.charge_time(30);

  call_with_words(machine, host, 0x02005D6C, {0});

  ram::write32(bus, kMtxMode, kProjection);
  ram::write32(bus, kMtxStore, 1);  // the projection matrix is kept while the mixer works in it
  ram::write32(bus, kMtxIdentity, 0);
  ram::write32(bus, kMtxMode, kPositionAndVector);

  std::array<std::uint32_t, 12> position{};
  std::array<std::uint32_t, 9> direction{};
  std::uint32_t uncached = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t entry = cmd + 3 + 3 * k;
    const std::uint32_t slot = ram::read8(bus, entry);
    const std::uint32_t id = ram::read8(bus, entry + 1);
    const std::uint32_t factor = 16 * std::uint32_t{ram::read8(bus, entry + 2)};  // 256ths to 20.12
    const std::uint32_t cache = kMatrixCache + kCacheEntry * id;
    const std::uint32_t bits_address = rs + kCachedBits + 4 * (id >> 5);
    const std::uint32_t bits = ram::read32(bus, bits_address);
    const std::uint32_t bit = 1u << (id & 31);
    const bool cached = (bits & bit) != 0;
    if (!cached) {
      // The node's matrices, once per node: its slot times its envelope, captured from the results.
      ram::write32(bus, bits_address, bits | bit);
      const std::uint32_t envelope = envelopes + kEnvelopeRecord * id;
      ram::write32(bus, kMtxRestore, slot);
      ram::write32(bus, kMtxMode, kPosition);
      send(bus, kMult4x3, envelope, 12);
      copy_words(bus, kClipMatrix, cache, 16);
      ram::write32(bus, kMtxMode, kPositionAndVector);
      send(bus, kMult3x3, envelope + 48, 9);
      ++uncached;
    }
    std::array<std::uint32_t, 12> clip{};
    for (std::uint32_t j = 0; j < 12; ++j) clip[j] = ram::read32(bus, cache + 4 * kPositionWords[j]);
    if (!cached) copy_words(bus, kVectorMatrix, cache + 64, 9);
    for (std::uint32_t j = 0; j < 12; ++j) position[j] += weighted(clip[j], factor);
    for (std::uint32_t j = 0; j < 9; ++j) direction[j] += weighted(ram::read32(bus, cache + 64 + 4 * j), factor);
  }

  ram::write32(bus, kGxFifo, kLoad4x3);  // the direction matrix, with a zero fourth row
  for (const std::uint32_t d : direction) ram::write32(bus, kGxFifo, d);
  for (std::uint32_t i = 0; i < 3; ++i) ram::write32(bus, kGxFifo, 0);
  ram::write32(bus, kMtxMode, kPosition);
  ram::write32(bus, kGxFifo, kLoad4x3);
  for (const std::uint32_t p : position) ram::write32(bus, kGxFifo, p);
  ram::write32(bus, kMtxMode, kProjection);
  ram::write32(bus, kMtxRestore, 1);
  ram::write32(bus, kMtxMode, kPositionAndVector);
  ram::write32(bus, kMtxStore, ram::read8(bus, cmd + 1));
  ram::write32(bus, rs, cmd + 3 + 3 * n);
  machine.charge_time(42 + 256 * std::uint64_t{n} + 93 * std::uint64_t{uncached});
  return 0;
}

}  // namespace natives
