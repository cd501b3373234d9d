#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/ram.h"
#include "core/ram/io.h"
#include "support/bus_fixture.h"
#include "support/cartridge.h"

namespace {

constexpr std::uint32_t DIVCNT = 0x04000280, DIV_NUMER = 0x04000290, DIV_DENOM = 0x04000298;
constexpr std::uint32_t DIV_RESULT = 0x040002A0, DIVREM_RESULT = 0x040002A8;
constexpr std::uint32_t SQRTCNT = 0x040002B0, SQRT_RESULT = 0x040002B4, SQRT_PARAM = 0x040002B8;
constexpr std::uint32_t GXSTAT = 0x04000600;

using i128 = __int128;
using u128 = unsigned __int128;

// What the divider answers, by 128-bit host arithmetic: operands as the mode takes them, a truncating
// quotient that cannot overflow at 128 bits, cut to 64 bits; division by zero as the hardware does it.
ram::io::Quotient reference_divide(std::uint32_t mode, std::uint64_t numer, std::uint64_t denom) {
  const i128 n = mode == 0 ? i128{static_cast<std::int32_t>(numer)} : i128{static_cast<std::int64_t>(numer)};
  const i128 d = mode == 2 ? i128{static_cast<std::int64_t>(denom)} : i128{static_cast<std::int32_t>(denom)};
  if (d == 0) return {n < 0 ? 1u : ~std::uint64_t{0}, static_cast<std::uint64_t>(n)};
  return {static_cast<std::uint64_t>(n / d), static_cast<std::uint64_t>(n % d)};
}

std::uint64_t read64(const ram::MemoryBus& bus, std::uint32_t a) {
  return ram::read32(bus, a) | std::uint64_t{ram::read32(bus, a + 4)} << 32;
}
void write64(ram::MemoryBus& bus, std::uint32_t a, std::uint64_t v) {
  ram::write32(bus, a, static_cast<std::uint32_t>(v));
  ram::write32(bus, a + 4, static_cast<std::uint32_t>(v >> 32));
}

class RamIo : public testing::Test {
 protected:
  ram::MemoryBus bus = support::blank_bus();

  void check_divide(std::uint32_t mode, std::uint64_t n, std::uint64_t d) {
    ram::write16(bus, DIVCNT, mode);
    write64(bus, DIV_NUMER, n);
    write64(bus, DIV_DENOM, d);
    const auto want = reference_divide(mode, n, d);
    ASSERT_EQ(read64(bus, DIV_RESULT), want.quotient) << "mode " << mode << " " << std::hex << n << " / " << d;
    ASSERT_EQ(read64(bus, DIVREM_RESULT), want.remainder) << "mode " << mode << " " << std::hex << n << " % " << d;
  }
  void check_root(bool wide, std::uint64_t n) {
    ram::write16(bus, SQRTCNT, wide ? 1 : 0);
    write64(bus, SQRT_PARAM, n);
    const u128 x = wide ? n : (n & 0xFFFFFFFF);
    const u128 r = ram::read32(bus, SQRT_RESULT);
    ASSERT_LE(r * r, x) << std::hex << n;
    ASSERT_GT((r + 1) * (r + 1), x) << std::hex << n;
  }
};

TEST_F(RamIo, DividerKnownCases) {
  ram::write16(bus, DIVCNT, 0);
  ram::write32(bus, DIV_NUMER, 7);
  ram::write32(bus, DIV_DENOM, 0xFFFFFFFE);
  EXPECT_EQ(ram::read32(bus, DIV_RESULT), 0xFFFFFFFDu);
  EXPECT_EQ(ram::read32(bus, DIV_RESULT + 4), 0xFFFFFFFFu);
  EXPECT_EQ(ram::read32(bus, DIVREM_RESULT), 1u);
  EXPECT_EQ(ram::read32(bus, DIVREM_RESULT + 4), 0u);

  ram::write16(bus, DIVCNT, 1);  // the denominator's upper word is not looked at
  write64(bus, DIV_NUMER, 0x0000000100000000);
  write64(bus, DIV_DENOM, 0xFFFFFFFF00000002);
  EXPECT_EQ(read64(bus, DIV_RESULT), 0x80000000u);

  ram::write16(bus, DIVCNT, 2);
  write64(bus, DIV_NUMER, 0x123456789);
  write64(bus, DIV_DENOM, 0);
  EXPECT_EQ(read64(bus, DIV_RESULT), 0xFFFFFFFFFFFFFFFFu);
  EXPECT_EQ(read64(bus, DIVREM_RESULT), 0x123456789u);
}

TEST_F(RamIo, DividerMatches128BitArithmeticOnEdgeOperands) {
  const std::uint64_t values[] = {0,
                                  1,
                                  2,
                                  3,
                                  7,
                                  0xFFFFFFFFFFFFFFFF,  // -1
                                  0xFFFFFFFFFFFFFFFE,
                                  0x7FFFFFFF,
                                  0x80000000,
                                  0xFFFFFFFF80000000,  // INT32_MIN sign-extended
                                  0x00000000FFFFFFFF,
                                  0x7FFFFFFFFFFFFFFF,
                                  0x8000000000000000,  // INT64_MIN
                                  0x8000000000000001,
                                  0x0000000100000000,
                                  0xFFFFFFFF00000000,
                                  0x00000001FFFFFFFF,
                                  0x123456789ABCDEF0};
  for (std::uint32_t mode = 0; mode < 4; ++mode)
    for (std::uint64_t n : values)
      for (std::uint64_t d : values) check_divide(mode, n, d);
}

TEST_F(RamIo, DividerMatches128BitArithmeticOnRandomOperands) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 4000; ++i) {
    std::uint64_t n = rng(), d = rng();
    // Small denominators too, where quotients are large.
    if (i % 3 == 1) d = (rng() % 17) - 8;
    if (i % 5 == 2) n >>= rng() % 64;
    check_divide(static_cast<std::uint32_t>(i % 4), n, d);
  }
}

