#include "script.h"

#include <gtest/gtest.h>

#include "support/cartridge.h"

namespace {

TEST(Descramble, KeyGrowsByTheStepEveryThreeBytes) {
  // K = (1, 2, 3), s = 5. Byte 8: K[2] + 5 * 2 = 13; byte 9: K[0] + 5 * 3 = 16;
  // byte 10: K[1] + 15 = 17; byte 11: K[2] + 15 = 18.
  util::Bytes in = {'S', 'B', 'I', 'N', 1, 2, 3, 5, 0, 0, 0, 0xFF};
  util::Bytes want = {'S', 'B', 'I', 'N', 1, 2, 3, 5, 13, 16, 17, 0xFF ^ 18};
  EXPECT_EQ(script::descramble(in), want);
}

TEST(Descramble, KeyWrapsAt256) {
  // s = 0xFF at byte 300 (300 mod 3 = 0, 300 div 3 = 100): 255 * 100 = -100 = 156 mod 256, and
  // 0x10 + 156 = 0xAC.
  util::Bytes in(301, 0);
  in[4] = 0x10;
  in[7] = 0xFF;
  EXPECT_EQ(script::descramble(in)[300], 0xAC);
}

TEST(Descramble, TwiceRestoresAndShortDataStays) {
  for (std::size_t n : {0, 1, 7, 8, 9, 1000}) {
    auto data = support::pattern(n, static_cast<std::uint32_t>(n));
    auto once = script::descramble(data);
    EXPECT_EQ(once.size(), n);
    EXPECT_EQ(script::descramble(once), data);
    if (n < 8) {
      EXPECT_EQ(once, data);
    }
    if (n == 1000) {
      EXPECT_NE(once, data);
    }
  }
  // The magic is not looked at: any 8-byte head works the same.
  util::Bytes other = {'X', 'X', 'X', 'X', 9, 9, 9, 1, 0};
  EXPECT_EQ(script::descramble(other)[8], 9 + 2);
}

}  // namespace
