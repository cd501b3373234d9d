// The game-flags accessors through the call entry, on an object planted in guest memory.
#include "natives/game/flags.h"

#include <array>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/native_machine.h"

namespace {

constexpr std::uint32_t kGlobal = 0x02300000;  // the global record; its word at +4 is the object
// The object the global record points to; SetUp stores its address at kGlobal + 4.
constexpr std::uint32_t kObject = 0x02300100;
// Destination for the fetched vector.
constexpr std::uint32_t kFlagsOut = 0x02301000;

constexpr std::uint32_t kTest = 0x02053680;
constexpr std::uint32_t kAssign = 0x02053620;
constexpr std::uint32_t kGetField0 = 0x02053E7C;
constexpr std::uint32_t kSetField0 = 0x02053E68;
constexpr std::uint32_t kPush = 0x02053E90;
constexpr std::uint32_t kSetField98 = 0x02053F88;
constexpr std::uint32_t kGetFieldE0 = 0x020537F0;
constexpr std::uint32_t kStoreVector = 0x02057918;
constexpr std::uint32_t kFetchVector = 0x02057984;

class GameFlags : public support::NativeMachine {
 protected:
  void SetUp() override {
    // Every listed pool word holds kGlobal, so all nine natives reach the same global record and,
    // through its word at +4, the same object. That pointer is a guest write, made with put32
    // after the base SetUp.
    for (const std::uint32_t literal : {0x020536BCu, 0x0205367Cu, 0x02053E8Cu, 0x02053E78u, 0x02053EACu, 0x02053F98u,
                                        0x02053800u, 0x02057980u, 0x020579B0u})
      kit.plant(literal, kGlobal);
    NativeMachine::SetUp();
    put32(kGlobal + 4, kObject);
  }
  std::uint32_t word(std::uint32_t a) { return ram::read32(bus(), a); }
  void put32(std::uint32_t a, std::uint32_t v) { ram::write32(bus(), a, v); }
  std::array<std::uint32_t, 4> words(std::uint32_t a) { return {word(a), word(a + 4), word(a + 8), word(a + 12)}; }
  // Takes the argument count from the vector, so cases with buffers or missing arguments need no
  // fixed count.
  std::uint32_t call_args(std::uint32_t address, const std::vector<ext::NativeArg>& args) {
    return ext::call(*machine, host, address, args, static_cast<std::uint32_t>(args.size()));
  }
};

// Flag word A is at +0x14 (here 5) and B is at +0x18 (here 0x100). The result is 1 when mask_a
// shares a bit with A or mask_b shares a bit with B. So {0x100, 0} gives 0, because 0x100 is set
// only in B.
TEST_F(GameFlags, TestLooksAtEitherFlagWord) {
  put32(kObject + 0x14, 0x00000005);
  put32(kObject + 0x18, 0x00000100);
  struct Case {
    std::uint32_t mask_a, mask_b, result;
  };
  for (const Case c : {Case{0, 0, 0}, Case{0, 0x100, 1}, Case{0x100, 0, 0}, Case{0x4, 0, 1}, Case{0x2, 0x200, 0},
                       Case{0xFFFFFFFF, 0, 1}}) {
    EXPECT_EQ(call(kTest, {c.mask_a, c.mask_b}), c.result) << c.mask_a << " " << c.mask_b;
  }
  EXPECT_EQ(call(kTest, {4}), 1u);  // one argument: flag word B is not tested
  // With a null object and all-ones memory at 0x14, a result of 0 shows the native reads no flag
  // words through a null object.
  put32(kGlobal + 4, 0);
  put32(0x14, 0xFFFFFFFF);  // what the flag words would be read from
  EXPECT_EQ(call(kTest, {0xFFFFFFFF, 0xFFFFFFFF}), 0u);
}

// The first argument's bits go into flag word A at +0x14 and the second's into B at +0x18. A third
// plain word other than 0 ORs them in; anything else clears them. For example, 0xF0F4 with 5
// becomes 0xF0F5 when set and 0xF0F0 when cleared, and 0x0F0F with 0x0F00 cleared becomes 0x000F.
TEST_F(GameFlags, AssignSetsOnlyWithAThirdPlainWordOtherThanZero) {
  std::optional<std::uint32_t> cell;
  struct Case {
    std::vector<ext::NativeArg> args;
    std::uint32_t a, b;
  };
  const auto w = ext::NativeArg::word;
  // A words buffer as third argument counts as clearing. The empty case changes nothing, since
  // both masks read as 0.
  const Case cases[] = {
      {{w(0x5), w(0), w(1)}, 0xF0F5, 0x0F0F},
      {{w(0x5), w(0)}, 0xF0F0, 0x0F0F},
      {{w(0x5), w(0x0F00), w(0)}, 0xF0F0, 0x000F},
      {{w(0x5), w(0x0F00), ext::NativeArg::words(ext::BufferWords(&cell, 1))}, 0xF0F0, 0x000F},
      {{w(0x100), w(0x30), w(0x80000000)}, 0xF1F4, 0x0F3F},
      {{}, 0xF0F4, 0x0F0F},
  };
  for (const Case& c : cases) {
    // Both words are reset before each case so every expectation starts from 0xF0F4 and 0x0F0F.
    put32(kObject + 0x14, 0xF0F4);
    put32(kObject + 0x18, 0x0F0F);
    EXPECT_EQ(call_args(kAssign, c.args), 0u);
    EXPECT_EQ(word(kObject + 0x14), c.a) << c.args.size();
    EXPECT_EQ(word(kObject + 0x18), c.b) << c.args.size();
  }
}

// The setters write their argument, or 0 when it is missing, at +0 or +0x98. The +0xE0 getter
// returns only the low byte 0xDD of the word 0xAABBCCDD.
TEST_F(GameFlags, FieldAccessors) {
  call(kSetField0, {0xDEADBEEF});
  EXPECT_EQ(word(kObject), 0xDEADBEEFu);
  EXPECT_EQ(call(kGetField0, {}), 0xDEADBEEFu);
  call(kSetField0, {});
  EXPECT_EQ(word(kObject), 0u);
  call(kSetField98, {0x1234});
  EXPECT_EQ(word(kObject + 0x98), 0x1234u);
  put32(kObject + 0xE0, 0xAABBCCDD);
  EXPECT_EQ(call(kGetFieldE0, {}), 0xDDu);

  // Push moves the word at +4 to +8, then stores its argument at +4. The first push copies 3 to
  // +8; the second copies the 7 pushed before.
  put32(kObject + 4, 3);
  call(kPush, {7});
  EXPECT_EQ(word(kObject + 8), 3u);
  call(kPush, {7});
  EXPECT_EQ(word(kObject + 4), 7u);
  EXPECT_EQ(word(kObject + 8), 7u);
}

// Store takes up to four words and fills missing ones with 0. A fifth argument whose low byte is
// not zero chooses the slot at +0xC8 instead of +0xB8.
TEST_F(GameFlags, VectorSlots) {
  struct Store {
    std::vector<std::uint32_t> args;
    std::uint32_t slot;
    std::array<std::uint32_t, 4> words;
  };
  const Store stores[] = {
      {{1, 2}, 0xB8, {1, 2, 0, 0}},
      {{1, 2, 3, 4, 1}, 0xC8, {1, 2, 3, 4}},
      {{1, 2, 3, 4, 0x100}, 0xB8, {1, 2, 3, 4}},  // only the low byte chooses
      {{}, 0xB8, {0, 0, 0, 0}},
  };
  for (const Store& s : stores) {
    // Both slots are filled with 0xEE so the check on the other slot shows it was not touched.
    for (std::uint32_t i = 0; i < 8; ++i) put32(kObject + 0xB8 + 4 * i, 0xEE);
    std::vector<ext::NativeArg> args;
    for (const std::uint32_t a : s.args) args.push_back(ext::NativeArg::word(a));
    call_args(kStoreVector, args);
    EXPECT_EQ(words(kObject + s.slot), s.words) << s.args.size();
    const std::uint32_t other = s.slot == 0xB8 ? 0xC8 : 0xB8;
    EXPECT_EQ(words(kObject + other), (std::array<std::uint32_t, 4>{0xEE, 0xEE, 0xEE, 0xEE}));
  }

  // Distinct values in each slot show which one the fetch copied.
  for (std::uint32_t i = 0; i < 4; ++i) {
    put32(kObject + 0xB8 + 4 * i, 0x10 + i);
    put32(kObject + 0xC8 + 4 * i, 0x20 + i);
  }
  call(kFetchVector, {kFlagsOut, 0x100});  // the whole second argument chooses here
  EXPECT_EQ(words(kFlagsOut), (std::array<std::uint32_t, 4>{0x20, 0x21, 0x22, 0x23}));
  // With no second argument the slot at +0xB8 is copied.
  call(kFetchVector, {kFlagsOut});
  EXPECT_EQ(words(kFlagsOut), (std::array<std::uint32_t, 4>{0x10, 0x11, 0x12, 0x13}));

  // The six-slot host buffer gets exactly four words; slots 4 and 5 stay empty.
  std::array<std::optional<std::uint32_t>, 6> buffer{};
  call_args(kFetchVector, {ext::NativeArg::words(buffer), ext::NativeArg::word(1)});
  for (std::uint32_t i = 0; i < 6; ++i)
    EXPECT_EQ(buffer[i], i < 4 ? std::optional(0x20 + i) : std::nullopt) << i;

  // A plain 0 destination and a zero argument both leave the word at address 0 as 0xAB.
  put32(0, 0xAB);
  call(kFetchVector, {0, 1});  // a destination 0 gets nothing
  call_args(kFetchVector, {ext::NativeArg::zero()});
  EXPECT_EQ(word(0), 0xABu);
}

}  // namespace