TEST_F(RamIo, SquareRootKnownAndEdgeCases) {
  ram::write16(bus, SQRTCNT, 1);
  write64(bus, SQRT_PARAM, 0xFFFFFFFFFFFFFFFF);
  EXPECT_EQ(ram::read32(bus, SQRT_RESULT), 0xFFFFFFFFu);
  ram::write16(bus, SQRTCNT, 0);
  EXPECT_EQ(ram::read32(bus, SQRT_RESULT), 0xFFFFu);
  for (std::uint64_t r : {0ull, 1ull, 2ull, 3ull, 0xFFFFull, 0x10000ull, 0xFFFFFFFFull}) {
    for (std::uint64_t n : {r * r, r * r - 1, r * r + 1, r * r + 2 * r}) {
      check_root(true, n);
      check_root(false, n);
    }
  }
}

TEST_F(RamIo, SquareRootMatches128BitArithmeticOnRandomOperands) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 4000; ++i) check_root(i % 2 == 0, rng() >> (rng() % 64));
}

TEST_F(RamIo, MathBlockShowsBusyBitsClearAndWrapsAround) {
  ram::write16(bus, DIVCNT, 0x8001);  // busy and mode 1 as written
  ram::write16(bus, SQRTCNT, 0x0081);
  EXPECT_EQ(ram::read16(bus, DIVCNT), 0x8001u);
  EXPECT_EQ(ram::read8(bus, DIVCNT), 0x01u);  // byte reads show what is stored
  EXPECT_EQ(ram::read(bus, DIVCNT, 1), 0x01u);
  EXPECT_EQ(ram::read16(bus, SQRTCNT), 0x0001u);
  // A read past the block's end continues at its start (DIVCNT's high byte reads as stored).
  ram::write32(bus, SQRT_PARAM + 4, 0xAABBCCDD);
  EXPECT_EQ(ram::read32(bus, 0x040002BE), 0x8001AABBu);
  // Results are computed on every read and never stored.
  ram::write32(bus, DIV_NUMER, 10);
  ram::write32(bus, DIV_DENOM, 3);
  EXPECT_EQ(ram::read32(bus, DIV_RESULT), 3u);
  EXPECT_EQ(ram::read8(bus, DIV_RESULT), 0u);
  ram::write32(bus, DIV_DENOM, 5);
  EXPECT_EQ(ram::read32(bus, DIV_RESULT), 2u);
}

