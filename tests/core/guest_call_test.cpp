/*
 * Exercises interp::call_guest, which runs a guest routine on a Machine until it returns to
 * RETURN_SENTINEL, together with the natives, frame events, failures and pc log that a call can
 * meet. The GuestCall fixture builds a machine with native hooks installed and writes assembled
 * programs from the kPrograms folder into its bus. The programs store what they observed at
 * kRecord, and word() reads it back. TestHost takes over the Labelled routine at kHooked, records
 * each call's arguments and machine state, and answers through a replaceable function. Every test
 * is skipped when the build has no assembled programs.
 */
#include "core/guest_call.h"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/ext/call.h"
#include "core/ext/hooks.h"
#include "support/bus_fixture.h"
#include "support/test_folder.h"

namespace {

using ext::NativeArg;
using runtime::Machine;

constexpr std::uint32_t kProgram = 0x02100000;
constexpr std::uint32_t kSecond = 0x02110000;  // where a second routine goes
constexpr std::uint32_t kRecord = 0x02180000;  // where the routines store what they saw
constexpr std::uint32_t kHooked = 0x02044514;  // a Labelled routine, hooked, that the host takes over

#ifdef TD_CALL_PROGRAMS
// The folder holding the assembled programs, read as "<folder>/<name>.bin".
constexpr const char* kPrograms = TD_CALL_PROGRAMS;
#else
constexpr const char* kPrograms = nullptr;  // built without the ARM cross tools
#endif

// A missing or unreadable file records a test failure and returns empty bytes, so load writes
// nothing and the test goes on to fail on what it reads.
util::Bytes program(const char* name) {
  const util::Result<util::Bytes> bytes = util::read_file(fmt::format("{}/{}.bin", kPrograms, name));
  if (!bytes) ADD_FAILURE() << bytes.error();
  return bytes.value_or(util::Bytes{});
}

// Takes over the hooked routine: records what each call saw and answers through `answer`.
struct TestHost : ext::Host {
  // What one hooked call saw: its arguments as words and the machine's native depth, caller lr and
  // next call sp at that moment.
  struct Seen {
    std::vector<std::uint32_t> args;
    std::uint32_t native_depth, caller_lr, next_call_sp;
  };
  std::vector<Seen> seen;
  // Returns 0 unless a test replaces it. It may also change the machine, for example by setting
  // pending_r1.
  std::function<std::uint32_t(Machine&)> answer = [](Machine&) { return 0u; };

  std::optional<std::uint32_t> handle_labelled(Machine& m, std::uint32_t address, std::string_view, ext::NativeArgs args,
                                               std::uint32_t count) override {
    // Only kHooked is taken over; any other Labelled address gets nullopt from this host.
    if (address != kHooked) return std::nullopt;
    Seen s{{}, m.native_depth, m.native_caller_lr, m.next_call_sp};
    // Reads all count arguments through ext::arg, so register and stack arguments land in one
    // list.
    for (std::uint32_t i = 0; i < count; ++i) s.args.push_back(ext::arg(args, count, i));
    seen.push_back(std::move(s));
    return answer(m);
  }
};

class GuestCall : public testing::Test {
 protected:
  // Hooks are installed in the constructor, so each test starts from a fresh machine whose hooks
  // are already in place.
  GuestCall() : m(std::make_unique<Machine>(support::StaticImage{}.engine(), support::blank_bus())) {
    ram::install_native_hooks(*m);
  }
  void SetUp() override {
    // Skips every test, because without the programs folder there is nothing to load.
    if (kPrograms == nullptr) GTEST_SKIP() << "no ARM cross assembler in this build";
  }
  void load(std::uint32_t address, const char* name) { ram::write_block(m->bus, address, program(name)); }
  std::uint32_t word(std::uint32_t address) const { return ram::read(m->bus, address, 4); }
  std::uint32_t call(std::uint32_t target, std::span<const NativeArg> args) {
    return interp::call_guest(*m, host, target, args, static_cast<std::uint32_t>(args.size()));
  }
  // Total instructions charged: whole ticks times INSTRUCTIONS_PER_TICK plus the leftover. Tests
  // compare it with instruction counts traced from each program.
  std::uint64_t units() const { return m->ticks * runtime::INSTRUCTIONS_PER_TICK + m->instruction_remainder; }

