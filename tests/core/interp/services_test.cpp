// Interrupt entry, the guest thread switch and the OS services, on the guest kit's image with small
// routines planted at the game OS's fixed addresses.
#include "core/interp/services.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "core/ext/lookup.h"
#include "core/guest_call.h"
#include "core/interp/interp.h"
#include "core/machine.h"
#include "support/guest_kit.h"
#include "support/test_folder.h"

namespace {

using runtime::Machine;

constexpr std::uint32_t kSequence = 0x020E0000;   // bumped by every handler stub
constexpr std::uint32_t kSlots = 0x020E0010;      // handler n stores its sequence number at + 4n
constexpr std::uint32_t kPostCount = 0x020E0100;  // post-interrupt calls, then its last r0
constexpr std::uint32_t kQueue = 0x020E0200;      // the OS alarm queue; + 4 its first alarm
constexpr std::uint32_t kAlarm = 0x020E0240;
constexpr std::uint32_t kFlag = 0x020E0300;       // the reschedule request halfword
constexpr std::uint32_t kThreadA = 0x020E1000;
constexpr std::uint32_t kThreadB = 0x020E1100;
constexpr std::uint32_t kHandlers = 0x020D0000;   // handler stub n at + 0x40 n
constexpr std::uint32_t kHandlerTable = 0x027E0400;  // in the DTCM
constexpr std::uint32_t kNativeHandler = 0x020C0000;  // answered by the test lookup

// ldr r1,[pc,#20]; ldr r2,[r1]; add r2,#1; str r2,[r1]; ldr r3,[pc,#8]; str r2,[r3]; bx lr; seq; slot
std::vector<std::uint32_t> handler_stub(std::uint32_t slot) {
  // The first ldr reads at 0 + 8 + 20 = 28 (kSequence) and the second at 16 + 8 + 8 = 32 (the
  // slot). So each handler run bumps the sequence and stores the new value in its slot: the first
  // handler to run stores 1, the second 2.
  return {0xE59F1014, 0xE5912000, 0xE2822001, 0xE5812000, 0xE59F3008, 0xE5832000, 0xE12FFF1E, kSequence, slot};
}
// ldr r1,[pc,#16]; ldr r2,[r1]; add r2,#1; str r2,[r1]; str r0,[r1,#4]; bx lr; counter
const std::vector<std::uint32_t> kPostStub = {0xE59F1010, 0xE5912000, 0xE2822001, 0xE5812000,
                                              0xE5810004, 0xE12FFF1E, kPostCount};
// ldr r1,[pc,#8]; mov r2,#0; str r2,[r1,#4]; bx lr; queue: pops the first alarm
const std::vector<std::uint32_t> kAlarmStub = {0xE59F1008, 0xE3A02000, 0xE5812004, 0xE12FFF1E, kQueue};

// The handler is a plain function with no state argument, so it reports what it saw through this
// global, which SetUp resets.
struct NativeSeen {
  int calls = 0;
  bool no_host = false;
  std::uint32_t pending_inside = 0xFFFFFFFF;
  std::uint32_t depth_inside = 0;
};
NativeSeen seen;

// Setting a request bit here and reading pending_interrupts back shows whether a request raised
// during a native handler is taken inside it.
std::uint32_t test_handler(Machine& m, ext::Host& host, ext::NativeArgs, std::uint32_t) {
  seen.calls += 1;
  seen.no_host = dynamic_cast<ext::NoHost*>(&host) != nullptr;
  m.bus.irq_request |= 1;  // a request while the handler runs waits until it returns
  seen.pending_inside = ram::pending_interrupts(m.bus);
  seen.depth_inside = m.interrupt_depth;
  return 0;
}

// Only kNativeHandler gets an entry. SetUp installs this override and TearDown removes it, so it
// never outlives a test.
std::optional<ext::NativeEntry> test_lookup(std::uint32_t address) {
  if (address != kNativeHandler) return std::nullopt;
  return ext::NativeEntry{ext::NativeKind::Handler, &test_handler, {}, "Test_Handler", false};
}

class Services : public testing::Test {
 protected:
  // The stubs and the two pointer words go into the kit before boot. The handler table and the
  // post-interrupt argument are written through the booted machine's bus afterwards. Only entries
  // 0, 3 and 21 of the table are filled. GUEST_KIT_REQUIRE_ROUTINES can skip the test, which is
  // why ThreadSwitch checks IsSkipped.
  void SetUp() override {
    GUEST_KIT_REQUIRE_ROUTINES();
    plant(interp::kPostInterruptRoutine, kPostStub);
    plant(interp::kAlarmService, kAlarmStub);
    for (std::uint32_t n : {0u, 3u, 21u}) plant(kHandlers + 0x40 * n, handler_stub(kSlots + 4 * n));
    kit.plant(interp::kRescheduleFlagPointer, kFlag);
    kit.plant(interp::kAlarmQueuePointer, kQueue);
    m = kit.boot(folder.path());
    for (std::uint32_t n : {0u, 3u, 21u}) put(kHandlerTable + 4 * n, kHandlers + 0x40 * n);
    put(interp::kHandlerTablePointer, kHandlerTable);
    put(interp::kPostInterruptArgument, 0xA5A5);
    seen = {};
    ext::set_lookup_override(&test_lookup);
    cpu.bus = &m->bus;
  }
  void TearDown() override { ext::set_lookup_override(nullptr); }

