#include "core/bios.h"

#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/bus_fixture.h"
#include "support/lz.h"

namespace {

class Bios : public testing::Test {
 protected:
  ram::MemoryBus bus = support::blank_bus();
  bios::Registers r{};

  util::Status swi(std::uint32_t n, std::uint32_t r0, std::uint32_t r1, std::uint32_t r2) {
    r[0] = r0, r[1] = r1, r[2] = r2, r[3] = 0x3333;
    return bios::call(bus, r, n);
  }
  void put_words(std::uint32_t address, std::initializer_list<std::uint32_t> words) {
    for (const std::uint32_t w : words) ram::write(bus, address, w, 4), address += 4;
  }
  std::uint32_t main_word(std::uint32_t offset) const { return ram::read(bus, ram::kMainBase + offset, 4); }
  std::uint32_t dtcm_word(std::uint32_t offset) const {
    std::uint32_t v;
    std::memcpy(&v, bus.dtcm.data() + offset, 4);
    return v;
  }
};

TEST_F(Bios, DivideTruncatesTowardZeroWithTheRemainderSignedLikeTheNumerator) {
  struct Case {
    std::int32_t num, den, quotient, remainder;
    std::uint32_t abs_quotient;
  } cases[] = {
      {7, -2, -3, 1, 3},
      {-7, 2, -3, -1, 3},
      {-7, -2, 3, -1, 3},
      {INT32_MIN, -1, INT32_MIN, 0, 0x80000000},
      {INT32_MIN, 1, INT32_MIN, 0, 0x80000000},
      {INT32_MAX, INT32_MIN, 0, INT32_MAX, 0},
      {INT32_MIN, INT32_MIN, 1, 0, 1},
      {0, -5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(swi(0x09, std::uint32_t(c.num), std::uint32_t(c.den), 0x2222)) << c.num << "/" << c.den;
    EXPECT_EQ(r[0], std::uint32_t(c.quotient)) << c.num << "/" << c.den;
    EXPECT_EQ(r[1], std::uint32_t(c.remainder)) << c.num << "/" << c.den;
    EXPECT_EQ(r[2], 0x2222u);
    EXPECT_EQ(r[3], c.abs_quotient) << c.num << "/" << c.den;
  }
}

TEST_F(Bios, DivideByZeroFailsAndLeavesTheRegisters) {
  const util::Status s = swi(0x09, 5, 0, 0x2222);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "division by zero");
  EXPECT_EQ(r[0], 5u);
  EXPECT_EQ(r[1], 0u);
  EXPECT_EQ(r[3], 0x3333u);
}

// Checked in 128-bit arithmetic: root² <= n < (root + 1)².
void expect_root(std::uint32_t n, std::uint32_t root) {
  using U128 = unsigned __int128;
  ASSERT_LE(U128{root} * root, U128{n}) << n;
  ASSERT_GT((U128{root} + 1) * (U128{root} + 1), U128{n}) << n;
}

TEST_F(Bios, SqrtIsTheExactIntegerRootOverTheWholeRange) {
  ASSERT_TRUE(swi(0x0D, 0xFFFFFFFF, 0, 0));
  EXPECT_EQ(r[0], 0xFFFFu);
  ASSERT_TRUE(swi(0x0D, 15, 0, 0));
  EXPECT_EQ(r[0], 3u);
  // Every square, the values just below and the last value before the next square, where a root
  // taken through floating point alone would be off by one.
  for (std::uint64_t k = 0; k <= 0xFFFF; ++k) {
    const std::uint64_t sq = k * k;
    expect_root(std::uint32_t(sq), bios::integer_sqrt(std::uint32_t(sq)));
    ASSERT_EQ(bios::integer_sqrt(std::uint32_t(sq)), k);
    if (k > 0) {
      ASSERT_EQ(bios::integer_sqrt(std::uint32_t(sq - 1)), k - 1);
    }
    ASSERT_EQ(bios::integer_sqrt(std::uint32_t(sq + 2 * k)), k);  // (k + 1)² - 1
  }
  // A sweep over the whole range in a prime stride.
  for (std::uint64_t n = 0; n <= 0xFFFFFFFF; n += 65521)
    expect_root(std::uint32_t(n), bios::integer_sqrt(std::uint32_t(n)));
}

TEST_F(Bios, WaitsDoNothing) {
  for (const std::uint32_t n : {0x03u, 0x04u, 0x05u, 0x06u}) {
    ASSERT_TRUE(swi(n, 1, 2, 3)) << n;
    EXPECT_EQ(r[0], 1u);
    EXPECT_EQ(r[3], 0x3333u);
  }
}

TEST_F(Bios, OtherCallsAreUnhandled) {
  for (const std::uint32_t n : {0x00u, 0x10u, 0x13u, 0xFFu}) {
    const util::Status s = swi(n, 0, 0, 0);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), fmt::format("unhandled BIOS call {:#x}", n));
  }
}

