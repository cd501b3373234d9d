// The FIFO, DMA, tick, data-cache and interrupt-request natives, through the native call entry.
#include <gtest/gtest.h>

#include "core/ram.h"
#include "support/guest_kit.h"
#include "support/native_call.h"
#include "support/sound_lists.h"
#include "support/test_folder.h"

namespace {

using support::call_native;
using support::kRecordingCallback;

// Guest addresses on which the native call entry dispatches; the tests below tie each to its
// behaviour.
constexpr std::uint32_t kSetCallback = 0x02022B4C;
constexpr std::uint32_t kIsReady = 0x02022B98;
constexpr std::uint32_t kSendWord = 0x02022BBC;
constexpr std::uint32_t kDmaCopy = 0x0201E2A8;
constexpr std::uint32_t kDmaFill = 0x0201E1A0;
constexpr std::uint32_t kGetTick = 0x02021D60;
constexpr std::uint32_t kFlush = 0x020211E8;
constexpr std::uint32_t kInvalidate = 0x020211B0;
constexpr std::uint32_t kResetRequest = 0x0201FD44;
// The interrupt request word the reset-request test writes and checks.
constexpr std::uint32_t kIf = 0x04000214;
// Source and destination buffers of eight words each, 0x100 bytes apart, so neither run reaches
// the other.
constexpr std::uint32_t kSrc = 0x02100000;
constexpr std::uint32_t kDst = 0x02100100;

class FifoNatives : public testing::Test {
 protected:
  // Boots a fresh machine. Source word i is 0x11111111 * (i + 1), giving 0x11111111 to 0x88888888,
  // and destination words are 0xEEEEEEEE, so untouched words stand out.
  void SetUp() override {
    machine = kit.boot(folder.path());
    for (std::uint32_t i = 0; i < 8; ++i) {
      ram::write32(machine->bus, kSrc + 4 * i, 0x11111111 * (i + 1));
      ram::write32(machine->bus, kDst + 4 * i, 0xEEEEEEEE);
    }
  }
  std::uint32_t word(std::uint32_t address) const { return ram::read32(machine->bus, address); }
  // Instruction units charged so far.
  std::uint64_t units() const { return machine->ticks * runtime::INSTRUCTIONS_PER_TICK + machine->instruction_remainder; }

  support::GuestKit kit;
  support::TestFolder folder;
  std::unique_ptr<runtime::Machine> machine;
};

// Tag 7 is registered twice and only the later address stays; a callback of 0 is still stored for
// tag 9.
TEST_F(FifoNatives, ALaterCallbackReplacesTheEarlierOneOfItsTag) {
  EXPECT_EQ(call_native(*machine, kSetCallback, {7, 0x02030001}), 0u);
  EXPECT_EQ(call_native(*machine, kSetCallback, {7, 0x02030101}), 0u);
  EXPECT_EQ(call_native(*machine, kSetCallback, {9, 0}), 0u);
  EXPECT_EQ(machine->pxi_callbacks, (runtime::PxiCallbacks{{7, 0x02030101}, {9, 0}}));
}

TEST_F(FifoNatives, CallbackReadiness) {
  // With no tag the answer is 1; tags 10 and 15 answer 0, and 7, 9 and 11 answer 1.
  EXPECT_EQ(call_native(*machine, kIsReady, {}), 1u);
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{10, 0}, {15, 0}, {7, 1}, {9, 1}, {11, 1}};
  for (auto [tag, ready] : cases) EXPECT_EQ(call_native(*machine, kIsReady, {tag}), ready) << tag;
}

// Only tag 7 reaches the sound. Even an empty word brings the sound up to the current tick of
// 20000, and the alarm set for 500 ticks later is due at 20500.
TEST_F(FifoNatives, SoundWordsBringTheSoundUpToNowAndRunTheirList) {
  machine->ticks = 20000;
  EXPECT_EQ(call_native(*machine, kSendWord, {3, kSrc}), 0u);  // another tag: nothing at all
  EXPECT_FALSE(machine->sound.started);
  EXPECT_EQ(call_native(*machine, kSendWord, {7, 0}), 0u);     // nothing queued, the sound still updated
  EXPECT_TRUE(machine->sound.started);
  EXPECT_EQ(machine->sound.last_update, 20000u);
  const std::uint32_t list = support::write_command_list(
      machine->bus, {support::cmd(snd7::kSetupAlarm, 6, 500, 0, 0x2C), support::cmd(snd7::kStartTimer, 0, 0, 1u << 6)});
  EXPECT_EQ(call_native(*machine, kSendWord, {7, list}), 0u);
  EXPECT_TRUE(machine->sound.pending_lists.empty());
  EXPECT_EQ(machine->sound.alarms[6].due, 20500u);
  EXPECT_TRUE(machine->messages.empty());
}

