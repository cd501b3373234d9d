// The runtime library's fills, copies, comparison and divisions, and the natives' store and call
// helpers, called through the call entry on a booted machine.
#include "natives/game/memory.h"

#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/native_machine.h"

namespace {

constexpr std::uint32_t kBzero = 0x020307B8;
constexpr std::uint32_t kMemset = 0x0202CB10;
constexpr std::uint32_t kMemCopyBytes = 0x0202CAF0;
constexpr std::uint32_t kStrncmp = 0x0202F3FC;
constexpr std::uint32_t kLlSdiv = 0x02033180;
constexpr std::uint32_t kS32Div = 0x020333C8;
constexpr std::uint32_t kScratch = 0x02200000;  // main RAM past the kit's image

using Memory = support::NativeMachine;

// charged holds the units of the latest call alone, as the fresh counts after each call show.
TEST_F(Memory, BzeroFillsOnlyWhatTheStoreRuleAllowsAndChargesByLength) {
  fill(kScratch, 16, 0xAA);
  // bzero returns its destination, even for a length of 0.
  EXPECT_EQ(call(kBzero, {kScratch + 2, 0}), kScratch + 2);
  EXPECT_EQ(charged, 4u);
  EXPECT_EQ(bytes(kScratch, 16), std::string(16, '\xAA'));

  EXPECT_EQ(call(kBzero, {kScratch + 2, 10}), kScratch + 2);
  EXPECT_EQ(charged, 36u);
  EXPECT_EQ(bytes(kScratch, 16), "\xAA\xAA" + std::string(10, '\0') + std::string(4, '\xAA'));

  ram::write8(bus(), 0x100, 0x55);
  // The address lies below the store floor, so nothing is written, yet the call is still charged.
  call(kBzero, {0x100, 4});
  EXPECT_EQ(charged, 18u);
  EXPECT_EQ(ram::read8(bus(), 0x100), 0x55);

  // With the length missing, the call costs the same 4 units as a length of 0.
  call(kBzero, {kScratch});  // one argument
  EXPECT_EQ(charged, 4u);
}

TEST_F(Memory, MemsetWritesBelowTheStoreFloorAndNeedsThreeArguments) {
  // memset stores only the low byte 0x34 and is allowed to write at 0x200, which bzero is not.
  EXPECT_EQ(call(kMemset, {0x200, 0x1234, 3}), 0x200u);
  EXPECT_EQ(bytes(0x200, 4), std::string("\x34\x34\x34") + '\0');
  EXPECT_EQ(charged, 0u);
  fill(kScratch, 4, 0);
  // With only two arguments, memset writes nothing yet still returns the destination.
  EXPECT_EQ(call(kMemset, {kScratch, 7}), kScratch);
  EXPECT_EQ(bytes(kScratch, 4), std::string(4, '\0'));
}

TEST_F(Memory, MemCopyBytesCopiesForwardsSoAnOverlapRepeats) {
  put(kScratch, "abcdefgh");
  // A forward byte copy with the destination one past the source reads each byte it has just
  // written, so 'a' spreads across six bytes.
  EXPECT_EQ(call(kMemCopyBytes, {kScratch + 1, kScratch, 6}), kScratch + 1);
  EXPECT_EQ(bytes(kScratch, 8), "aaaaaaah");
  EXPECT_EQ(charged, 27u);
  put(kScratch, "abcdefgh");
  call(kMemCopyBytes, {kScratch, kScratch + 2, 6});
  EXPECT_EQ(bytes(kScratch, 8), "cdefghgh");
  call(kMemCopyBytes, {kScratch, kScratch + 2, 0});
  // An empty copy still costs 3 units.
  EXPECT_EQ(charged, 3u);
  // Across the end of main RAM the bytes past it go to the bus.
  put(0x023FFFFE, "xy");
  call(kMemCopyBytes, {kScratch, 0x023FFFFE, 2});
  EXPECT_EQ(bytes(kScratch, 2), "xy");
}

struct StrncmpCase {
  std::string s1, s2;
  std::uint32_t n;
  std::uint32_t result;
  std::uint64_t units;
};

TEST_F(Memory, StrncmpComparesAtMostNBytes) {
  // The result is the byte difference taken unsigned, for example 0xFF - 0x61 = 0x9E, and 'b' -
  // 'c' gives 0xFFFFFFFF. A limit of 0 returns 0 without reading either string.
  const StrncmpCase cases[] = {
      {"ab", "ac", 5, 0xFFFFFFFF, 16}, {"ab", "ab", 5, 0, 29}, {"ab", "ab", 2, 0, 22},
      {"ab", "ac", 0, 0, 4},           {"b", "a", 9, 1, 7},     {std::string("\xFF"), "a", 1, 0x9E, 7},
  };
  for (const auto& c : cases) {
    put(kScratch, c.s1 + '\0');
    put(kScratch + 0x100, c.s2 + '\0');
    EXPECT_EQ(call(kStrncmp, {kScratch, kScratch + 0x100, c.n}), c.result) << c.s1 << " " << c.s2 << " " << c.n;
    EXPECT_EQ(charged, c.units) << c.s1 << " " << c.s2 << " " << c.n;
  }
}

// The expected quotient by 128-bit arithmetic, with the library's rules for the two undefined cases.
std::uint64_t expected_sdiv(std::uint64_t n, std::uint64_t d) {
  // The library gives back the dividend when the divisor is zero.
  if (d == 0) return n;
  const __int128 q = static_cast<__int128>(static_cast<std::int64_t>(n)) / static_cast<std::int64_t>(d);
  return static_cast<std::uint64_t>(q);  // 2^63 / -1 wraps to the dividend, as the library gives
}

TEST_F(Memory, LlSdivMatchesWideArithmeticOnExtremeAndRandomInputs) {
  const std::uint64_t extremes[] = {0, 1, 2, 3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x100000000,
                                    0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0x8000000000000001,
                                    0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFE, 0xFFFFFFFF00000000};
  std::mt19937_64 random(19);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (auto n : extremes)
    for (auto d : extremes) pairs.emplace_back(n, d);
  // Shifting by a random amount mixes small and large divisors, and a shift can also yield 0.
  for (int i = 0; i < 2000; ++i) pairs.emplace_back(random(), random() >> (random() % 64));
  for (const auto& [n, d] : pairs) {
    const std::uint64_t want = expected_sdiv(n, d);
    // Each 64-bit operand is passed as its low word followed by its high word. The quotient comes
    // back with its low word in r0 and its high word in pending_r1.
    const std::uint32_t low = call(kLlSdiv, {static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n >> 32),
                                             static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(d >> 32)});
    ASSERT_EQ(low, static_cast<std::uint32_t>(want)) << n << " / " << d;
    ASSERT_EQ(machine->pending_r1, static_cast<std::uint32_t>(want >> 32)) << n << " / " << d;
    // The charge is the same 320 units for every input pair.
    ASSERT_EQ(charged, 320u);
  }
}