TEST_F(RamIo, GxstatReportsTheFifoConditionAndTheEngineFlags) {
  EXPECT_EQ(ram::read32(bus, GXSTAT), 0x06000002u);  // FIFO empty, box test "may be visible"
  EXPECT_EQ(ram::read8(bus, GXSTAT + 2), 0x00u);
  EXPECT_EQ(ram::read(bus, GXSTAT + 3, 1), 0x06u);
  ram::write8(bus, GXSTAT + 3, 0x40);
  bus.geometry.stack_error = true;
  bus.geometry.box_test_result = false;
  EXPECT_EQ(ram::read32(bus, GXSTAT), 0x46008000u);
  EXPECT_EQ(ram::read16(bus, GXSTAT), 0x8000u);
  bus.geometry.box_test_result = true;
  ram::write32(bus, GXSTAT, 0xC0000000);
  EXPECT_EQ(ram::read32(bus, GXSTAT), 0xC6008002u);
  EXPECT_TRUE(bus.geometry.stack_error);  // a write does not clear it
}

TEST_F(RamIo, FifoConditionFollowsWritesThatReachTheTopByte) {
  struct Step {
    std::uint32_t address, value, size;
    bool condition;
  } steps[] = {
      {GXSTAT, 0x40000000, 4, true},  {GXSTAT, 0x0000, 2, true},  // does not reach byte 3
      {GXSTAT + 2, 0x0000, 2, false}, {GXSTAT + 3, 0x80, 1, true},
      {GXSTAT + 3, 0x3F, 1, false},   {GXSTAT + 2, 0xC000, 2, true},
  };
  for (const auto& s : steps) {
    ram::write(bus, s.address, s.value, s.size);
    EXPECT_EQ(bus.gx_fifo_irq_condition, s.condition) << std::hex << s.address << " " << s.value;
  }
  ram::write8(bus, GXSTAT + 3, 0);  // a plain byte store has no effect
  EXPECT_TRUE(bus.gx_fifo_irq_condition);
}

TEST_F(RamIo, TestResultRegistersReadTheEngine) {
  bus.geometry.pos_test_result = {-1, 0x12345678, 7, -0x1000};
  bus.geometry.vec_test_xy = 0xABCD1234;
  bus.geometry.vec_test_z = 0xF00D;
  EXPECT_EQ(ram::read32(bus, 0x04000620), 0xFFFFFFFFu);
  EXPECT_EQ(ram::read32(bus, 0x04000624), 0x12345678u);
  EXPECT_EQ(ram::read32(bus, 0x04000628), 7u);
  EXPECT_EQ(ram::read32(bus, 0x0400062C), 0xFFFFF000u);
  EXPECT_EQ(ram::read(bus, 0x04000625, 1), 0x56u);
  EXPECT_EQ(ram::read16(bus, 0x04000626), 0x1234u);
  EXPECT_EQ(ram::read32(bus, 0x04000630), 0xABCD1234u);
  EXPECT_EQ(ram::read16(bus, 0x04000632), 0xABCDu);
  EXPECT_EQ(ram::read32(bus, 0x04000634), 0xF00Du);
  EXPECT_EQ(ram::read8(bus, 0x04000634), 0u);  // byte reads are the store's
  ram::write32(bus, 0x04000638, 0x55);  // 0x638-0x63F read as stored
  EXPECT_EQ(ram::read32(bus, 0x04000638), 0x55u);
}

std::uint32_t fixed(double v) {
  const double r = std::round(v * 4096.0);
  if (std::isnan(r)) return 0;
  if (r >= 9.2233720368547758e18) return 0xFFFFFFFFu;
  if (r <= -9.2233720368547758e18) return 0;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(r));
}

