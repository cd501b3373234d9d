// The ARM code readers on small hand-made static images.
#include "code.h"

#include <string>

#include <gtest/gtest.h>

#include "support/cartridge.h"

namespace {

constexpr std::uint32_t kBase = 0x02000000;
constexpr std::uint32_t kRoutine = 0x02000100;

constexpr std::uint32_t kNop = 0xE1A00000;         // mov r0, r0
constexpr std::uint32_t kAddlsPc = 0x908FF102;     // addls pc, pc, r2, lsl #2
constexpr std::uint32_t cmp(std::uint32_t rotate, std::uint32_t imm) { return 0xE3520000 | rotate << 8 | imm; }
// b from `at` to `to`
constexpr std::uint32_t branch(std::uint32_t at, std::uint32_t to) { return 0xEA000000 | ((to - at - 8) >> 2 & 0xFFFFFF); }

class CodeReaders : public testing::Test {
 protected:
  void put(std::uint32_t address, std::uint32_t word) { support::put_u32(image.static_image, address - kBase, word); }
  std::string stop(auto read) {
    try {
      read();
    } catch (const util::Fatal& e) {
      return e.what();
    }
    return "no stop";
  }
  void SetUp() override {
    image.static_image.assign(0x1000, 0);
    image.static_base = kBase;
  }
  rom::EngineImage image;
};

TEST_F(CodeReaders, JumpTableCasesFollowTheLastBound) {
  put(kRoutine, cmp(0, 7));
  put(kRoutine + 4, cmp(0, 2));  // a second bound replaces the first
  put(kRoutine + 8, kAddlsPc);
  const std::uint32_t table = kRoutine + 16;
  put(table, branch(table, 0x02000800));
  put(table + 4, 0x0A000010);  // a conditional branch is not a case target
  put(table + 8, branch(table + 8, 0x02000010));  // backwards
  put(table + 12, branch(table + 12, 0x02000900));  // past the bound
  EXPECT_EQ(code::find_jump_table(image, kRoutine),
            (std::vector<code::JumpEntry>{{true, 0x02000800}, {false, 0}, {true, 0x02000010}}));
}

TEST_F(CodeReaders, JumpTableBoundOfTwentyGivesTwentyOneCases) {
  for (std::uint32_t i = 0; i < 62; ++i) put(kRoutine + 4 * i, kNop);
  put(kRoutine + 4 * 61, cmp(0, 20));
  put(kRoutine + 4 * 62, kAddlsPc);
  const auto entries = code::find_jump_table(image, kRoutine);
  EXPECT_EQ(entries.size(), 21u);
  put(kRoutine, cmp(0xF, 0x01));  // #4 as 1 rotated right by 30
  put(kRoutine + 4 * 61, kNop);
  EXPECT_EQ(code::find_jump_table(image, kRoutine).size(), 5u);
}

TEST_F(CodeReaders, JumpTableStops) {
  EXPECT_EQ(stop([&] { code::find_jump_table(image, kRoutine); }), "no jump table in 0x2000100");
  put(kRoutine + 4 * 64, kAddlsPc);  // the 65th word is not looked at
  EXPECT_EQ(stop([&] { code::find_jump_table(image, kRoutine); }), "no jump table in 0x2000100");
  put(kRoutine + 12, kAddlsPc);
  EXPECT_EQ(stop([&] { code::find_jump_table(image, kRoutine); }), "jump table at 0x200010c without a bound");
  put(kRoutine, 0x13520005);  // cmpne: not a bound
  EXPECT_EQ(stop([&] { code::find_jump_table(image, kRoutine); }), "jump table at 0x200010c without a bound");
  put(0x02000FF0, cmp(0, 0xFF));
  put(0x02000FF4, kAddlsPc);
  EXPECT_EQ(stop([&] { code::find_jump_table(image, 0x02000FF0); }), "address 0x2001000 outside the static image");
}

TEST_F(CodeReaders, LiteralLoads) {
  put(kRoutine + 4, 0xE59F3010);  // ldr r3, [pc, #16]
  put(kRoutine + 4 + 8 + 16, 0xCAFEF00D);
  EXPECT_EQ(code::find_literal_load(image, kRoutine), 0xCAFEF00Du);
  put(kRoutine + 4, 0xE51F300C);  // ldr r3, [pc, #-12]: below the instruction
  put(kRoutine, 0x600DF00D);
  EXPECT_EQ(code::find_literal_load(image, kRoutine), 0x600DF00Du);
  put(kRoutine + 4, 0x059F3010);  // ldreq: not a plain load
  EXPECT_EQ(code::find_literal_load(image, kRoutine), std::nullopt);
  put(kRoutine + 32, 0xE59F0000);  // the 9th word is not looked at
  EXPECT_EQ(code::find_literal_load(image, kRoutine), std::nullopt);
  put(kRoutine + 28, 0xE59F0FFF);
  EXPECT_EQ(stop([&] { code::find_literal_load(image, kRoutine); }),
            "address 0x2001123 outside the static image");
  EXPECT_EQ(stop([&] { code::find_literal_load(image, 0x01FFFFF8); }), "address 0x1fffff8 outside the static image");
}

}  // namespace