TEST_F(Memory, S32DivGivesQuotientAndRemainderWithTheDividendsSign) {
  struct Case {
    std::int32_t a, d, q, r;
  };
  // The remainder takes the dividend's sign: -7 / 2 gives -3 remainder -1. A zero divisor returns
  // the dividend with remainder 0, and INT32_MIN / -1 gives INT32_MIN.
  const Case cases[] = {{-7, 2, -3, -1}, {7, 0, 7, 0}, {std::numeric_limits<std::int32_t>::min(), -1,
                                                        std::numeric_limits<std::int32_t>::min(), 0},
                        {7, -1, -7, 0},  {-7, -2, 3, -1}, {0, 5, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(call(kS32Div, {static_cast<std::uint32_t>(c.a), static_cast<std::uint32_t>(c.d)}),
              static_cast<std::uint32_t>(c.q));
    EXPECT_EQ(machine->pending_r1, static_cast<std::uint32_t>(c.r));
    EXPECT_EQ(charged, 40u);
  }
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    const auto a = static_cast<std::int32_t>(random());
    const auto d = static_cast<std::int32_t>(random() >> (random() % 32));
    // A zero divisor is skipped because the host's reference division would be undefined.
    if (d == 0) continue;
    const std::int64_t q = std::int64_t{a} / d;
    ASSERT_EQ(call(kS32Div, {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(d)}),
              static_cast<std::uint32_t>(q));
    ASSERT_EQ(machine->pending_r1, static_cast<std::uint32_t>(std::int64_t{a} - q * d));
  }
  // With no divisor, the call behaves like a zero divisor: it returns the dividend with remainder
  // 0.
  EXPECT_EQ(call(kS32Div, {9}), 9u);  // divisor missing
  EXPECT_EQ(machine->pending_r1, 0u);
}