TEST_F(RamIo, ClipMatrixIsPositionTimesProjection) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> dist(-4, 4);
  for (auto& row : bus.geometry.position_matrix)
    for (auto& x : row) x = dist(rng);
  for (auto& row : bus.geometry.projection_matrix)
    for (auto& x : row) x = dist(rng);
  for (std::uint32_t w = 0; w < 16; ++w) {
    double sum = 0;
    for (int k = 0; k < 4; ++k)
      sum += bus.geometry.position_matrix[w / 4][k] * bus.geometry.projection_matrix[k][w % 4];
    EXPECT_EQ(ram::read32(bus, 0x04000640 + 4 * w), fixed(sum)) << w;
  }
}

TEST_F(RamIo, VectorMatrixResultRoundsAndSaturates) {
  auto& m = bus.geometry.vector_matrix;
  m[0][0] = 0.5 / 4096;   // half a step: away from zero
  m[0][1] = -0.5 / 4096;
  m[0][2] = -1.25;
  m[1][0] = 1e30;          // saturates at the 64-bit limit, low word
  m[1][1] = -1e30;
  m[1][2] = std::numeric_limits<double>::quiet_NaN();
  m[2][0] = 524288.0;      // 2^31 in 20.12: needs more than 32 bits
  m[2][1] = 0.25;
  m[2][2] = 1;
  const std::uint32_t want[] = {1, 0xFFFFFFFF, 0xFFFFEC00, 0xFFFFFFFF, 0, 0, 0x80000000, 0x400, 0x1000};
  for (std::uint32_t w = 0; w < 9; ++w) EXPECT_EQ(ram::read32(bus, 0x04000680 + 4 * w), want[w]) << w;
  EXPECT_EQ(ram::read16(bus, 0x0400068A), 0xFFFFu);
  EXPECT_EQ(ram::read32(bus, 0x040006A4), 0u);  // past the last element: stored
}

// The engine fed directly with the same words is the judge of what the bus passed on.
TEST_F(RamIo, GeometryFifoAndPortsFeedTheEngineAndStoreNothing) {
  gx::GeometryEngine ref = gx::new_engine();
  const std::uint32_t scale = 0x2000;  // 2.0
  ram::write32(bus, 0x04000440, 1);  // MTX_MODE port: position
  gx::write_port(ref, 0x04000440 >> 2, 1);
  ram::write32(bus, 0x04000400, 0x1B);  // GXFIFO: MTX_SCALE, then its three parameters
  for (int i = 0; i < 3; ++i) ram::write32(bus, 0x0400043C, scale);
  gx::write_fifo(ref, 0x1B);
  for (int i = 0; i < 3; ++i) gx::write_fifo(ref, scale);
  EXPECT_EQ(bus.geometry, ref);
  EXPECT_NE(bus.geometry, gx::new_engine());
  EXPECT_EQ(ram::read32(bus, 0x04000400), 0u);
  EXPECT_EQ(ram::read32(bus, 0x04000440), 0u);
  EXPECT_EQ(ram::read32(bus, 0x04000640), 0x2000u);  // the clip matrix shows the scale at once

  // Halfword and byte writes are stored and reach no engine.
  ram::write16(bus, 0x04000440, 0x0001);
  ram::write8(bus, 0x04000400, 0x15);
  EXPECT_EQ(bus.geometry, ref);
  EXPECT_EQ(ram::read16(bus, 0x04000440), 0x0001u);
  EXPECT_EQ(ram::read8(bus, 0x04000400), 0x15u);
}

class RamDma : public RamIo {
 protected:
  void set_channel(std::uint32_t c, std::uint32_t src, std::uint32_t dst) {
    ram::write32(bus, 0x040000B0 + 12 * c, src);
    ram::write32(bus, 0x040000B4 + 12 * c, dst);
  }
};

