#include "core/ram/io.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include "core/ram/card.h"

namespace ram::io {

namespace {

constexpr std::uint32_t kMathBase = 0x04000280;  // DIVCNT .. SQRT_PARAM, 64 bytes
constexpr std::uint32_t kMathSize = 0x40;
constexpr std::uint32_t kGxFifo = 0x04000400;
constexpr std::uint32_t kGxStat = 0x04000600;
constexpr std::uint32_t kPosResult = 0x04000620;
constexpr std::uint32_t kVecResultXy = 0x04000630;
constexpr std::uint32_t kVecResultZ = 0x04000634;
constexpr std::uint32_t kClipMtxResult = 0x04000640;
constexpr std::uint32_t kVecMtxResult = 0x04000680;
constexpr std::uint32_t kDmaBase = 0x040000B0;
constexpr std::uint32_t kDmaEnd = 0x040000E0;
constexpr std::uint32_t kTimer0 = 0x04000100;

Quotient signed_divide(std::int64_t n, std::int64_t d) {
  if (d == 0) return {n < 0 ? 1u : ~std::uint64_t{0}, static_cast<std::uint64_t>(n)};
  if (n == std::numeric_limits<std::int64_t>::min() && d == -1) return {std::uint64_t{1} << 63, 0};
  return {static_cast<std::uint64_t>(n / d), static_cast<std::uint64_t>(n % d)};
}

std::uint64_t stored_u64(const MemoryBus& bus, std::uint32_t offset) {
  std::uint64_t v = 0;
  for (std::uint32_t i = 0; i < 8; ++i) v |= std::uint64_t{bus.registers.get(kMathBase + offset + i)} << (8 * i);
  return v;
}

// The divider and square-root block as the hardware shows it: results filled in, busy bits clear,
// everything else as stored. Each result is computed only when a byte of it is read.
struct MathView {
  const MemoryBus& bus;
  std::optional<Quotient> quotient;
  std::optional<std::uint32_t> root;

