#include "code.h"

#include <gtest/gtest.h>

#include "support/guest_image.h"

namespace {

// The routines of support/guest/image_code_tables.s.
constexpr std::uint32_t kLiteralBelowImage = 0x02000800;
constexpr std::uint32_t kTable20 = 0x02001000;
constexpr std::uint32_t kLiteralFirst = 0x02001200;
constexpr std::uint32_t kLiteralEighth = 0x02001240;
constexpr std::uint32_t kLiteralNinth = 0x02001280;
constexpr std::uint32_t kLiteralDown = 0x02001300;
constexpr std::uint32_t kTableTwoCompares = 0x02001400;
constexpr std::uint32_t kTableRotated = 0x02001500;
constexpr std::uint32_t kTableUnbounded = 0x02001600;
constexpr std::uint32_t kTableTooFar = 0x02001700;
constexpr std::uint32_t kTableAtEnd = 0x02001900;

constexpr code::JumpEntry branch(std::uint32_t target) { return {true, target}; }
constexpr code::JumpEntry other{};

TEST(JumpTable, DecodesBoundPlusOneCasesInOrder) {
  GUEST_IMAGE_REQUIRE(image, "code_tables");
  auto table = code::find_jump_table(image, kTable20, 1000);
  ASSERT_TRUE(table) << table.error();
  // Bound 20: 21 cases; the B after them is not part of the table.
  ASSERT_EQ(table->size(), 21u);
  std::vector<code::JumpEntry> head(table->begin(), table->begin() + 7);
  std::vector<code::JumpEntry> want{branch(kLiteralFirst), other,          other,          branch(kLiteralEighth),
                                    branch(kLiteralNinth), branch(kLiteralDown), branch(kTable20)};
  EXPECT_EQ(head, want);
  for (std::size_t i = 7; i < 21; ++i) EXPECT_EQ((*table)[i], branch(kLiteralFirst)) << i;
}

TEST(JumpTable, BoundsAndLimits) {
  GUEST_IMAGE_REQUIRE(image, "code_tables");
  struct Case {
    std::uint32_t routine;
    std::size_t max_entries, size;
  } cases[] = {
      {kTable20, 21, 21},           // the flow's limit is exactly the table
      {kTable20, 5, 5},             // a smaller limit decodes fewer cases
      {kTableTwoCompares, 21, 3},   // the later compare (#2) wins over #40
      {kTableRotated, 1000, 257},   // #0x100 is a rotated immediate
      {kTableRotated, 21, 21},      // a large bound is cut to the limit, nothing beyond is read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.routine << " limit " << std::dec << c.max_entries);
    auto table = code::find_jump_table(image, c.routine, c.max_entries);
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->size(), c.size);
  }
  auto two = code::find_jump_table(image, kTableTwoCompares, 21);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<code::JumpEntry>{branch(kLiteralFirst), branch(kLiteralDown), branch(kLiteralEighth)}));
}

TEST(JumpTable, Failures) {
  GUEST_IMAGE_REQUIRE(image, "code_tables");
  rom::EngineImage cut = image;
  cut.static_image.resize(0x1010);  // ends inside table20, four words after its dispatch
  struct Case {
    const rom::EngineImage* image;
    std::uint32_t routine;
    const char* text;
  } cases[] = {
      {&image, kTableUnbounded, "jump table at 0x2001604 without a bound"},
      {&image, kTableTooFar, "no jump table in 0x2001700"},
      {&image, kTableAtEnd, "address 0x2001918 outside the static image"},  // the fourth case
      {&cut, kTable20, "address 0x2001010 outside the static image"},      // the first case
      {&cut, 0x0200100C, "address 0x2001010 outside the static image"},    // an instruction
      {&image, 0x01FFFFF0, "address 0x1fffff0 outside the static image"},  // below the base
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto table = code::find_jump_table(*c.image, c.routine, 21);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error(), c.text);
  }
}

TEST(LiteralLoad, FindsTheFirstPcRelativeWordLoad) {
  GUEST_IMAGE_REQUIRE(image, "code_tables");
  struct Case {
    std::uint32_t routine;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {kLiteralFirst, 0x11111111},
      {kLiteralEighth, 0x88888888},  // byte, conditional and other-base loads before it do not count
      {kLiteralNinth, std::nullopt},
      {kLiteralDown, 0xD0D0D0D0},    // U bit clear: below the instruction
      {kTable20, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.routine);
    auto value = code::find_literal_load(image, c.routine);
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(*value, c.value);
  }
  auto below = code::find_literal_load(image, kLiteralBelowImage);
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error(), "address 0x1fff809 outside the static image");
  rom::EngineImage cut = image;
  cut.static_image.resize(0x1290);  // the ninth routine's fifth instruction is missing
  auto short_routine = code::find_literal_load(cut, kLiteralNinth);
  ASSERT_FALSE(short_routine);
  EXPECT_EQ(short_routine.error(), "address 0x2001290 outside the static image");
}

}  // namespace