TEST_F(Memory, WatchedStoreTakesTheDirectPathOnlyInsideMainRamAndTheDataTcm) {
  // Inside main RAM the word goes straight to memory, without any alignment rounding.
  natives::write32_watched(bus(), 0x02100001, 0x44332211);  // unaligned, stored as it is
  EXPECT_EQ(bytes(0x02100001, 4), "\x11\x22\x33\x44");
  natives::write32_watched(bus(), 0x027E0102, 0x88776655);
  EXPECT_EQ(bytes(0x027E0102, 4), "\x55\x66\x77\x88");
  // Straddling the end of main RAM: the bus's write, byte by byte, the last two past the end.
  natives::write32_watched(bus(), 0x023FFFFE, 0xDDCCBBAA);
  EXPECT_EQ(bytes(0x023FFFFE, 2), "\xAA\xBB");
  EXPECT_EQ(bytes(0x02400000, 2), "\xCC\xDD");
  ram::write32(bus(), 0x100, 0x1234);
  // Stores below 0x01000000 are dropped without any effect.
  natives::write32_watched(bus(), 0x100, 0xFFFF);  // below 0x01000000: dropped
  EXPECT_EQ(ram::read32(bus(), 0x100), 0x1234u);
}

TEST_F(Memory, ClassifyWordByTopBits) {
  // Each range is tested at both ends and one word past them. Addresses 0x08000000 to 0x0FFFFFFF
  // classify as 2 and 0x58000000 to 0x5FFFFFFF as 1, while the rest checked here give 0.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0x08000000, 2}, {0x0FFFFFFF, 2}, {0x07FFFFFF, 0}, {0x10000000, 0}, {0x58000000, 1},
      {0x5FFFFFFF, 1}, {0x57FFFFFF, 0}, {0x60000000, 0}, {0x88000000, 0}, {0x7FFFFFFF, 0}};
  for (const auto& [value, want] : cases) EXPECT_EQ(natives::classify_word(*machine, value), want) << value;
}

class GuestPointer : public support::NativeMachine {
 protected:
  void SetUp() override {
    // classify_word hands back this planted image word for the 0x80000000 to 0x87FFFFFF block.
    kit.plant(0x02063264, 0x5A5A0001);
    NativeMachine::SetUp();
  }
};

TEST_F(GuestPointer, ClassifyReadsTheStaticImageForTheHighBlock) {
  for (const std::uint32_t value : {0x80000000u, 0x87FFFFFFu})
    EXPECT_EQ(natives::classify_word(*machine, value), 0x5A5A0001u) << value;
}

TEST_F(GuestPointer, NullPointersCallNothing) {
  EXPECT_EQ(natives::call_guest_pointer(*machine, host, 0, {}, 0), 0u);
  // Bit 0 only marks Thumb code, so 1 counts as a null pointer just as 0 does, and neither call
  // logs a message.
  EXPECT_EQ(natives::call_guest_pointer(*machine, host, 1, {}, 0), 0u);
  EXPECT_TRUE(machine->messages.empty());
}

TEST_F(GuestPointer, BitZeroFindsTheNativeYetEntersGuestCodeInThumbState) {
  const std::uint32_t words[] = {100, 7};
  // Bit 0 is ignored when looking up the native, so 100 / 7 still runs and returns 14.
  EXPECT_EQ(natives::call_guest_pointer(*machine, host, kS32Div | 1, words, 2), 14u);
  GUEST_KIT_REQUIRE_ROUTINES();
  const std::uint32_t sum[] = {1, 2, 3, 4};
  const std::uint32_t thumb = kit.routine(support::Routine::ThumbSum);
  ASSERT_EQ(thumb & 1, 1u);
  // Here bit 0 selects Thumb state for the guest routine, while the ARM routine below is entered
  // without it.
  EXPECT_EQ(natives::call_guest_pointer(*machine, host, thumb, sum, 4), 10u);
  EXPECT_EQ(natives::call_guest_pointer(*machine, host, kit.routine(support::Routine::ArmSum), sum, 4), 10u);
  EXPECT_TRUE(machine->messages.empty()) << machine->messages.front();
}

}  // namespace