  std::uint8_t byte(std::uint32_t offset) {
    if (offset - 0x20 < 0x10) {
      if (!quotient) quotient = divide(bus.registers.get(kMathBase) & 3u, stored_u64(bus, 0x10), stored_u64(bus, 0x18));
      const std::uint64_t v = offset < 0x28 ? quotient->quotient : quotient->remainder;
      return static_cast<std::uint8_t>(v >> (8 * (offset & 7)));
    }
    if (offset - 0x34 < 4) {
      if (!root) {
        const std::uint64_t param = stored_u64(bus, 0x38);
        root = square_root((bus.registers.get(kMathBase + 0x30) & 1) ? param : (param & 0xFFFFFFFFu));
      }
      return static_cast<std::uint8_t>(*root >> (8 * (offset - 0x34)));
    }
    const std::uint8_t stored = bus.registers.get(kMathBase + offset);
    return offset == 0x00 || offset == 0x30 ? stored & 0x7F : stored;
  }
};

std::uint32_t read_math(const MemoryBus& bus, std::uint32_t address, std::uint32_t size) {
  MathView view{bus, std::nullopt, std::nullopt};
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < size; ++i) v |= std::uint32_t{view.byte((address - kMathBase + i) % kMathSize)} << (8 * i);
  return v;
}

// A matrix element as the result registers show it: 20.12 fixed point, rounded half away from zero,
// saturated to 64 bits (NaN 0), low 32 bits.
std::uint32_t fixed_element(double x) {
  return static_cast<std::uint32_t>(gx::round_saturate<std::int64_t>(x * 4096.0));
}

std::uint32_t gxstat(const MemoryBus& bus) {
  // The FIFO always reads empty (and so less than half full) because every command runs in its write.
  std::uint32_t v = std::uint32_t{bus.registers.get(kGxStat + 3) & 0xC0u} << 24;
  v |= 0x06000000u;
  v |= std::uint32_t{bus.geometry.stack_error} << 15;
  v |= std::uint32_t{bus.geometry.box_test_result} << 1;
  return v;
}

// The 32-bit register value at a computed 3D or card address, or none.
std::optional<std::uint32_t> computed_word(const MemoryBus& bus, std::uint32_t a) {
  const gx::GeometryEngine& g = bus.geometry;
  if (a - kGxStat < 4) return gxstat(bus);
  if (a - kPosResult < 0x10) return static_cast<std::uint32_t>(g.pos_test_result[(a - kPosResult) / 4]);
  if (a - kVecResultXy < 4) return g.vec_test_xy;
  if (a - kVecResultZ < 4) return std::uint32_t{g.vec_test_z};
  if (a - kClipMtxResult < 0x40) {
    const std::uint32_t w = ((a & ~3u) - kClipMtxResult) / 4;
    return fixed_element(gx::mat_mul(g.position_matrix, g.projection_matrix)[w / 4][w % 4]);
  }
  if (a - kVecMtxResult < 0x24) {
    const std::uint32_t w = ((a & ~3u) - kVecMtxResult) / 4;
    return fixed_element(g.vector_matrix[w / 3][w % 3]);
  }
  if (a == card::kRomCtrl || a == card::kRomCtrl + 2 || a == card::kRomCtrl + 3) return card::romctrl(bus);
  return std::nullopt;
}

struct DmaTransfer {
  std::uint32_t src, dst, count, unit, timing, src_ctl, dst_ctl;
};

// The offset in main RAM of a range that lies wholly in it (not a mirror), or none.
std::optional<std::uint32_t> main_range(const MemoryBus& bus, std::uint32_t start, std::uint64_t length) {
  if (bus.main_ram.size() != kMainSize || start - kMainBase >= kMainSize) return std::nullopt;
  if (start - kMainBase + length > kMainSize) return std::nullopt;
  return start - kMainBase;
}

// A transfer between main RAM ranges (source counting up or fixed, destination counting up) as
// one block: the same bytes as unit after unit, without the memory map for each unit.
bool dma_block(MemoryBus& bus, const DmaTransfer& t) {
  if (t.timing == 7 || t.src_ctl > 2 || t.src_ctl == 1 || (t.dst_ctl != 0 && t.dst_ctl != 3)) return false;
  const std::uint64_t total = std::uint64_t{t.count} * t.unit;
  const auto dst = main_range(bus, t.dst, total);
  const auto src = main_range(bus, t.src, t.src_ctl == 2 ? t.unit : total);
  if (!dst || !src) return false;
  std::uint8_t* ram = bus.main_ram.data();
  if (t.src_ctl == 2) {
    // A fill with the unit read first. A source inside the destination at a whole number of units
    // is overwritten with its own value; one between units would change as the fill goes.
    if (*src < *dst + total && *src + t.unit > *dst && (*src < *dst || (*src - *dst) % t.unit != 0)) return false;
    std::uint8_t unit[4];
    std::memcpy(unit, ram + *src, t.unit);
    std::memcpy(ram + *dst, unit, t.unit);
    for (std::uint64_t done = t.unit; done < total; done *= 2)  // doubling what is filled
      std::memcpy(ram + *dst + done, ram + *dst, static_cast<std::size_t>(std::min(done, total - done)));
  } else if (*dst <= *src || *dst >= *src + total) {
    std::memmove(ram + *dst, ram + *src, static_cast<std::size_t>(total));
  } else {
    // A destination just ahead of the source repeats the units it has just written.
    for (std::uint64_t at = 0; at < total; at += t.unit) std::memmove(ram + *dst + at, ram + *src + at, t.unit);
  }
  return true;
}

void dma_units(MemoryBus& bus, DmaTransfer t) {
  for (std::uint32_t i = 0; i < t.count; ++i) {
    const std::uint32_t value = read(bus, t.src, t.unit);
    if (t.timing == 7) {
      gx::write_fifo(bus.geometry, value);
    } else if (t.unit == 4 && t.dst - kGxFifo < 0x200) {
      write(bus, t.dst, value, 4);
    } else {
      for (std::uint32_t k = 0; k < t.unit; ++k) write8(bus, t.dst + k, static_cast<std::uint8_t>(value >> (8 * k)));
    }
    if (t.src_ctl == 0) t.src += t.unit;
    if (t.src_ctl == 1) t.src -= t.unit;
    if (t.dst_ctl == 0 || t.dst_ctl == 3) t.dst += t.unit;
    if (t.dst_ctl == 1) t.dst -= t.unit;
  }
}

void run_dma(MemoryBus& bus, std::uint32_t a, std::uint32_t size) {
  const std::uint32_t c = (a - kDmaBase) / 12;
  const std::uint32_t sad = kDmaBase + 12 * c, dad = sad + 4, cnt_at = sad + 8;
  if (std::uint64_t{a} + size <= cnt_at) return;
  const std::uint32_t cnt = bus.registers.get32(cnt_at);
  if ((cnt & 0x80000000u) == 0) return;

  const DmaTransfer t{.src = bus.registers.get32(sad),
                      .dst = bus.registers.get32(dad),
                      .count = (cnt & 0x1FFFFF) == 0 ? 0x200000 : cnt & 0x1FFFFF,
                      .unit = (cnt & (1u << 26)) ? 4u : 2u,
                      .timing = (cnt >> 27) & 7,
                      .src_ctl = (cnt >> 23) & 3,
                      .dst_ctl = (cnt >> 21) & 3};
  if (!dma_block(bus, t)) dma_units(bus, t);
  const std::uint32_t done = bus.registers.get32(cnt_at) & 0x7FFFFFFFu;
  for (std::uint32_t k = 0; k < 4; ++k) write8(bus, cnt_at + k, static_cast<std::uint8_t>(done >> (8 * k)));
  if (cnt & (1u << 30)) bus.irq_request |= 0x100u << c;
}

// A write reaches byte `target` of the word at `word` when it starts inside that word and its last
// byte is at or beyond the target.
bool reaches(std::uint32_t a, std::uint32_t size, std::uint32_t word, std::uint32_t target) {
  return a - word < 4 && std::uint64_t{a} + size - 1 >= target;
}

}  // namespace

