// The display setters through the call entry, with the game variables they find through their literal
// pools planted in the static image.
#include "natives/game/display.h"

#include <gtest/gtest.h>

#include "support/native_machine.h"

namespace {

// Guest RAM homes for the game variables the natives use; SetUp plants each address into the
// literal pool word the native loads it from.
constexpr std::uint32_t kSavedMode = 0x02200000;
constexpr std::uint32_t kDisplayOn = 0x02200010;
constexpr std::uint32_t kSwap = 0x02200020;
constexpr std::uint32_t kBgFlags0 = 0x02200100;
constexpr std::uint32_t kBgFlags1 = 0x02200200;
constexpr std::uint32_t kProjection = 0x02200300;
// Read back after DispOn to see which bits the native changed; the test writes it like any other
// guest word.
constexpr std::uint32_t kDispcnt = 0x04000000;

// Entry addresses of the natives, reached through the base fixture's call helper.
constexpr std::uint32_t kDispOn = 0x0201A73C;
constexpr std::uint32_t kBlendAlpha = 0x0201A950;
constexpr std::uint32_t kScreenSwap = 0x020414BC;
constexpr std::uint32_t kBgVisible = 0x02043084;
constexpr std::uint32_t kProjectionCallback = 0x02052738;

class Display : public support::NativeMachine {
 protected:
  // The pool words are planted before the base SetUp so that they are in place when it runs.
  void SetUp() override {
    kit.plant(0x0201A778, kSavedMode);
    kit.plant(0x0201A77C, kDisplayOn);
    kit.plant(0x020414E0, kSwap);
    kit.plant(0x020430D8, kBgFlags0);
    kit.plant(0x020430DC, kBgFlags1);
    kit.plant(0x0205274C, kProjection);
    NativeMachine::SetUp();
  }
  std::uint32_t word(std::uint32_t a) { return ram::read32(bus(), a); }
};

// Across these cases the native reads the saved mode and changes only bits 16 and 17. Mode 0 sets
// bit 16 and leaves bit 17. Modes 1 and 2 write the mode into the two bits, so 0x10F07 with mode 2
// becomes 0x20F07. Every other bit, such as the low 0xF07, is kept.
TEST_F(Display, DispOnTurnsTheMainDisplayOnInItsSavedMode) {
  struct Case {
    std::uint16_t mode;
    std::uint32_t before, after;
  };
  for (const Case c : {Case{0, 0x00020F07, 0x00030F07},  // mode 0: bit 16 only, bit 17 kept
                       Case{0, 0x00000000, 0x00010000}, Case{2, 0x00010F07, 0x00020F07},
                       Case{2, 0x00030000, 0x00020000}, Case{1, 0xFFFFFFFF, 0xFFFDFFFF}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " over " << std::hex << c.before);
    ram::write16(bus(), kSavedMode, c.mode);
    // The 0xEEEE filler shows the native stores 1 in the display-on flag rather than leaving an
    // old value.
    ram::write16(bus(), kDisplayOn, 0xEEEE);
    ram::write32(bus(), kDispcnt, c.before);
    EXPECT_EQ(call(kDispOn, {}), 0u);
    EXPECT_EQ(word(kDispcnt), c.after);
    EXPECT_EQ(ram::read16(bus(), kDisplayOn), 1u);
    EXPECT_EQ(charged, 0u);
  }
}

TEST_F(Display, BlendAlphaSetsControlAndCoefficientsInOneWrite) {
  // At the address in the first argument the word packs as (second | third << 8 | 0x40) in the low
  // half and (fourth | fifth << 8) in the high half: 0x01 | 0x3E00 | 0x40 = 0x3E41 and 8 | 0x800 =
  // 0x0808.
  call(kBlendAlpha, {0x04000050, 0x01, 0x3E, 8, 8});
  EXPECT_EQ(word(0x04000050), 0x08083E41u);
  EXPECT_EQ(charged, 0u);
  // Coefficients wider than their half are cut to 16 bits; the control half is not.
  call(kBlendAlpha, {0x02200400, 0x10000, 0, 0x12345, 0x1});
  // 0x12345 | 0x100 is cut to 0x2345 before the shift, while the control value 0x10000 | 0x40 is
  // ORed in whole, so its bit 16 lands in the coefficient half.
  EXPECT_EQ(word(0x02200400), (0x10040u | 0x2345u << 16));
  call(kBlendAlpha, {0x02200404});  // missing arguments read as 0
  // Only the 0x40 bit of the control half remains when every other argument is zero.
  EXPECT_EQ(word(0x02200404), 0x40u);
}

// Only a first argument equal to 1 sets bit 15 of the swap halfword. The values 2, 0x10001 and a
// missing argument clear it, so the whole word is compared and not just its low half. The other
// fifteen bits stay as they were.
TEST_F(Display, ScreenSwapSetsBit15OnlyForOne) {
  struct Case {
    std::vector<std::uint32_t> args;
    std::uint16_t before, after;
  };
  for (const Case& c : {Case{{1}, 0x1234, 0x9234}, Case{{2}, 0x9234, 0x1234}, Case{{}, 0xFFFF, 0x7FFF},
                        Case{{0x10001}, 0x8001, 0x0001}, Case{{1}, 0x8000, 0x8000}}) {
    ram::write16(bus(), kSwap, c.before);
    std::vector<ext::NativeArg> args;
    for (const std::uint32_t w : c.args) args.push_back(ext::NativeArg::word(w));
    // Called directly so the argument count follows the vector, including 0 for the empty case.
    ext::call(*machine, host, kScreenSwap, args, static_cast<std::uint32_t>(args.size()));
    EXPECT_EQ(ram::read16(bus(), kSwap), c.after) << c.before;
  }
}

// The value goes to the word at 4 + 4 × background in the table of screen 0 or 1. A screen above 1
// or a background above 3 writes nothing, and word 0 of each table is never a target.
TEST_F(Display, BgVisibleFlagWritesOnlyKnownScreensAndBackgrounds) {
  struct Case {
    std::uint32_t screen, background;
    std::uint32_t written;  // 0: nothing
  };
  for (const Case c : {Case{0, 0, kBgFlags0 + 4}, Case{0, 3, kBgFlags0 + 16}, Case{1, 3, kBgFlags1 + 16},
                       Case{1, 0, kBgFlags1 + 4}, Case{2, 0, 0}, Case{0xFFFFFFFF, 1, 0}, Case{0, 4, 0},
                       Case{1, 0x80000000, 0}}) {
    SCOPED_TRACE(testing::Message() << "screen " << c.screen << ", background " << c.background);
    // Refilled each case so every word not written reads 0xEEEEEEEE.
    fill(kBgFlags0, 0x20, 0xEE);
    fill(kBgFlags1, 0x20, 0xEE);
    // Arguments are value, screen, background.
    call(kBgVisible, {0x11223344, c.screen, c.background});
    // All eight words of both tables are checked, so exactly one word may change.
    for (std::uint32_t a = kBgFlags0; a < kBgFlags0 + 0x20; a += 4)
      EXPECT_EQ(word(a), a == c.written ? 0x11223344u : 0xEEEEEEEEu) << std::hex << a;
    for (std::uint32_t a = kBgFlags1; a < kBgFlags1 + 0x20; a += 4)
      EXPECT_EQ(word(a), a == c.written ? 0x11223344u : 0xEEEEEEEEu) << std::hex << a;
  }
  fill(kBgFlags0, 0x20, 0xEE);
  call(kBgVisible, {7});  // one argument: screen 0, background 0
  EXPECT_EQ(word(kBgFlags0 + 4), 7u);
}

// Of the argument 0x1A5 only the low byte 0xA5 lands at +0x34, and the halfword at +0x36 becomes
// zero. The filler bytes at +0x33, +0x35 and +0x38 are left untouched.
TEST_F(Display, ProjectionCallbackSetsTheLowByteAndClearsTheHalfword) {
  fill(kProjection + 0x30, 16, 0xEE);
  call(kProjectionCallback, {0x1A5});
  EXPECT_EQ(bytes(kProjection + 0x33, 6), std::string("\xEE\xA5\xEE\x00\x00\xEE", 6));
  EXPECT_EQ(charged, 0u);
}

}  // namespace