TEST_F(RamDma, WordTransferRunsInsideTheWriteThatEnablesIt) {
  for (std::uint32_t i = 0; i < 16; ++i) ram::write32(bus, 0x02001000 + 4 * i, 0x01010101 * i);
  set_channel(0, 0x02001000, 0x02002000);
  EXPECT_EQ(ram::read32(bus, 0x02002004), 0u);  // writing the addresses started nothing
  ram::write16(bus, 0x040000B8, 16);
  EXPECT_EQ(ram::read32(bus, 0x02002004), 0u);  // nor the count alone
  ram::write16(bus, 0x040000BA, 0x8400);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ram::read32(bus, 0x02002000 + 4 * i), 0x01010101 * i);
  EXPECT_EQ(ram::read32(bus, 0x02002040), 0u);
  EXPECT_EQ(ram::read16(bus, 0x040000BA), 0x0400u);
  EXPECT_EQ(ram::read32(bus, 0x040000B0), 0x02001000u);  // the addresses keep what the game wrote
  EXPECT_EQ(ram::read32(bus, 0x040000B4), 0x02002000u);
  EXPECT_EQ(bus.irq_request, 0u);
}

TEST_F(RamDma, AddressControlsAndUnits) {
  for (std::uint32_t i = 0; i < 8; ++i) ram::write16(bus, 0x02001000 + 2 * i, 0x1111 * (i + 1));
  struct Case {
    std::uint32_t src, dst, control;  // bits 21-24 of DMAxCNT
    std::vector<std::pair<std::uint32_t, std::uint32_t>> halves;  // address, halfword after
  } cases[] = {
      {0x02001000, 0x02003000, 0x0, {{0x02003000, 0x1111}, {0x02003002, 0x2222}, {0x02003004, 0x3333}}},
      // source decrements, destination increments
      {0x02001004, 0x02003100, 1u << 23, {{0x02003100, 0x3333}, {0x02003102, 0x2222}, {0x02003104, 0x1111}}},
      // source fixed, destination decrements
      {0x02001002, 0x02003204, (2u << 23) | (1u << 21), {{0x02003204, 0x2222}, {0x02003202, 0x2222}, {0x02003200, 0x2222}}},
      // destination fixed: the last element stays
      {0x02001000, 0x02003300, 2u << 21, {{0x02003300, 0x3333}, {0x02003302, 0}}},
      // destination increment and reload steps like increment here
      {0x02001000, 0x02003400, 3u << 21, {{0x02003400, 0x1111}, {0x02003404, 0x3333}}},
  };
  for (const auto& c : cases) {
    set_channel(3, c.src, c.dst);
    ram::write32(bus, 0x040000DC, 0x80000000u | c.control | 3);
    for (const auto& [a, v] : c.halves) EXPECT_EQ(ram::read16(bus, a), v) << std::hex << c.control << " " << a;
  }
}

// Transfers inside main RAM are copied as blocks; through the mirror above it they go unit by unit.
// Both must leave the same bytes, also when the ranges overlap.
TEST_F(RamDma, BlockTransfersGiveTheBytesOfUnitTransfers) {
  const util::Bytes pattern = support::pattern(0x2000, 5);
  auto run = [&](std::uint32_t src, std::uint32_t dst, std::uint32_t control, std::uint32_t count) {
    std::copy(pattern.begin(), pattern.end(), bus.main_ram.begin() + 0x10000);
    set_channel(0, src, dst);
    ram::write32(bus, 0x040000B8, 0x80000000u | control | count);
    return util::Bytes(bus.main_ram.begin() + 0x10000, bus.main_ram.begin() + 0x12000);
  };
  const std::uint32_t base = 0x02010800, mirror = ram::kMainSize;
  for (std::uint32_t unit_bit : {0u, 1u << 26})
    for (std::uint32_t src_ctl : {0u, 2u})
      for (std::uint32_t dst_ctl : {0u, 3u})
        for (int shift : {-100, -6, -4, -2, -1, 0, 1, 2, 3, 4, 6, 100})
          for (std::uint32_t count : {1u, 7u, 64u}) {
            const std::uint32_t control = unit_bit | (src_ctl << 23) | (dst_ctl << 21);
            const std::uint32_t dst = base + static_cast<std::uint32_t>(shift);
            const util::Bytes block = run(base, dst, control, count);
            const util::Bytes units = run(base + mirror, dst + mirror, control, count);
            ASSERT_EQ(block, units) << std::hex << control << " shift " << std::dec << shift << " count " << count;
          }
}