TEST_F(Bios, CpuSetFillsHalfwordsFromOneSourceHalfword) {
  put_words(0x02000000, {0xBBBBAAAA});
  ASSERT_TRUE(swi(0x0B, 0x02000000, 0x02000100, 0x01000003));
  EXPECT_EQ(main_word(0x100), 0xAAAAAAAAu);
  EXPECT_EQ(main_word(0x104), 0x0000AAAAu);
  ASSERT_TRUE(swi(0x0B, 0x02000000, 0x02000200, 0x01000000));  // count 0
  EXPECT_EQ(main_word(0x200), 0u);
}

// Copies whose ranges cross the end of main RAM, a mirror boundary or the DTCM window land exactly
// where unit-by-unit writes would.
TEST_F(Bios, CopiesAcrossRegionBoundariesLandWhereSingleWritesWould) {
  put_words(0x02100000, {0x11111111, 0x22222222, 0x33333333, 0x44444444});
  // CpuSet words over the end of main RAM: the last two words wrap to the mirror's start.
  ASSERT_TRUE(swi(0x0B, 0x02100000, 0x023FFFF8, 0x04000004));
  EXPECT_EQ(main_word(0x3FFFF8), 0x11111111u);
  EXPECT_EQ(main_word(0x3FFFFC), 0x22222222u);
  EXPECT_EQ(main_word(0x000000), 0x33333333u);
  EXPECT_EQ(main_word(0x000004), 0x44444444u);
  // Into the DTCM window from the mirror below it.
  ASSERT_TRUE(swi(0x0B, 0x02100000, 0x027DFFF8, 0x04000004));
  EXPECT_EQ(main_word(0x3DFFF8), 0x11111111u);
  EXPECT_EQ(main_word(0x3DFFFC), 0x22222222u);
  EXPECT_EQ(dtcm_word(0), 0x33333333u);
  EXPECT_EQ(dtcm_word(4), 0x44444444u);
  EXPECT_EQ(main_word(0x3E0000), 0u);  // the main RAM under the window is not touched
  // Out of the DTCM's end into main RAM with halfwords.
  ASSERT_TRUE(swi(0x0B, 0x02100000, 0x027E3FFC, 0x00000004));
  EXPECT_EQ(dtcm_word(0x3FFC), 0x11111111u);
  EXPECT_EQ(main_word(0x3E4000), 0x22222222u);
}

TEST_F(Bios, OverlappingCopiesRepeatTheFirstUnitOnEveryPath) {
  // Main RAM (direct) and the DTCM (through the bus) give the same result.
  for (const std::uint32_t base : {0x02000400u, 0x027E0400u}) {
    put_words(base, {0xA, 0xB, 0xC, 0xD, 0xE});
    ASSERT_TRUE(swi(0x0B, base, base + 4, 0x04000004));
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(ram::read(bus, base + 4 * i, 4), 0xAu) << std::hex << base;
  }
}

TEST_F(Bios, CpuFastSetRoundsTheCountUpToEightWords) {
  for (std::uint32_t i = 0; i < 10; ++i) ram::write(bus, 0x02100000 + 4 * i, i + 1, 4);
  ASSERT_TRUE(swi(0x0C, 0x02100000, 0x02200000, 1));
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(main_word(0x200000 + 4 * i), i + 1);
  EXPECT_EQ(main_word(0x200020), 0u);
}