  std::unique_ptr<Machine> m;
  TestHost host;
};

std::vector<NativeArg> words(std::initializer_list<std::uint32_t> values) {
  std::vector<NativeArg> out;
  for (const std::uint32_t v : values) out.push_back(NativeArg::word(v));
  return out;
}

TEST_F(GuestCall, ArgumentsGoToRegistersThenTheStack) {
  load(kProgram, "record_args");
  struct Case {
    std::uint32_t count;
    std::uint32_t sp;
  } cases[] = {{0, 0x027E3778}, {1, 0x027E3778}, {4, 0x027E3778}, {5, 0x027E3774}, {6, 0x027E3770}};
  const std::vector<NativeArg> all = words({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
  for (const Case& c : cases) {
    // Both stack slots are reset before each case, so the values checked for 5 and 6 arguments can
    // only come from this call.
    ram::write(m->bus, 0x027E3774, 0xEEEE, 4);
    ram::write(m->bus, 0x027E3770, 0xEEEE, 4);
    EXPECT_EQ(call(kProgram, std::span(all).first(c.count)), 0x1234u);
    // Registers past the count read 0: with count 1 the record is A0, 0, 0, 0.
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(word(kRecord + 4 * i), i < c.count ? 0xA0 + i : 0) << c.count;
    EXPECT_EQ(word(kRecord + 0x18), c.sp) << c.count;
    // The routine finds RETURN_SENTINEL in lr, so its return ends the call.
    EXPECT_EQ(word(kRecord + 0x1C), interp::RETURN_SENTINEL);
    EXPECT_EQ(word(kRecord + 0x20), 0x1Fu);  // System mode, interrupts on, ARM
    if (c.count >= 5) {
      EXPECT_EQ(word(kRecord + 0x10), 0xA4u);
    }
    if (c.count == 6) {
      EXPECT_EQ(word(kRecord + 0x14), 0xA5u);
    }
  }
  // After the calls return, no guest call frames remain and no messages were left.
  EXPECT_TRUE(m->guest_call_stack.empty());
  EXPECT_TRUE(m->messages.empty());
}

TEST_F(GuestCall, OnlyTheSmallerOfCountAndListIsUsedAndZeroArgumentsAreZero) {
  load(kProgram, "record_args");
  std::vector<NativeArg> two = words({7, 8});
  two.push_back(NativeArg::zero());
  // A count past the list's end reads nothing beyond it.
  interp::call_guest(*m, host, kProgram, std::span(two).first(2), 6);
  EXPECT_EQ(word(kRecord + 8), 0u);
  EXPECT_EQ(word(kRecord + 0x18), 0x027E3778u);
  // A list longer than the count: the rest is not passed.
  const std::vector<NativeArg> six = words({1, 2, 3, 4, 5, 6});
  // Six items but count 2: the third register stays 0 and no stack word is used.
  interp::call_guest(*m, host, kProgram, six, 2);
  EXPECT_EQ(word(kRecord + 4), 2u);
  EXPECT_EQ(word(kRecord + 8), 0u);
  EXPECT_EQ(word(kRecord + 0x18), 0x027E3778u);
  // A Zero argument is 0 even with a value beside it.
  const NativeArg zero{ext::ArgKind::Zero, 99, {}};
  call(kProgram, std::span(&zero, 1));
  EXPECT_EQ(word(kRecord), 0u);
}

TEST_F(GuestCall, BufferArgumentsLiveOnTheStackAndAreReadBack) {
  load(kProgram, "buffer_words");
  std::optional<std::uint32_t> one[1] = {5};
  std::vector<NativeArg> args{NativeArg::words(one), NativeArg::word(0xB1)};
  // The result is the buffer's guest address, and after the call the routine's change to the
  // buffer (5 becomes 6) has been copied back into the host array.
  EXPECT_EQ(call(kProgram, args), 0x027E3768u);  // lowered by four words before alignment
  EXPECT_EQ(one[0], 6u);
  EXPECT_EQ(word(0x027E3768 + 12), 0xB1u);  // the fourth reserved slot

  std::optional<std::uint32_t> three[3] = {1, std::nullopt, 3};
  args = {NativeArg::word(0), NativeArg::words(three)};
  args[0] = NativeArg::words(three);
  args[1] = NativeArg::word(0xB2);
  EXPECT_EQ(call(kProgram, args), 0x027E3768u);
  EXPECT_EQ(three[0], 2u);
  // An absent element goes in as 0 and comes back as whatever the routine left there, here 1.
  EXPECT_EQ(three[1], 1u);  // absent went in as 0
  EXPECT_EQ(three[2], 4u);
}

TEST_F(GuestCall, BufferPlacementAlignsTheStackToEightBytes) {
  load(kProgram, "record_args");
  std::optional<std::uint32_t> five[5] = {};
  const std::vector<NativeArg> args{NativeArg::words(five)};
  call(kProgram, args);
  // Five words take 20 bytes: 0x027E3778 - 0x14 = 0x027E3764 for the buffer. The routine's sp is
  // then rounded down to a multiple of 8, 0x027E3760.
  EXPECT_EQ(word(kRecord), 0x027E3764u);
  EXPECT_EQ(word(kRecord + 0x18), 0x027E3760u);
}

TEST_F(GuestCall, BitZeroOfTheTargetStartsInThumbState) {
  load(kProgram, "thumb_sum");
  const std::vector<NativeArg> args = words({1, 20, 300});
  // Bit 0 of the target selects Thumb, and the routine returns 1 + 20 + 300 = 321.
  EXPECT_EQ(call(kProgram | 1, args), 321u);
  EXPECT_TRUE(m->messages.empty());
}

TEST_F(GuestCall, TheCallEntryInterpretsARoutineWithoutANative) {
  load(kProgram, "thumb_sum");
  const std::vector<NativeArg> args = words({1, 20, 300});
  // ext::call reaches the interpreter for a target that has no native.
  EXPECT_EQ(ext::call(*m, host, kProgram | 1, args, 3), 321u);
}

TEST_F(GuestCall, ExecutedInstructionsAreChargedAsTime) {
  load(kProgram, "alu_loop");
  const std::vector<NativeArg> args = words({1000});
  call(kProgram, args);
  // The counts for one round trip are 1 + 2 before the loop, 4 for each of the 1000 rounds and 2
  // after it, 4005 in all. The remainder must stay below one tick's worth, so whole ticks were
  // carried into ticks.
  EXPECT_EQ(units(), 1 + 2 + 4 * 1000 + 2);
  EXPECT_LT(m->instruction_remainder, runtime::INSTRUCTIONS_PER_TICK);
}

// 300,000 rounds (1.2 million instructions) pass the frame event at 744,005 instructions.
TEST_F(GuestCall, ALoopAcrossTheFrameEventGoesOnAndRequestsTheVerticalBlank) {
  load(kProgram, "alu_loop");
  const std::vector<NativeArg> args = words({300'000});
  const std::uint32_t plain = call(kProgram, args);
  EXPECT_NE(plain, 0u);
  // Crossing the frame event moves it on by one frame and latches a vertical-blank request in
  // irq_request.
  EXPECT_EQ(m->next_frame_event, 2 * runtime::TICKS_PER_FRAME);
  EXPECT_EQ(m->bus.irq_request, 1u);  // latched: the master enable is off
  // With interrupts masked by the routine the request stays too, and the result is the same.
  m->bus.irq_request = 0;
  // The entry at +4 masks interrupts and then runs the same loop, giving the same result and the
  // same request. The event advances to 4 frames.
  EXPECT_EQ(call(kProgram + 4, args), plain);
  EXPECT_EQ(m->bus.irq_request, 1u);
  EXPECT_EQ(m->next_frame_event, 4 * runtime::TICKS_PER_FRAME);
  // Each call charges 3 + 4 × 300,000 + 2 = 1,200,005 instructions, so the two together charge
  // 2,400,010.
  EXPECT_EQ(units(), 2 * (3 + 4 * 300'000 + 2));
  EXPECT_TRUE(m->messages.empty());
}

TEST_F(GuestCall, InsideAnInterruptHandlerRunsAreNotCutAtTheFrameEvent) {
  load(kProgram, "record_args");
  load(kSecond, "alu_loop");
  // With interrupt_depth 1 the routine starts in IRQ mode with interrupts off. The run crosses a
  // frame's worth of ticks without moving next_frame_event or raising a request.
  m->interrupt_depth = 1;
  call(kProgram, {});
  EXPECT_EQ(word(kRecord + 0x20), 0x92u);  // IRQ mode, interrupts off
  const std::vector<NativeArg> args = words({300'000});
  call(kSecond, args);
  EXPECT_EQ(m->next_frame_event, runtime::TICKS_PER_FRAME);
  EXPECT_GT(m->ticks, runtime::TICKS_PER_FRAME);
  EXPECT_EQ(m->bus.irq_request, 0u);
}

TEST_F(GuestCall, ASpentBudgetEndsTheCallWithItsMessage) {
  load(kProgram, "alu_loop");
  // The budget caps the call's instructions: once it is spent the call returns 0 and leaves one
  // message naming the pc, lr and call chain.
  m->instruction_budget = 1000;
  const std::vector<NativeArg> args = words({1'000'000});
  EXPECT_EQ(call(kProgram, args), 0u);
  // 1 + 2 + 4 × 249 = 999 instructions, then the loop's first: the next is the eor at +0x14.
  ASSERT_EQ(m->messages.size(), 1u);
  EXPECT_EQ(m->messages[0], "instruction budget exhausted (pc 0x2100014) [lr 0xfffffff0; chain 0x2100000]");
  EXPECT_TRUE(m->guest_call_stack.empty());
}

TEST_F(GuestCall, ARefusedStackArgumentEndsTheCallBeforeItRuns) {
  load(kProgram, "record_args");
  // The fifth argument has to be stored below this small stack pointer, so the store is refused
  // before any instruction runs. The units stay 0 and the message reports pc 0x0.
  m->next_call_sp = 0x00000014;
  const std::vector<NativeArg> args = words({1, 2, 3, 4, 5});
  EXPECT_EQ(call(kProgram, args), 0u);
  ASSERT_EQ(m->messages.size(), 1u);
  EXPECT_EQ(m->messages[0], "0x2100000: memory access at 0xc outside the memory map (pc 0x0)");
  EXPECT_EQ(units(), 0u);
  EXPECT_TRUE(m->guest_call_stack.empty());
}

TEST_F(GuestCall, EachFailureEndsTheCallWithZeroAndItsExactMessage) {
  load(kProgram, "faults");
  struct Case {
    std::uint32_t entry;
    std::vector<std::uint32_t> args;
    std::uint32_t result;
    const char* message;
  } cases[] = {
      {0x00, {1}, 0, "memory access at 0x1000 outside the memory map (pc 0x210001c) [lr 0xfffffff0; chain 0x2100000]"},
      {0x04, {}, 0, "unhandled ARM instruction 0xe7f000f0 at 0x2100020 [lr 0xfffffff0; chain 0x2100004]"},
      {0x08, {100, std::uint32_t(-7)}, std::uint32_t(-14 + 2), nullptr},
      {0x08, {100, 0}, 0, "0x2100008: SWI 0x9: division by zero"},
      {0x0C, {}, 0, "0x210000c: SWI 0x10: unhandled BIOS call 0x10"},
  };
  for (const Case& c : cases) {
    // Cleared per case so that the size check below sees only this case's messages.
    m->messages.clear();
    std::vector<NativeArg> args;
    for (const std::uint32_t v : c.args) args.push_back(NativeArg::word(v));
    EXPECT_EQ(call(kProgram + c.entry, args), c.result) << c.entry;
    if (c.message) {
      ASSERT_EQ(m->messages.size(), 1u) << c.entry;
      EXPECT_EQ(m->messages[0], c.message);
    } else {
      EXPECT_TRUE(m->messages.empty()) << c.entry;
    }
    EXPECT_TRUE(m->guest_call_stack.empty());
  }
}

TEST_F(GuestCall, AHookedRoutineRunsItsNativeAndReturnsLikeBxLr) {
  load(kProgram, "call_hooks");
  int calls = 0;
  // The first hooked call sets pending_r1 and returns 0x101. The second returns 0x102 without
  // setting it, so the guest's own r1 (0x22) is kept.
  host.answer = [&](Machine& mm) {
    if (++calls == 1) mm.pending_r1 = 0x77;  // the first sets a second result word, the second not
    return 0x100u + calls;
  };
  call(kProgram, {});
  EXPECT_TRUE(m->messages.empty());
  EXPECT_EQ(word(kRecord), 0x101u);
  EXPECT_EQ(word(kRecord + 4), 0x77u);
  EXPECT_EQ(word(kRecord + 8), 0x22u);  // r1 as the guest had it
  EXPECT_EQ(word(kRecord + 12), 0x102u);
  ASSERT_EQ(host.seen.size(), 2u);
  // Eight values: r0-r3 followed by four stack words passed by the guest.
  EXPECT_EQ(host.seen[0].args, (std::vector<std::uint32_t>{1, 0x11, 2, 3, 0x40, 0x50, 0x60, 0x70}));
  EXPECT_EQ(host.seen[0].native_depth, 1u);
  // The guest's sp at the call: 0x027E3778 - 16 (pushed) - 16 (stack words), less 0x40.
  EXPECT_EQ(host.seen[0].next_call_sp, 0x027E3778u - 32 - 0x40);
  EXPECT_EQ(host.seen[0].caller_lr, kProgram + 0x40);  // after the first blx
  // After the call, native depth, next call sp and pending_r1 are all back to their starting
  // values.
  EXPECT_EQ(m->native_depth, 0u);
  EXPECT_EQ(m->next_call_sp, runtime::kFirstCallStackPointer);
  EXPECT_FALSE(m->pending_r1);
}

TEST_F(GuestCall, ANativeCalledFromThumbReturnsToThumb) {
  load(kProgram, "thumb_hook");
  host.answer = [](Machine&) { return 41u; };
  // The routine adds one to the native's answer: 41 + 1 = 42, computed after returning to Thumb
  // code.
  EXPECT_EQ(call(kProgram | 1, {}), 42u);
  EXPECT_TRUE(m->messages.empty());
}

// A second result word left by a native further in (or by the shell) never reaches a later caller.
TEST_F(GuestCall, OnlyTheSecondResultWordANativeSetItselfReachesR1) {
  load(kProgram, "call_hooks");
  load(kSecond, "thumb_hook");
  m->pending_r1 = 0x99;  // left by the shell
  int depth = 0;
  // The outer native, at depth 0, runs thumb_hook, whose inner native sets pending_r1 to 0x55. The
  // outer returns 1 without setting it, so neither the 0x55 nor the shell's 0x99 reaches the
  // guest's r1. The shell's 0x99 is still there afterwards.
  host.answer = [&](Machine& mm) {
    if (depth == 0) {
      ++depth;
      interp::call_guest(mm, host, kSecond | 1, {}, 0);  // its native sets the word
      --depth;
      return 1u;
    }
    mm.pending_r1 = 0x55;
    return 2u;
  };
  call(kProgram, {});
  EXPECT_EQ(word(kRecord + 4), 0x11u);
  EXPECT_EQ(word(kRecord + 8), 0x22u);
  EXPECT_EQ(m->pending_r1, 0x99u);
}

TEST_F(GuestCall, ErrorsOfNestedCallsNameTheWholeChain) {
  load(kProgram, "thumb_hook");
  load(kSecond, "faults");
  // The nested call fails and gives 0, which thumb_hook turns into 1. The message lists the outer
  // target, with its Thumb bit, and the inner one, joined by " > ".
  host.answer = [&](Machine& mm) { return interp::call_guest(mm, host, kSecond + 4, {}, 0); };
  EXPECT_EQ(call(kProgram | 1, {}), 1u);  // the native's 0, plus one
  ASSERT_EQ(m->messages.size(), 1u);
  EXPECT_EQ(m->messages[0], "unhandled ARM instruction 0xe7f000f0 at 0x2110020 [lr 0xfffffff0; chain 0x2100001 > 0x2110004]");
}

TEST_F(GuestCall, TheStartRoutineEndsAtItsStopAddressAndLeavesNoMark) {
  load(kProgram, "faults");
  m->bus.pending_start = kProgram + 0x10;
  ASSERT_FALSE(ram::hook_marked(m->bus, runtime::kStartRoutineStop));
  // The start routine ends at kStartRoutineStop and leaves no hook mark, stop address or pending
  // start behind.
  runtime::run_start_routine(*m, host, kProgram + 0x10);
  EXPECT_TRUE(m->messages.empty());
  EXPECT_FALSE(ram::hook_marked(m->bus, runtime::kStartRoutineStop));
  EXPECT_FALSE(m->stop_address);
  EXPECT_FALSE(m->bus.pending_start);
  // A stop address ends an ordinary call with its r0.
  m->stop_address = runtime::kStartRoutineStop;
  ram::set_hook(m->bus, runtime::kStartRoutineStop);
  EXPECT_EQ(call(kProgram + 0x10, {}), 0x5Au);
}

TEST_F(GuestCall, StartingTimerZeroSetsTheTickTimerBaseOnce) {
  load(kProgram, "alu_loop");
  const std::vector<NativeArg> args = words({100});
  call(kProgram, args);
  // tick_timer_base stays unset until timer0_started is seen after a call.
  EXPECT_FALSE(m->tick_timer_base);
  m->ticks = 500;
  m->instruction_remainder = 0;
  m->bus.timer0_started = true;
  call(kProgram, args);
  // It is set to the ticks after the run (500 + 4). A later start leaves it at 504 but clears
  // timer0_started.
  EXPECT_EQ(m->tick_timer_base, 500u + 4u);  // the ticks after the run
  m->bus.timer0_started = true;
  call(kProgram, args);
  EXPECT_EQ(m->tick_timer_base, 504u);
  EXPECT_FALSE(m->bus.timer0_started);
}

TEST_F(GuestCall, InstructionCountsAreFlushedAtTheFrameEventThatEndsAnEmulatedSecond) {
  load(kProgram, "alu_loop");
  // kCountEntries zeroed counters, so per-address instruction counting is on.
  m->instruction_counts.emplace(interp::kCountEntries, 0);
  m->ticks = 56 * runtime::TICKS_PER_FRAME + 8000;
  m->next_frame_event = 57 * runtime::TICKS_PER_FRAME;
  const std::vector<NativeArg> args = words({100'000});  // well past the next event
  call(kProgram, args);
  // The first run crosses the event at 57 frames, which flushes nothing. The second crosses the
  // one at 58, which flushes one sample.
  EXPECT_TRUE(m->count_samples.empty());  // the event that ends frame 57 flushes nothing
  m->ticks = 57 * runtime::TICKS_PER_FRAME + 8000;
  m->next_frame_event = 58 * runtime::TICKS_PER_FRAME;
  call(kProgram, args);
  ASSERT_EQ(m->count_samples.size(), 1u);
  EXPECT_EQ(m->count_samples[0].counts.front(), (std::pair<std::uint32_t, std::uint32_t>{kProgram, 2}));
  ASSERT_TRUE(m->instruction_counts);
  // Index (0x02100000 - 0x02000000) / 2 = 0x80000. After the flush it is 0, so the sample took the
  // counts.
  EXPECT_EQ((*m->instruction_counts)[(kProgram - 0x02000000) / 2], 0u);  // the call after the flush
}

class PcLog : public GuestCall {
 protected:
  support::TestFolder folder;
  // Sets the logged pc range and the output file path.
  void arm(std::uint32_t start, std::uint32_t end, const std::string& path) {
    m->pc_log_start = start;
    m->pc_log_end = end;
    m->pc_log_path = path;
  }
  std::string file_text(const std::string& path) {
    const auto b = util::read_file(path);
    // A readable placeholder instead of the file, so a failed read shows up in the comparison.
    return b ? std::string(b->begin(), b->end()) : "<missing>";
  }
};

TEST_F(PcLog, IsWrittenOnceWhenTheEndIsReachedEvenInANestedCall) {
  load(kProgram, "thumb_hook");
  load(kSecond, "thumb_sum");
  const std::string path = (folder / "pc.log").string();
  // The log is armed only inside the nested routine and is reached through the native.
  arm(kSecond, kSecond + 4, path);  // the two adds; the bx at +4 is not logged
  host.answer = [&](Machine& mm) {
    const std::vector<NativeArg> args = words({1, 2, 3});
    return interp::call_guest(mm, host, kSecond | 1, args, 3);
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(kProgram | 1, {}), 7u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pclog: 2 instructions -> " + path + "\n");
  // Each line gives the instruction's address, thirteen register values after it, sp, lr and the
  // next pc. r0 goes from 3 to 6, that is 1 + 2 and then + 3.
  const std::uint32_t sp = 0x027E3778 - 8 - 0x40;  // below the interrupted code's stack
  EXPECT_EQ(file_text(path),
            fmt::format("2110000 3 2 3 0 0 0 0 0 0 0 0 0 0 {:x} fffffff0 2110002\n"
                        "2110002 6 2 3 0 0 0 0 0 0 0 0 0 0 {:x} fffffff0 2110004\n",
                        sp, sp));
  // The path is cleared and pc_log_finished is set, so reaching the range again writes nothing.
  EXPECT_FALSE(m->pc_log_path);
  EXPECT_TRUE(m->pc_log_finished);
  // Reaching the start again logs nothing more.
  testing::internal::CaptureStderr();
  call(kProgram | 1, {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PcLog, AFailedWriteIsReportedInsteadOfTheSuccessLine) {
  load(kProgram, "thumb_sum");
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {{"/dev/full", "No space left on device"},
               {(folder / "no/such/pc.log").string(), "No such file or directory"}};
  for (const Case& c : cases) {
    // Re-armed per case, because a finished log is never written again.
    m->pc_log_finished = false;
    arm(kProgram, kProgram + 4, c.path);
    testing::internal::CaptureStderr();
    call(kProgram | 1, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pclog: " + c.path + ": " + c.reason + "\n");
  }
}

TEST_F(PcLog, IsWrittenWhenTheMachineIsDropped) {
  load(kProgram, "alu_loop");
  const std::string path = (folder / "pc.log").string();
  // An end that is never reached, so the log is written only when the machine is destroyed.
  arm(kProgram, 0x02FFFFFC, path);  // an end that is never reached
  const std::vector<NativeArg> args = words({2});
  call(kProgram, args);
  testing::internal::CaptureStderr();
  m.reset();
  // Two rounds give 1 + 2 + 4 × 2 + 2 = 13 logged instructions, written when m.reset() destroys
  // the machine.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pclog: 13 instructions -> " + path + "\n");
  const std::string text = file_text(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
  EXPECT_EQ(text.substr(0, 8), "2100000 ");
}

}  // namespace