TEST_F(RamDma, CountZeroMeansTheLargestCountAndEndRaisesTheInterrupt) {
  ram::write16(bus, 0x04000300, 0xBEEF);  // a plain register as a fixed source
  set_channel(2, 0x04000300, 0x02000000);
  ram::write32(bus, 0x040000D0, 0x80000000u | (1u << 30) | (2u << 23));
  EXPECT_EQ(ram::read16(bus, 0x02000000), 0xBEEFu);
  EXPECT_EQ(ram::read16(bus, 0x023FFFFE), 0xBEEFu);  // 0x200000 halfwords fill main RAM
  EXPECT_EQ(bus.irq_request, 0x400u);
  EXPECT_EQ(ram::read32(bus, 0x040000D0), (1u << 30) | (2u << 23));
}

TEST_F(RamDma, StartTimingSevenFeedsTheGeometryFifo) {
  // MTX_MODE 1 then MTX_SCALE 3, 3, 3 as 16-bit elements: the FIFO gets zero-extended halfwords.
  const std::uint16_t words[] = {0x10, 1, 0x1B, 0x3000, 0x3000, 0x3000};
  for (std::uint32_t i = 0; i < 6; ++i) ram::write16(bus, 0x02001000 + 2 * i, words[i]);
  set_channel(1, 0x02001000, 0x02005000);  // the destination does not matter
  ram::write32(bus, 0x040000C4, 0x80000000u | (7u << 27) | 6);
  gx::GeometryEngine ref = gx::new_engine();
  for (std::uint16_t w : words) gx::write_fifo(ref, w);
  EXPECT_EQ(bus.geometry, ref);
  EXPECT_EQ(ram::read32(bus, 0x04000640), 0x3000u);
  EXPECT_EQ(ram::read32(bus, 0x02005000), 0u);
}

TEST_F(RamDma, WordsIntoTheGeometryPortsReachTheEngine) {
  const std::uint32_t words[] = {0x1B, 0x2000, 0x2000, 0x2000};
  for (std::uint32_t i = 0; i < 4; ++i) ram::write32(bus, 0x02001000 + 4 * i, words[i]);
  ram::write32(bus, 0x04000440, 1);
  set_channel(0, 0x02001000, 0x04000400);  // GXFIFO, fixed destination
  ram::write32(bus, 0x040000B8, 0x80000000u | (1u << 26) | (2u << 21) | 4);
  EXPECT_EQ(ram::read32(bus, 0x04000640), 0x2000u);
  // Halfwords into the ports are only stored.
  const gx::GeometryEngine before = bus.geometry;
  set_channel(0, 0x02001000, 0x04000470);
  ram::write32(bus, 0x040000B8, 0x80000000u | 2);
  EXPECT_EQ(bus.geometry, before);
  EXPECT_EQ(ram::read32(bus, 0x04000470), 0x1Bu);
}

TEST_F(RamIo, TimerZeroStartIsSeenByWritesReachingItsControlByte) {
  struct Step {
    std::uint32_t address, value, size;
    bool started;
  } steps[] = {
      {0x04000100, 0x1234, 2, false},      // the reload value only
      {0x04000102, 0x0040, 2, false},      // control without the start bit
      {0x04000100, 0x00800000, 4, true},   // reload and control in one word
  };
  for (const auto& s : steps) {
    bus.timer0_started = false;
    ram::write(bus, s.address, s.value, s.size);
    EXPECT_EQ(bus.timer0_started, s.started) << std::hex << s.address;
  }
  bus.timer0_started = false;
  ram::write8(bus, 0x04000102, 0x80);  // a plain byte store
  EXPECT_FALSE(bus.timer0_started);
  // A write that starts in the word past the control byte still reaches it and sees the stored start bit.
  ram::write(bus, 0x04000103, 0, 1);
  EXPECT_TRUE(bus.timer0_started);
  bus.timer0_started = false;
  ram::write16(bus, 0x04000106, 0x80);  // timer 1 is not timer 0
  EXPECT_FALSE(bus.timer0_started);
}

}  // namespace