// Sizes are in bytes and rounded up to whole words: 5 copies two words and 0 copies none. The
// overlapping case copies word by word from the start, so the first word spreads over three and
// the fifth source word, 0x55555555, is untouched.
TEST_F(FifoNatives, DmaCopyMovesWholeWordsForwards) {
  struct Case {
    std::uint32_t src, dst, size;
    std::vector<std::uint32_t> expected;  // the first words at dst afterwards
  };
  const Case cases[] = {
      {kSrc, kDst, 5, {0x11111111, 0x22222222, 0xEEEEEEEE}},
      {kSrc, kDst, 0, {0xEEEEEEEE}},
      {kSrc, kSrc + 4, 12, {0x11111111, 0x11111111, 0x11111111, 0x55555555}},  // overlapping: forwards
  };
  for (const Case& c : cases) {
    // SetUp is rerun for each case so every case starts from the same buffers.
    SetUp();
    EXPECT_EQ(call_native(*machine, kDmaCopy, {0, c.src, c.dst, c.size}), 0u);
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(word(c.dst + 4 * static_cast<std::uint32_t>(i)), c.expected[i]) << c.size << " " << i;
  }
}

TEST_F(FifoNatives, DmaFillWritesWholeWords) {
  // Arguments are channel, destination, value and byte size; 6 bytes round up to two words.
  EXPECT_EQ(call_native(*machine, kDmaFill, {0, kDst, 0xCAFEF00D, 6}), 0u);
  EXPECT_EQ(word(kDst), 0xCAFEF00Du);
  EXPECT_EQ(word(kDst + 4), 0xCAFEF00Du);
  EXPECT_EQ(word(kDst + 8), 0xEEEEEEEEu);
}

// The callback is argument 4 and its argument is argument 5. A zero size still runs the callback
// once, leaving the entry {0x42, 0}; a callback of 0, or no callback argument, leaves nothing.
TEST_F(FifoNatives, DmaCallbacksRunAfterTheTransferUnderTheArgumentRules) {
  for (std::uint32_t address : {kDmaCopy, kDmaFill}) {
    machine->pxi_callbacks.clear();
    call_native(*machine, address, {0, kSrc, kDst, 0, kRecordingCallback | 1, 0x42});
    EXPECT_EQ(machine->pxi_callbacks, (runtime::PxiCallbacks{{0x42, 0}}));
    machine->pxi_callbacks.clear();
    call_native(*machine, address, {0, kSrc, kDst, 4, 0, 0x42});
    call_native(*machine, address, {0, kSrc, kDst, 4});
    EXPECT_TRUE(machine->pxi_callbacks.empty());
  }
}

// With fewer than four arguments, or a size that is not a plain word, nothing happens at all.
TEST_F(FifoNatives, DmaWithoutAPlainSizeDoesNothing) {
  for (std::uint32_t address : {kDmaCopy, kDmaFill}) {
    // The size is NativeArg::zero() rather than a word, which counts as no plain size even with a
    // callback given.
    std::vector<ext::NativeArg> args{ext::NativeArg::word(0), ext::NativeArg::word(kSrc), ext::NativeArg::word(kDst),
                                     ext::NativeArg::zero(), ext::NativeArg::word(kRecordingCallback),
                                     ext::NativeArg::word(5)};
    ext::NoHost host;
    EXPECT_EQ(ext::call(*machine, host, address, args, 6), 0u);
    EXPECT_EQ(call_native(*machine, address, {0, kSrc, kDst}), 0u);
    EXPECT_EQ(word(kDst), 0xEEEEEEEEu);
    EXPECT_TRUE(machine->pxi_callbacks.empty());
  }
}

TEST_F(FifoNatives, ADmaRangeThatWrapsEnds) {
  // The second word's address wraps from 0xFFFFFFFC + 4 to 0.
  call_native(*machine, kDmaFill, {0, 0xFFFFFFFC, 0x5A5A5A5A, 8});
  EXPECT_EQ(word(0xFFFFFFFC), 0x5A5A5A5Au);
  EXPECT_EQ(word(0x00000000), 0x5A5A5A5Au);  // the instruction TCM's mirror at 0
}