TEST_F(Bios, CpuFastSetFillOfTheLargestCountCoversEightMegabytesThroughTheDtcm) {
  ram::write(bus, 0x027E0000, 0x5A5AA5A5, 4);
  ASSERT_TRUE(swi(0x0C, 0x027E0000, 0x02000000, 0x011FFFFF));  // 0x200000 words
  for (std::uint32_t off = 0; off < ram::kMainSize; off += 0x1000) ASSERT_EQ(main_word(off), 0x5A5AA5A5u) << off;
  EXPECT_EQ(main_word(ram::kMainSize - 4), 0x5A5AA5A5u);
  EXPECT_EQ(dtcm_word(ram::kDtcmSize - 4), 0x5A5AA5A5u);
  EXPECT_EQ(ram::read(bus, 0x02800000, 4), 0x5A5AA5A5u);  // main RAM again, not a ninth megabyte
}

TEST_F(Bios, CpuSetCopiesHalfwordsIntoVram) {
  ram::write8(bus, 0x04000240, 0x80);  // bank A at 0x06800000 for the CPU
  put_words(0x02100000, {0x44332211, 0x88776655});
  ASSERT_TRUE(swi(0x0B, 0x02100000, 0x06800010, 0x00000004));
  EXPECT_EQ(ram::read(bus, 0x06800010, 4), 0x44332211u);
  EXPECT_EQ(ram::read(bus, 0x06800014, 4), 0x88776655u);
}

util::Bytes pattern(std::size_t size) {
  util::Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = std::uint8_t((i * 7) / 5 % 23 + (i / 300));
  return data;
}

TEST_F(Bios, Lz77RoundTripsIntoEveryKindOfMemory) {
  ram::write8(bus, 0x04000240, 0x80);
  const util::Bytes data = pattern(700);
  const util::Bytes packed = support::encode_lz10(data);
  ASSERT_LT(packed.size(), data.size());
  ram::write_block(bus, 0x02100000, packed);
  const std::uint32_t destinations[] = {
      0x02000100,  // main RAM
      0x02400300,  // a mirror of it
      0x023FFF00,  // over the end of main RAM into the next mirror
      0x027DFF00,  // into the DTCM window
      0x027E0100,  // the DTCM
      0x06800040,  // VRAM
  };
  for (const std::uint32_t n : {0x11u, 0x12u}) {
    for (const std::uint32_t d : destinations) {
      for (std::uint32_t i = 0; i < data.size(); ++i) ram::write8(bus, d + i, 0);
      ASSERT_TRUE(swi(n, 0x02100000, d, 0x2222)) << std::hex << d;
      EXPECT_EQ(r[0], 0x02100000u);
      EXPECT_EQ(r[1], d);
      util::Bytes got(data.size());
      for (std::uint32_t i = 0; i < data.size(); ++i) got[i] = ram::read8(bus, d + i);
      EXPECT_EQ(got, data) << std::hex << n << " " << d;
    }
  }
  // The DTCM copy did not leak into the main RAM under the window.
  EXPECT_EQ(main_word(0x3E0100), 0u);
}

TEST_F(Bios, Lz77WritesNoMoreThanTheHeaderAnnounces) {
  // Four literals then a copy of 18: the decoder produces 22 bytes for a size of 8.
  const util::Bytes packed =
      support::LzWriter(0x10, 8).literals(util::Bytes{1, 2, 3, 4}).copy(18, 4).finish();
  ram::write_block(bus, 0x02100000, packed);
  for (std::uint32_t i = 0; i < 32; ++i) ram::write8(bus, 0x02000100 + i, 0xEE);
  ASSERT_TRUE(swi(0x11, 0x02100000, 0x02000100, 0));
  EXPECT_EQ(main_word(0x100), 0x04030201u);
  EXPECT_EQ(main_word(0x104), 0x04030201u);
  EXPECT_EQ(main_word(0x108), 0xEEEEEEEEu);
}

TEST_F(Bios, Lz77RefusesDataItCannotDecode) {
  const util::Bytes wrong_type{0x20, 4, 0, 0, 0, 1, 2, 3, 4};
  const util::Bytes before_start = support::LzWriter(0x10, 8).literal(1).copy(3, 2).finish();
  for (const util::Bytes& packed : {wrong_type, before_start}) {
    ram::write_block(bus, 0x02100000, packed);
    const util::Status s = swi(0x11, 0x02100000, 0x02000100, 0);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "bad LZ77 data");
    EXPECT_EQ(main_word(0x100), 0u);
  }
}

}  // namespace