  void plant(std::uint32_t at, const std::vector<std::uint32_t>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) kit.plant(at + 4 * static_cast<std::uint32_t>(i), words[i]);
  }
  void put(std::uint32_t at, std::uint32_t v) { ram::write(m->bus, at, v, 4); }
  std::uint32_t word(std::uint32_t at) const { return ram::read(m->bus, at, 4); }
  // IME and IE are written as whole words at 0x04000208 and 0x04000210.
  void enable(std::uint32_t ime, std::uint32_t ie) {
    put(0x04000208, ime);
    put(0x04000210, ie);
  }

  support::GuestKit kit;
  support::TestFolder folder;
  std::unique_ptr<Machine> m;
  interp::BusCpuState cpu;
};

TEST_F(Services, DispatchEntersEnabledRequestsLowestFirstAndLeavesTheRestLatched) {
  struct Case {
    const char* name;
    std::uint32_t ime, ie, request;
    std::uint32_t slot0, slot3, posts, left;
  };
  // Request 9 is bits 0 and 3. With both enabled, handler 0 runs first (slot 1), then handler 3
  // (slot 2), with two post-interrupt calls and nothing left latched. With IE 8, only handler 3
  // runs and bit 0 stays latched. Bit 0 of IME decides alone, so 0xFE enters nothing.
  const Case cases[] = {
      {"IME clear", 0, 9, 9, 0, 0, 0, 9},
      {"0 and 3 requested", 1, 9, 9, 1, 2, 2, 0},
      {"only 3 enabled", 1, 8, 9, 0, 1, 1, 1},
      {"IME bit 0 clear, other bits set", 0xFE, 9, 9, 0, 0, 0, 9},
  };
  for (const Case& c : cases) {
    // Each case boots a fresh machine through SetUp and undoes the lookup override through
    // TearDown.
    SetUp();
    enable(c.ime, c.ie);
    m->bus.irq_request = c.request;
    interp::dispatch_irqs(*m);
    EXPECT_EQ(word(kSlots), c.slot0) << c.name;
    EXPECT_EQ(word(kSlots + 12), c.slot3) << c.name;
    EXPECT_EQ(word(kPostCount), c.posts) << c.name;
    EXPECT_EQ(m->interrupts_raised, c.posts) << c.name;
    EXPECT_EQ(m->bus.irq_request, c.left) << c.name;
    EXPECT_EQ(m->interrupt_depth, 0u) << c.name;
    EXPECT_EQ(m->next_call_sp, runtime::kFirstCallStackPointer) << c.name;
    EXPECT_TRUE(m->messages.empty()) << c.name;
    TearDown();
  }
}

TEST_F(Services, AHandlerOfZeroStillCallsThePostInterruptRoutineWithItsArgument) {
  // A zero table entry runs no handler (the sequence stays 0), yet the post-interrupt routine
  // still runs, with r0 read from kPostInterruptArgument.
  put(kHandlerTable + 4 * 3, 0);
  enable(1, 8);
  interp::raise_irq(*m, 3);
  EXPECT_EQ(word(kSequence), 0u);
  EXPECT_EQ(word(kPostCount), 1u);
  EXPECT_EQ(word(kPostCount + 4), 0xA5A5u);
}