// The tick count is ticks minus base, low word in r0 and high word in pending_r1. With no base, or
// a base above ticks, both are 0. For example 0x1'0000'0002 - 1 = 0x1'0000'0001 gives r0 1 and r1
// 1.
TEST_F(FifoNatives, TickCountsFromTheFirstStartOfTimerZero) {
  struct Case {
    std::optional<std::uint64_t> base;
    std::uint64_t ticks;
    std::uint32_t r0, r1;
  };
  const Case cases[] = {
      {std::nullopt, 6237, 0, 0},
      {1000, 6237, 5237, 0},
      {7000, 6237, 0, 0},
      {1, 0x1'0000'0002ull, 1, 1},
  };
  for (const Case& c : cases) {
    machine->tick_timer_base = c.base;
    machine->ticks = c.ticks;
    machine->pending_r1.reset();
    EXPECT_EQ(call_native(*machine, kGetTick, {}), c.r0);
    EXPECT_EQ(machine->pending_r1, c.r1);
  }
}

TEST_F(FifoNatives, CacheRangesChargeByTheLinesTheyTouch) {
  struct Case {
    std::uint32_t address;
    std::vector<std::uint32_t> words;
    std::uint64_t units;
  };
  const Case cases[] = {
      {kFlush, {0x02000010, 0x20}, 14},        // 48 bytes from a line's middle: 2 lines
      {kInvalidate, {0x02000000, 0}, 3},
      {kFlush, {}, 4},
      {kInvalidate, {0x02000000, 0x21}, 4 * 2 + 3},
      {kFlush, {0x0200001F, 0xFFFFFFF0}, 5 * 1 + 4},  // the span wraps to 15 bytes
  };
  for (const Case& c : cases) {
    const std::uint64_t before = units();
    std::vector<ext::NativeArg> args;
    for (auto w : c.words) args.push_back(ext::NativeArg::word(w));
    ext::NoHost host;
    // The argument count is passed as the real number of words, so the flush with no arguments
    // runs with count 0.
    EXPECT_EQ(ext::call(*machine, host, c.address, args, args.size()), 0u);
    EXPECT_EQ(units() - before, c.units) << std::hex << c.address;
  }
}

// Arguments are a mask of 0x100. The native returns the old request bits 0x101, clears the masked
// bit from irq_request leaving 0x1, writes the mask into the IF word, and charges 10 units.
TEST_F(FifoNatives, ResetRequestClearsTheRequestWordAndAnswersEveryPendingBit) {
  ram::write32(machine->bus, kIf, 0x1);
  machine->bus.irq_request = 0x101;
  const std::uint64_t before = units();
  EXPECT_EQ(call_native(*machine, kResetRequest, {0x100}), 0x101u);
  EXPECT_EQ(machine->bus.irq_request, 0x1u);
  EXPECT_EQ(word(kIf), 0x100u);
  EXPECT_EQ(units() - before, 10u);
}

}  // namespace

namespace {

// A completion callback with bit 0 set is Thumb code: entered as ARM it would run Thumb halfwords as
// ARM words. The Thumb call-through routine calls the recording stub, so a recorded call whose return
// address lies inside the call-through routine shows it ran in the right state (run as ARM, its
// halfwords can fall through into the stub, which then records a return address outside it).
TEST_F(FifoNatives, ACallbackWithBitZeroSetRunsAsThumbCode) {
  // Needs the guest kit's routines; without them the test does not run.
  GUEST_KIT_REQUIRE_ROUTINES();
  const std::uint32_t thumb = kit.routine(support::Routine::ThumbCall) | 1u;
  const std::uint32_t record = kit.routine(support::Routine::RecordArgs);
  EXPECT_EQ(call_native(*machine, kDmaCopy, {0, kSrc, kDst, 4, thumb, record}), 0u);
  const support::RecordedCall call = support::recorded_call(machine->bus);
  EXPECT_EQ(call.calls, 1u);
  // The return address must lie strictly between the call-through routine's start and the
  // recording stub.
  EXPECT_GT(call.lr & ~1u, thumb & ~1u);
  EXPECT_LT(call.lr & ~1u, record);
  EXPECT_TRUE(machine->messages.empty());
}

}  // namespace
