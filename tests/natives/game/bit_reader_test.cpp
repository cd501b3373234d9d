// The bit reader against two judges: for the game's own widths (1 to 8) the values must be the stream's
// bits in order, most significant first; for any count the loop must agree with the reader written as
// the nested reads it stands for.
#include "natives/game/bit_reader.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/native_machine.h"

namespace {

constexpr std::uint32_t kRecord = 0x02200000;
constexpr std::uint32_t kData = 0x02201000;

using BitReader = support::NativeMachine;

// The reader as nested reads, one level per fetched byte. Shifts by a negative amount or 32 or more
// give 0, as the reader's own shifts do.
std::uint32_t nested_read(const std::vector<std::uint8_t>& memory, std::uint32_t base,
                          natives::BitReaderState& s, std::int32_t n) {
  const std::uint32_t mask = 0xFFu >> ((8 - std::int64_t{n}) % 32 + 32) % 32;
  if (s.bits_left >= n) {
    s.bits_left = static_cast<std::int8_t>(static_cast<std::int64_t>(s.bits_left) - n);
    s.units += 13;
    return s.bits_left < 0 || s.bits_left > 31 ? 0 : mask & (std::uint32_t{s.current} >> s.bits_left);
  }
  const std::int32_t k = static_cast<std::int32_t>(static_cast<std::int64_t>(n) - s.bits_left);
  const std::uint32_t high = std::uint32_t{s.current} << (static_cast<std::uint32_t>(k) % 32);
  const std::uint32_t offset = s.address - base;
  s.current = offset < memory.size() ? memory[offset] : 0;
  s.address += 1;
  s.bits_left = 8;
  s.units += 24;
  return mask & (high | nested_read(memory, base, s, k));
}

void expect_same(const natives::BitReaderState& a, const natives::BitReaderState& b) {
  EXPECT_EQ(a.address, b.address);
  EXPECT_EQ(a.bits_left, b.bits_left);
  EXPECT_EQ(a.current, b.current);
  EXPECT_EQ(a.units, b.units);
}

TEST_F(BitReader, RecordReadsGiveValueStateAndTime) {
  struct Case {
    std::int8_t left;
    std::uint8_t current;
    std::uint32_t count;
    std::uint32_t value;
    std::int8_t left_after;
    std::uint8_t current_after;
    std::uint32_t fetched;
    std::uint64_t units;
  };
  // The next byte in memory is 0b11010010.
  const Case cases[] = {
      {3, 0b10100110, 5, 0b11011, 6, 0b11010010, 1, 37},  // 110 from the old byte, 11 from the new
      {8, 0xA5, 8, 0xA5, 0, 0xA5, 0, 13},                   // the whole byte, nothing fetched
      {5, 0xFF, 0, 0, 5, 0xFF, 0, 13},                      // nothing read still costs a read
      {0, 0x77, 8, 0b11010010, 0, 0b11010010, 1, 37},       // an empty byte is replaced first
      {2, 0b11, 2, 0b11, 0, 0b11, 0, 13},
      {-1, 0x80, 1, 0b1, 6, 0b11010010, 1, 37},  // -1 left: 2 bits from the new byte, masked to 1
  };
  ram::write8(bus(), kData, 0b11010010);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.left} << " left, count " << c.count);
    ram::write32(bus(), kRecord, kData);
    ram::write8(bus(), kRecord + 4, static_cast<std::uint8_t>(c.left));
    ram::write8(bus(), kRecord + 5, c.current);
    const std::vector args{ext::NativeArg::word(kRecord), ext::NativeArg::word(c.count)};
    const std::uint64_t before = units();
    EXPECT_EQ(natives::NNSi_G2dBitReaderRead(*machine, host, args, 2), c.value);
    EXPECT_EQ(units() - before, c.units);
    EXPECT_EQ(ram::read32(bus(), kRecord), kData + c.fetched);
    EXPECT_EQ(static_cast<std::int8_t>(ram::read8(bus(), kRecord + 4)), c.left_after);
    EXPECT_EQ(ram::read8(bus(), kRecord + 5), c.current_after);
  }
}

TEST_F(BitReader, GameWidthsReadTheStreamInOrder) {
  std::mt19937 random(36);
  std::vector<std::uint8_t> stream(512);
  for (auto& b : stream) b = static_cast<std::uint8_t>(random());
  for (std::uint32_t i = 0; i < stream.size(); ++i) ram::write8(bus(), kData + i, stream[i]);
  natives::BitReaderState state{.address = kData};
  std::uint64_t bit = 0;
  std::uint64_t reads = 0;
  while (bit + 8 <= 8 * stream.size()) {
    const std::uint32_t n = 1 + random() % 8;
    std::uint32_t expected = 0;
    for (std::uint32_t i = 0; i < n; ++i, ++bit)
      expected = expected << 1 | ((stream[bit / 8] >> (7 - bit % 8)) & 1u);
    ASSERT_EQ(natives::bit_reader_read(*machine, state, n), expected) << "at bit " << bit - n;
    ++reads;
  }
  const std::uint64_t fetched = state.address - kData;
  EXPECT_EQ(fetched, (bit + 7) / 8);
  EXPECT_EQ(state.units, 13 * reads + 24 * fetched);
}

TEST_F(BitReader, AnyCountAgreesWithTheNestedReads) {
  std::mt19937 random(3148);
  std::vector<std::uint8_t> memory(1024);
  for (auto& b : memory) b = static_cast<std::uint8_t>(random());
  for (std::uint32_t i = 0; i < memory.size(); ++i) ram::write8(bus(), kData + i, memory[i]);
  std::vector<std::int32_t> counts;
  for (std::int32_t n = -70; n <= 300; ++n) counts.push_back(n);
  for (const std::int32_t n : {4000, 4095, 4096, 4097, -1000, INT32_MIN, INT32_MIN + 5}) counts.push_back(n);
  for (const std::int32_t n : counts) {
    for (const int left : {-128, -9, -1, 0, 1, 5, 8, 9, 40, 127}) {
      SCOPED_TRACE(testing::Message() << "count " << n << ", " << left << " left");
      const natives::BitReaderState start{.address = kData, .bits_left = static_cast<std::int8_t>(left),
                                          .current = static_cast<std::uint8_t>(random())};
      natives::BitReaderState expected = start;
      natives::BitReaderState actual = start;
      ASSERT_EQ(natives::bit_reader_read(*machine, actual, static_cast<std::uint32_t>(n)),
                nested_read(memory, kData, expected, n));
      expect_same(actual, expected);
    }
  }
}

TEST_F(BitReader, HugeCountEndsAtOnceWithTheFullFetchCount) {
  // 0x7FFFFFFF bits from an empty byte: one fetch takes k to 0x7FFFFFFF with 8 bits left, then each
  // fetch takes 8 bits until 7 remain: 1 + 0x0FFFFFFF fetches, and 1 bit of the last byte is left.
  ram::write32(bus(), kRecord, kData);
  ram::write8(bus(), kRecord + 4, 0);
  ram::write8(bus(), kRecord + 5, 0xFF);
  const std::vector args{ext::NativeArg::word(kRecord), ext::NativeArg::word(0x7FFFFFFF)};
  const std::uint64_t before = units();
  EXPECT_EQ(natives::NNSi_G2dBitReaderRead(*machine, host, args, 2), 0u);  // masked to nothing
  EXPECT_EQ(units() - before, 24ull * 0x10000000 + 13);
  EXPECT_EQ(ram::read32(bus(), kRecord), kData + 0x10000000);
  EXPECT_EQ(ram::read8(bus(), kRecord + 4), 1u);
}

}  // namespace