TEST_F(Services, AHandlerWithANativeRunsItWithTheMachinesHostAndInterruptsHeld) {
  put(kHandlerTable + 4 * 3, kNativeHandler);
  // Bits 0 and 3 are enabled. Bit 0, requested inside the handler, reads as not pending there
  // (depth 1) but is latched once the handler returns, and interrupts_held is off again
  // afterwards.
  enable(1, 9);
  interp::raise_irq(*m, 3);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_TRUE(seen.no_host);
  EXPECT_EQ(seen.depth_inside, 1u);
  EXPECT_EQ(seen.pending_inside, 0u);  // not taken inside the handler
  EXPECT_EQ(ram::pending_interrupts(m->bus), 1u);  // but latched for afterwards
  EXPECT_EQ(word(kPostCount), 1u);
  EXPECT_FALSE(m->bus.interrupts_held);
}

TEST_F(Services, AnInterruptThatStaysAssertedIsReportedOncePerEpisode) {
  put(kHandlerTable + 4 * 21, 0);
  enable(1, 1u << 21);
  m->bus.gx_fifo_irq_condition = true;
  // The FIFO condition stays true through handler entries. Two dispatches give 2 *
  // kDispatchEntries post-interrupt calls but only one message. Clearing the condition ends the
  // episode, so asserting it again reports a second message.
  interp::dispatch_irqs(*m);
  interp::dispatch_irqs(*m);
  ASSERT_EQ(m->messages.size(), 1u);
  EXPECT_EQ(m->messages[0], "interrupt 0x200000 stays asserted");
  EXPECT_EQ(word(kPostCount), 2 * interp::kDispatchEntries);
  m->bus.gx_fifo_irq_condition = false;
  interp::dispatch_irqs(*m);
  m->bus.gx_fifo_irq_condition = true;
  interp::dispatch_irqs(*m);
  EXPECT_EQ(m->messages.size(), 2u);
}