Quotient divide(std::uint32_t mode, std::uint64_t numerator, std::uint64_t denominator) {
  const auto low = [](std::uint64_t v) { return static_cast<std::int64_t>(static_cast<std::int32_t>(v)); };
  switch (mode & 3) {
    // Done in 64 bits: -0x80000000 / -1 then gives +0x80000000, not sign-extended, as the hardware does.
    case 0: return signed_divide(low(numerator), low(denominator));
    case 2: return signed_divide(static_cast<std::int64_t>(numerator), static_cast<std::int64_t>(denominator));
    default: return signed_divide(static_cast<std::int64_t>(numerator), low(denominator));
  }
}

std::uint32_t square_root(std::uint64_t n) {
  // Digit by digit, two bits of n per result bit: exact for every 64-bit n.
  std::uint64_t root = 0, rem = 0;
  for (int i = 31; i >= 0; --i) {
    rem = (rem << 2) | ((n >> (2 * i)) & 3);
    const std::uint64_t trial = (root << 2) | 1;
    root <<= 1;
    if (rem >= trial) {
      rem -= trial;
      root |= 1;
    }
  }
  return static_cast<std::uint32_t>(root);
}

bool read_computed(const MemoryBus& bus, std::uint32_t a, std::uint32_t size, std::uint32_t& value) {
  if (a - kMathBase < kMathSize) {
    value = read_math(bus, a, size);
    return true;
  }
  const auto word = computed_word(bus, a);
  if (!word) return false;
  const std::uint32_t shifted = *word >> (8 * (a & 3));
  value = size >= 4 ? shifted : shifted & ((1u << (8 * size)) - 1);
  return true;
}

void after_write(MemoryBus& bus, std::uint32_t a, std::uint32_t size) {
  if (a >= kDmaBase && a < kDmaEnd) run_dma(bus, a, size);
  if (reaches(a, size, kGxStat, kGxStat + 3)) bus.gx_fifo_irq_condition = bus.registers.get(kGxStat + 3) >= 0x40;
  if (reaches(a, size, kTimer0, kTimer0 + 2) && (bus.registers.get(kTimer0 + 2) & 0x80)) bus.timer0_started = true;
  if (reaches(a, size, card::kRomCtrl, card::kRomCtrl + 3) && (bus.registers.get(card::kRomCtrl + 3) & 0x80))
    card::start_command(bus);
}

}  // namespace ram::io
