/*
 * Tests the little-endian byte readers: reads inside the data return the value, and reads that run
 * past the end fail with a message giving the requested start offset in lowercase hex, even for
 * offsets near 2^64.
 */
#include "bytes.h"

#include <gtest/gtest.h>

namespace {

TEST(Bytes, ReadsLittleEndianInsideTheData) {
  const std::uint8_t d[] = {1, 2, 3, 4};
  EXPECT_EQ(bytes::read_u32(d, 0).value(), 0x04030201u);
  EXPECT_EQ(bytes::read_u16(d, 2).value(), 0x0403u);
  EXPECT_EQ(bytes::read_u8(d, 3).value(), 4u);
  const std::uint8_t two[] = {0xFF, 0x80};
  // The first byte is the low one, and 0x80 is not sign-extended.
  EXPECT_EQ(bytes::read_u16(two, 0).value(), 0x80FFu);
}

TEST(Bytes, FailsPastTheEndWithTheOffset) {
  const std::uint8_t d[] = {1, 2, 3, 4};
  struct Case {
    util::Result<std::uint32_t> r;
    const char* msg;
  } cases[] = {
      {bytes::read_u32(d, 1), "read past end at 0x1"},
      {bytes::read_u8({}, 0), "read past end at 0x0"},
      {bytes::read_u16(d, 3), "read past end at 0x3"},
      {bytes::read_u8(d, 300), "read past end at 0x12c"},
      {bytes::read_u32(d, 0xFFFFFFFFFFFFFFFEull), "read past end at 0xfffffffffffffffe"},
      {bytes::read_u16(d, 0xFFFFFFFFFFFFFFFFull), "read past end at 0xffffffffffffffff"},
  };
  // Each case must fail before its message is read.
  for (const auto& c : cases) {
    ASSERT_FALSE(c.r);
    EXPECT_EQ(c.r.error(), c.msg);
  }
}

}  // namespace