// With the master enable off, the geometry FIFO condition enabled in IE never stops the interpreter:
// a spin runs its whole budget in one go (with the master enable on, it stops after one instruction),
// and the guest call ends on its budget alone, having entered nothing.
TEST_F(Services, AFifoConditionWithTheMasterEnableOffCostsNothing) {
  m->bus.gx_fifo_irq_condition = true;
  struct Case {
    std::uint32_t ime;
    bool stops_for_irq;
    std::uint64_t executed;
  };
  // With IME 0 the spin uses all 5'000 steps; with IME 1 it stops with Irq after one instruction.
  for (const Case c : {Case{0, false, 5'000}, Case{1, true, 1}}) {
    enable(c.ime, 1u << 21);
    cpu.executed = 0;
    cpu.t = false;
    cpu.control = 0x1F;
    cpu.r[15] = kit.routine(support::Routine::ArmSpin);
    const interp::RunResult result = interp::run(cpu, 5'000);
    EXPECT_EQ(std::holds_alternative<interp::Irq>(result), c.stops_for_irq) << c.ime;
    EXPECT_EQ(cpu.executed, c.executed) << c.ime;
  }
  enable(0, 1u << 21);
  m->instruction_budget = 5'000;
  ext::NoHost host;
  interp::call_guest(*m, host, kit.routine(support::Routine::ArmSpin), {}, 0);
  ASSERT_EQ(m->messages.size(), 1u);
  EXPECT_TRUE(m->messages[0].starts_with("instruction budget exhausted")) << m->messages[0];
  EXPECT_EQ(word(kPostCount), 0u);
}

// Two threads: A runs, B is ready.
class ThreadSwitch : public Services {
 protected:
  void SetUp() override {
    Services::SetUp();
    if (IsSkipped()) return;
    // The running thread is found through two loads: kCurrentThreadPointer holds 0x021359A0, which
    // holds kThreadA.
    put(0x021359A0, kThreadA);
    put(interp::kCurrentThreadPointer, 0x021359A0);
    put(interp::kFirstThread, kThreadA);
    put(kThreadA + 0x64, 0);
    put(kThreadA + 0x68, kThreadB);
    put(kThreadB + 0x64, 1);
    put(kThreadB, 0x6000003F);  // Z, C, Thumb, System mode
    for (std::uint32_t i = 0; i < 15; ++i) put(kThreadB + 4 + 4 * i, 0xB00 + i);
    // On load the saved pc loses 4 and bit 0: 0x02001235 - 4 = 0x02001231, which becomes
    // 0x02001230. On save 4 is added, so A's 0x02003000 is stored as 0x02003004.
    put(kThreadB + 0x40, 0x02001235);
    ram::write(m->bus, kFlag, 1, 2);
    for (std::uint32_t i = 0; i < 15; ++i) cpu.r[i] = 0xA00 + i;
    cpu.r[15] = 0x02003000;
    cpu.control = 0x1F;
    cpu.n = true;
  }
};

TEST_F(ThreadSwitch, SavesTheRunningThreadAndLoadsTheNextReadyOne) {
  interp::service_interrupt(*m, cpu);
  // 0x8000001F is N, from cpu.n, plus 0x1F. A's r14 (0xA0E) lands at +0x3C.
  EXPECT_EQ(word(kThreadA), 0x8000001Fu);
  EXPECT_EQ(word(kThreadA + 4), 0xA00u);
  EXPECT_EQ(word(kThreadA + 0x3C), 0xA0Eu);
  EXPECT_EQ(word(kThreadA + 0x40), 0x02003004u);
  EXPECT_EQ(word(interp::kCurrentThread), kThreadB);
  EXPECT_EQ(ram::read(m->bus, kFlag, 2), 0u);
  EXPECT_EQ(cpu.r[0], 0xB00u);
  EXPECT_EQ(cpu.r[14], 0xB0Eu);
  EXPECT_EQ(cpu.r[15], 0x02001230u);
  EXPECT_TRUE(cpu.t && cpu.z && cpu.c && !cpu.n && !cpu.v);
  EXPECT_EQ(cpu.control, 0x1Fu);
}

TEST_F(ThreadSwitch, StaysWhenTheSchedulerDoesNotAsk) {
  struct Case {
    const char* name;
    std::uint32_t flag, hold, native_depth;
    std::uint32_t flag_after;
  };
  const Case cases[] = {
      {"no request", 0, 0, 0, 0},
      {"rescheduling held off", 1, 1, 0, 1},
      {"inside a native", 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    // In each case no switch happens: r0 keeps 0xA00, kCurrentThread stays 0 and the flag keeps
    // its value.
    SetUp();
    ram::write(m->bus, kFlag, c.flag, 2);
    put(interp::kRescheduleHold, c.hold);
    m->native_depth = c.native_depth;
    interp::service_interrupt(*m, cpu);
    EXPECT_EQ(cpu.r[0], 0xA00u) << c.name;
    EXPECT_EQ(word(interp::kCurrentThread), 0u) << c.name;
    EXPECT_EQ(ram::read(m->bus, kFlag, 2), c.flag_after) << c.name;
    TearDown();
  }
}

TEST_F(ThreadSwitch, ACyclicThreadListEndsTheWalkWithAMessage) {
  // B's next is now A, so the list cycles. B's +0x64 is also cleared, so no thread is chosen and
  // the walk stops at its bound of 1024 without switching.
  put(kThreadB + 0x64, 0);
  put(kThreadB + 0x68, kThreadA);
  interp::service_interrupt(*m, cpu);
  EXPECT_EQ(cpu.r[0], 0xA00u);
  ASSERT_EQ(m->messages.size(), 1u);
  EXPECT_EQ(m->messages[0], "thread list walk stopped after 1024 threads");
}

TEST_F(ThreadSwitch, ASavedContextLoadsAtTheResumeAddressWithR0OneAndR1TheRecord) {
  constexpr std::uint32_t c = 0x020E2000;
  cpu.r[0] = c;
  cpu.r[14] = 0x02004001;
  // Saving returns r0 = 0 and continues at lr: 0x02004001 gives pc 0x02004000 with T set from bit
  // 0. r13 (0xA0D) is stored at c + 0x44.
  ASSERT_EQ(interp::run_os_service(*m, cpu, interp::kSaveContextEntry), interp::OsService::Done);
  EXPECT_EQ(cpu.r[0], 0u);
  EXPECT_EQ(cpu.r[15], 0x02004000u);
  EXPECT_TRUE(cpu.t);
  EXPECT_EQ(word(c + 0x44), 0xA0Du);
  interp::BusCpuState other;
  other.bus = &m->bus;
  other.r[0] = c;
  // Loading the same record into another register file restores r5 and the N flag, sets r0 = 1 and
  // r1 = c + 4, and resumes in ARM state at kSaveContextResume - 4.
  ASSERT_EQ(interp::run_os_service(*m, other, interp::kLoadContextEntry), interp::OsService::Done);
  EXPECT_EQ(other.r[0], 1u);
  EXPECT_EQ(other.r[1], c + 4);
  EXPECT_EQ(other.r[5], 0xA05u);
  EXPECT_EQ(other.r[15], interp::kSaveContextResume - 4);
  EXPECT_FALSE(other.t);
  EXPECT_TRUE(other.n);
  EXPECT_EQ(other.control, 0x1Fu);
}

TEST_F(ThreadSwitch, ALoadInsideANestedCallEndsThatCallWithZero) {
  ram::write(m->bus, 0x020E3000, 0xE3A00007, 4);  // mov r0, #7
  // At 0x020E3004 the load reads pc + 8 - 4 = 0x020E3008, so the code jumps to kLoadContextEntry.
  // The hook there stops the run for the service. Because native_depth is 1, the call ends with 0
  // instead of the 7 in r0, and a message is logged.
  ram::write(m->bus, 0x020E3004, 0xE51FF004, 4);  // ldr pc, [pc, #-4]
  ram::write(m->bus, 0x020E3008, interp::kLoadContextEntry, 4);
  ram::set_hook(m->bus, interp::kLoadContextEntry);
  m->native_depth = 1;
  ext::NoHost host;
  EXPECT_EQ(interp::call_guest(*m, host, 0x020E3000, {}, 0), 0u);
  ASSERT_EQ(m->messages.size(), 1u);
  EXPECT_EQ(m->messages[0], "thread switch inside a nested call (depth 1)");
}

TEST_F(Services, IdleMovesTimeToTheNextAlarmOrFrameEvent) {
  struct Case {
    const char* name;
    std::uint64_t fire;  // 0: no alarm
    std::uint64_t ticks_after, frame_after;
    bool alarm_ran;
    std::uint32_t vblanks;
    bool held = false;  // reached inside a handler or the alarm service: the vertical blank waits
  };
  // Starting from 1'000 ticks, the first frame event is at 8'753, and handling it moves the next
  // one to 17'506. An alarm due before or at the frame event wins: it runs and no vertical blank
  // is entered. An alarm already due (500) runs without moving time back. A later alarm lets the
  // frame event and its vertical blank (handler 0) happen first.
  const Case cases[] = {
      {"no alarm", 0, 8'753, 17'506, false, 1},
      {"alarm before the frame event", 5'000, 5'000, 8'753, true, 0},
      {"alarm already due", 500, 1'000, 8'753, true, 0},
      {"alarm at the frame event", 8'753, 8'753, 8'753, true, 0},
      {"alarm after the frame event", 9'000, 8'753, 17'506, false, 1},
      {"interrupts held", 0, 8'753, 17'506, false, 0, true},
  };
  for (const Case& c : cases) {
    SetUp();
    enable(1, 1);
    m->ticks = 1'000;
    m->bus.interrupts_held = c.held;
    if (c.fire != 0) {
      put(kQueue + 4, kAlarm);
      // The alarm's time goes at +0x0C as a word, and +0x10 is set to 0.
      put(kAlarm + 0x0C, static_cast<std::uint32_t>(c.fire));
      put(kAlarm + 0x10, 0);
    }
    ASSERT_EQ(interp::run_os_service(*m, cpu, interp::kIdleEntry), interp::OsService::Done);
    EXPECT_EQ(m->ticks, c.ticks_after) << c.name;
    EXPECT_EQ(m->next_frame_event, c.frame_after) << c.name;
    EXPECT_EQ(word(kQueue + 4) == 0 && c.fire != 0, c.alarm_ran) << c.name;
    EXPECT_EQ(word(kSlots), c.vblanks) << c.name;
    EXPECT_EQ(m->interrupts_raised, c.vblanks) << c.name;
    // A vertical blank that could not be entered stays requested for when interrupts are allowed.
    EXPECT_EQ(m->bus.irq_request & 1, c.held ? 1u : 0u) << c.name;
    EXPECT_EQ(m->bus.interrupts_held, c.held) << c.name;
    // Every case resumes at kIdleResume in ARM state.
    EXPECT_EQ(cpu.r[15], interp::kIdleResume) << c.name;
    EXPECT_FALSE(cpu.t) << c.name;
    EXPECT_EQ(m->interrupt_depth, 0u) << c.name;
    TearDown();
  }
}

}  // namespace
