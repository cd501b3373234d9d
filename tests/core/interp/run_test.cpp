// The run loop: stops, the first-instruction rule, the budget, the recorders and the error texts,
// each judged on both guest memories: the test memory and the machine's memory bus (with its ITCM
// hook bitmap, the bit-0 rule of its hook set, its card port and its computed registers).
#include <gtest/gtest.h>

#include "core/interp/bus.h"
#include "support/bus_fixture.h"
#include "support/cpu_fixture.h"

namespace interp {
// Readable failures for the stop results.
inline void PrintTo(const RunResult& r, std::ostream* os) {
  // Each overload handles one RunResult alternative, so std::visit picks the text. Errors use the
  // same format_error output that ErrorsCarryTheirAddresses checks.
  struct {
    std::ostream* os;
    void operator()(const Returned&) const { *os << "Returned"; }
    void operator()(const NativeHook& h) const { *os << "NativeHook(" << std::hex << h.address << ")"; }
    void operator()(const Swi& s) const { *os << "Swi(" << std::hex << s.number << ")"; }
    void operator()(const Irq&) const { *os << "Irq"; }
    void operator()(const InterpError& e) const { *os << format_error(e); }
  } v{os};
  std::visit(v, r);
}
}  // namespace interp

namespace {

using interp::RunResult;

// What a run-loop test needs of a guest memory, for the test memory and for the bus.
struct FlatSide {
  using Memory = support::FlatMemory;
  // Each Side gives Rig the same static operations over a different memory, so every typed test
  // runs unchanged on both. FlatSide writes the test memory's own fields directly.
  static Memory make() { return {}; }
  static void put32(Memory& m, std::uint32_t a, std::uint32_t v) { m.put32(a, v); }
  static void put16(Memory& m, std::uint32_t a, std::uint16_t v) { m.put16(a, v); }
  static void write8(Memory& m, std::uint32_t a, std::uint8_t v) { m.write8(a, v); }
  static void set_hook(Memory& m, std::uint32_t a) { m.set_hook(a); }
  static void irq(Memory& m, std::uint32_t request) { m.irq_request = request; }
  static void gx_condition(Memory& m, bool on) { m.gx_fifo_irq = on; }
};

// BusSide goes through the ram:: free functions. Its geometry FIFO flag is gx_fifo_irq_condition,
// where FlatMemory's is gx_fifo_irq.
struct BusSide {
  using Memory = ram::MemoryBus;
  static Memory make() { return support::blank_bus(); }
  static void put32(Memory& m, std::uint32_t a, std::uint32_t v) { ram::write32(m, a, v); }
  static void put16(Memory& m, std::uint32_t a, std::uint16_t v) { ram::write16(m, a, v); }
  static void write8(Memory& m, std::uint32_t a, std::uint8_t v) { ram::write8(m, a, v); }
  static void set_hook(Memory& m, std::uint32_t a) { ram::set_hook(m, a); }
  static void irq(Memory& m, std::uint32_t request) { m.irq_request = request; }
  static void gx_condition(Memory& m, bool on) { m.gx_fifo_irq_condition = on; }
};

// A register file over one of the memories, with helpers to place code.
template <class Side>
struct Rig {
  // mem is declared before cpu, so it exists when the constructor points cpu.bus at it.
  typename Side::Memory mem = Side::make();
  interp::CpuState<typename Side::Memory> cpu;

  // lr holds RETURN_SENTINEL, so a final BX lr ends a run with Returned instead of running on.
  Rig() {
    cpu.bus = &mem;
    cpu.control = 0x1F;
    cpu.r[13] = 0x027E3F00;
    cpu.r[14] = interp::RETURN_SENTINEL;
  }
  // Copying is deleted because cpu.bus points at this object's own mem. A copy would keep pointing
  // at the original.
  Rig(const Rig&) = delete;
  // The words go 4 bytes apart from at, and pc is set to the first one with T cleared. thumb below
  // does the same with 2-byte halfwords and sets T.
  void arm(std::uint32_t at, std::initializer_list<std::uint32_t> words) {
    std::uint32_t a = at;
    for (std::uint32_t w : words) Side::put32(mem, a, w), a += 4;
    cpu.r[15] = at;
    cpu.t = false;
  }
  void thumb(std::uint32_t at, std::initializer_list<std::uint16_t> halves) {
    std::uint32_t a = at;
    for (std::uint16_t h : halves) Side::put16(mem, a, h), a += 2;
    cpu.r[15] = at;
    cpu.t = true;
  }
  void put32(std::uint32_t a, std::uint32_t v) { Side::put32(mem, a, v); }
  void put16(std::uint32_t a, std::uint16_t v) { Side::put16(mem, a, v); }
  void write8(std::uint32_t a, std::uint8_t v) { Side::write8(mem, a, v); }
  void set_hook(std::uint32_t a) { Side::set_hook(mem, a); }
  void irq(std::uint32_t request) { Side::irq(mem, request); }
  void gx_condition(bool on) { Side::gx_condition(mem, on); }
  RunResult run(std::uint64_t budget) { return interp::run(cpu, budget); }
};

template <class Side>
struct InterpRun : testing::Test {};
using Memories = testing::Types<FlatSide, BusSide>;
TYPED_TEST_SUITE(InterpRun, Memories);

// This lies 0x100 bytes past 0x02000000, so its counts index in InstructionCountsByRegion is 0x100
// >> 1 = 0x80.
constexpr std::uint32_t kBase = 0x02000100;

// The expected error records both the refused address and the pc reported at the time of the
// access.
RunResult refused(std::uint32_t address, std::uint32_t pc) {
  return interp::InterpError{interp::MemoryOutsideMap{address, pc}};
}
RunResult unhandled(bool thumb, std::uint32_t op, std::uint32_t pc) {
  return interp::InterpError{interp::Unhandled{thumb, op, pc}};
}
constexpr std::uint32_t kArmNop = 0xE1A00000;       // MOV r0, r0
constexpr std::uint32_t kArmLoopSelf = 0xEAFFFFFE;  // B .

// The sentinel is checked before the budget, so even a budget of 0 returns Returned with nothing
// executed.
TYPED_TEST(InterpRun, SentinelReturnsWithoutExecuting) {
  for (std::uint64_t budget : {0ull, 1ull, 100ull}) {
    Rig<TypeParam> f;
    f.cpu.r[15] = interp::RETURN_SENTINEL;
    EXPECT_EQ(f.run(budget), RunResult{interp::Returned{}});
    EXPECT_EQ(f.cpu.executed, 0u);
  }
}

TYPED_TEST(InterpRun, ReturnsWhenCodeReachesTheSentinel) {
  Rig<TypeParam> f;
  f.arm(kBase, {kArmNop, 0xE12FFF1E});  // BX lr
  EXPECT_EQ(f.run(10), RunResult{interp::Returned{}});
  // Only the NOP and the BX lr count. Arriving at the sentinel adds nothing.
  EXPECT_EQ(f.cpu.executed, 2u);
}

// The first instruction runs even when its own address is hooked. B . then branches back to
// itself, and the hook stops the run there with executed 1 and pc back at the start. This holds
// for main RAM and for 0x01FF8010 alike.
TYPED_TEST(InterpRun, HookedStartExecutesThenStopsOnReturnToIt) {
  for (std::uint32_t at : {kBase, 0x01FF8010u}) {
    Rig<TypeParam> f;
    f.arm(at, {kArmLoopSelf});
    f.set_hook(at);
    EXPECT_EQ(f.run(10), RunResult{interp::NativeHook{at}});
    EXPECT_EQ(f.cpu.executed, 1u);
    EXPECT_EQ(f.cpu.r[15], at);
  }
}

TYPED_TEST(InterpRun, HookMarksAreHalfwordExact) {
  // Main RAM and the ITCM keep bitmaps; the DTCM's marks go to the set, by halfword too.
  for (std::uint32_t at : {kBase, 0x01FF8100u, 0x027E0100u}) {
    Rig<TypeParam> f;
    f.thumb(at, {0x46C0, 0x46C0, 0x46C0});  // MOV r8, r8
    f.set_hook(at + 5);                      // marks at + 4
    // The MOVs at at and at + 2 execute. The one at at + 4 is hooked, so the run stops before it
    // with executed 2.
    EXPECT_EQ(f.run(10), RunResult{interp::NativeHook{at + 4}}) << std::hex << at;
    EXPECT_EQ(f.cpu.executed, 2u);
  }
}

// Byte 0 of IE is at 0x04000210 and byte 2 at 0x04000212. IE bit 21 is bit 5 of byte 2, so 0x20
// sets only that bit and 0xDF clears only that bit. IME is at 0x04000208.
TYPED_TEST(InterpRun, InterruptStopsBeforeTheSecondInstruction) {
  struct Case {
    const char* name;
    std::uint32_t control;
    std::uint8_t ime;
    std::uint32_t request;
    bool gx;
    std::uint8_t ie_byte0;
    std::uint8_t ie_byte2;
    bool stops;
  };
  // 0x9F is 0x1F with bit 7 set. A request of 2 asks for bit 1, but IE byte 0 of 1 enables only
  // bit 0.
  const Case cases[] = {
      {"enabled request", 0x1F, 1, 1, false, 1, 0, true},
      {"request while I set", 0x9F, 1, 1, false, 1, 0, false},
      {"request with IME clear", 0x1F, 0, 1, false, 1, 0, false},
      {"request IE does not enable", 0x1F, 1, 2, false, 1, 0, false},
      {"geometry FIFO with IE bit 21", 0x1F, 1, 0, true, 0, 0x20, true},
      {"geometry FIFO with IE bit 21, IME clear", 0x1F, 0, 0, true, 0, 0x20, false},
      {"geometry FIFO without IE bit 21", 0x1F, 1, 0, true, 0xFF, 0xDF, false},
      {"nothing pending", 0x1F, 1, 0, false, 0xFF, 0x20, false},
  };
  for (const Case& c : cases) {
    Rig<TypeParam> f;
    f.arm(kBase, {kArmNop, kArmNop, kArmNop});
    f.cpu.control = c.control;
    f.irq(c.request);
    f.gx_condition(c.gx);
    f.write8(0x04000208, c.ime);
    f.write8(0x04000210, c.ie_byte0);
    f.write8(0x04000212, c.ie_byte2);
    const RunResult r = f.run(3);
    // A stopping case stops after exactly one NOP, with pc at kBase + 4. Otherwise all three NOPs
    // run and the budget of 3 ends the run at kBase + 12.
    if (c.stops) {
      EXPECT_EQ(r, RunResult{interp::Irq{}}) << c.name;
      EXPECT_EQ(f.cpu.executed, 1u) << c.name;
      EXPECT_EQ(f.cpu.r[15], kBase + 4) << c.name;
    } else {
      EXPECT_EQ(r, support::out_of_budget(kBase + 12)) << c.name;
    }
  }
}

// Each call's budget counts only that call. run(2) moves pc from kBase to kBase + 8 and run(1) to
// kBase + 12. executed is never reset here, so it accumulates to 3.
TYPED_TEST(InterpRun, BudgetCountsAcrossRuns) {
  Rig<TypeParam> f;
  f.arm(kBase, {kArmNop, kArmNop, kArmNop, kArmNop});
  EXPECT_EQ(f.run(0), support::out_of_budget(kBase));
  EXPECT_EQ(f.cpu.executed, 0u);
  EXPECT_EQ(f.run(2), support::out_of_budget(kBase + 8));
  EXPECT_EQ(f.run(1), support::out_of_budget(kBase + 12));
  EXPECT_EQ(f.cpu.executed, 3u);
  // A failed condition still counts as executed.
  f.arm(kBase, {0x01A00000, kArmNop});  // MOVEQ r0, r0 with Z clear
  // executed is cleared because it still holds the 3 from the runs above.
  f.cpu.executed = 0;
  f.run(1);
  EXPECT_EQ(f.cpu.executed, 1u);
}

TYPED_TEST(InterpRun, SwiStopsAfterTheInstruction) {
  {
    Rig<TypeParam> f;  // ARM SWI with a failing condition does not stop
    // 0x0F000012 has condition EQ and Z is clear, so it does not stop. The ARM SWI number comes
    // from bits 16-23 only: 0xEF000034 gives 0 and 0xEF0B0000 gives 0x0B. pc is left past the SWI.
    f.arm(kBase, {0x0F000012, 0xEF000034, kArmNop});
    EXPECT_EQ(f.run(10), RunResult{interp::Swi{0x00}});  // SWI 0x34: bits 16-23 are 0
    EXPECT_EQ(f.cpu.r[15], kBase + 8);
    EXPECT_EQ(f.cpu.executed, 2u);
  }
  {
    Rig<TypeParam> f;
    f.arm(kBase, {0xEF0B0000});
    EXPECT_EQ(f.run(10), RunResult{interp::Swi{0x0B}});
  }
  {
    Rig<TypeParam> f;  // Thumb SWI always stops
    f.thumb(kBase, {0xDF06, 0x46C0});
    // The Thumb number is the low byte of 0xDF06, so the result is 6.
    EXPECT_EQ(f.run(10), RunResult{interp::Swi{6}});
    EXPECT_EQ(f.cpu.r[15], kBase + 2);
  }
}

TYPED_TEST(InterpRun, ErrorsCarryTheirAddresses) {
  {
    Rig<TypeParam> f;  // STRB r0, [r1] to 0x1000
    f.arm(kBase, {0xE5C10000});
    f.cpu.r[1] = 0x1000;
    const RunResult r = f.run(5);
    // A refused access reports the pc of the following instruction: kBase + 4 for ARM, kBase + 2
    // for Thumb. An unhandled instruction reports its own address. The texts print lowercase hex
    // without leading zeros.
    EXPECT_EQ(r, refused(0x1000, kBase + 4));
    EXPECT_EQ(interp::format_error(std::get<interp::InterpError>(r)),
              "memory access at 0x1000 outside the memory map (pc 0x2000104)");
  }
  {
    Rig<TypeParam> f;  // Thumb STR r0, [r1] refused
    f.thumb(kBase, {0x6008});
    f.cpu.r[1] = 0x00800000;
    EXPECT_EQ(f.run(5), refused(0x00800000, kBase + 2));
  }
  {
    Rig<TypeParam> f;
    f.thumb(kBase + 2, {0xBE00});
    const RunResult r = f.run(5);
    EXPECT_EQ(r, unhandled(true, 0xBE00, kBase + 2));
    EXPECT_EQ(interp::format_error(std::get<interp::InterpError>(r)), "unhandled Thumb instruction 0xbe00 at 0x2000102");
  }
  {
    Rig<TypeParam> f;
    f.arm(kBase, {0xEC000000});
    const RunResult r = f.run(5);
    EXPECT_EQ(interp::format_error(std::get<interp::InterpError>(r)), "unhandled ARM instruction 0xec000000 at 0x2000100");
  }
  EXPECT_EQ(interp::format_error(interp::BudgetExhausted{0x2000000}), "instruction budget exhausted (pc 0x2000000)");
}

// This is a plain TEST because condition_passed takes the flags directly and no memory is
// involved. The arguments run n, z, c, v, then cond. Condition 15 passes like AL.
TEST(InterpRunConditions, ConditionsOnTheirFlags) {
  struct Case {
    const char* name;
    unsigned cond;
    bool n, z, c, v;
    bool passes;
  };
  const Case cases[] = {
      {"EQ on Z", 0, false, true, false, false, true},     {"NE on Z", 1, false, true, false, false, false},
      {"CS on C", 2, false, false, true, false, true},     {"CC on C", 3, false, false, true, false, false},
      {"MI on N", 4, true, false, false, false, true},     {"PL on N", 5, true, false, false, false, false},
      {"VS on V", 6, false, false, false, true, true},     {"VC on V", 7, false, false, false, true, false},
      {"HI needs Z clear", 8, false, true, true, false, false}, {"HI", 8, false, false, true, false, true},
      {"LS on Z with C", 9, false, true, true, false, true}, {"LS on C clear", 9, false, false, false, false, true},
      {"LS fails", 9, false, false, true, false, false},   {"GE with N = V set", 10, true, false, false, true, true},
      {"GE fails", 10, true, false, false, false, false},  {"LT with N != V", 11, false, false, false, true, true},
      {"GT fails on Z", 12, false, true, false, false, false}, {"GT", 12, true, false, false, true, true},
      {"LE on Z", 13, false, true, false, false, true},    {"LE on N != V", 13, true, false, false, false, true},
      {"LE fails", 13, false, false, false, false, false}, {"AL", 14, false, false, false, false, true},
      {"15", 15, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interp::condition_passed(c.n, c.z, c.c, c.v, c.cond), c.passes) << c.name;
  }
}

// Each record is {call site, target}. For ARM BL at kBase with offset 1, the target is kBase + 8 +
// 4 = kBase + 12. A plain BX adds no record.
TYPED_TEST(InterpRun, RecentCallsFromEachKindOfCall) {
  struct Case {
    const char* name;
    bool thumb;
    std::vector<std::uint32_t> code;  // words (ARM) or halfwords (Thumb)
    std::uint32_t r14;
    std::uint64_t steps;
    std::vector<interp::CallRecord> calls;
  };
  const std::vector<Case> cases = {
      {"ARM BL", false, {0xEB000001}, 0, 1, {{kBase, kBase + 12}}},
      {"ARM BLX register", false, {0xE12FFF31}, 0, 1, {{kBase, 0x02000200}}},
      {"BX leaving lr alone", false, {0xE12FFF11}, kBase + 4, 1, {}},
      {"Thumb BL with upper offset", true, {0xF001, 0xF800}, 0, 2, {{kBase + 2, kBase + 0x1004}}},
      {"Thumb BL with upper offset 0", true, {0xF000, 0xF800}, 0, 2, {{kBase, kBase + 2}, {kBase + 2, kBase + 4}}},
      {"Thumb BLX register", true, {0x4788}, 0, 1, {{kBase, 0x02000200}}},
  };
  for (const Case& c : cases) {
    Rig<TypeParam> f;
    for (std::size_t i = 0; i < c.code.size(); ++i) {
      if (c.thumb) f.put16(kBase + 2 * std::uint32_t(i), std::uint16_t(c.code[i]));
      else f.put32(kBase + 4 * std::uint32_t(i), c.code[i]);
    }
    f.cpu.r[15] = kBase;
    f.cpu.t = c.thumb;
    // In the Thumb cases bit 0 is set so BLX r1 stays in Thumb state. The recorded target is still
    // 0x02000200.
    f.cpu.r[1] = 0x02000200 | (c.thumb ? 1 : 0);
    f.cpu.r[14] = c.r14;
    // Recording happens only into an emplaced ring. in_order lists its records from oldest to
    // newest.
    f.cpu.calls.emplace();
    f.run(c.steps);
    EXPECT_EQ(f.cpu.calls->in_order(), c.calls) << c.name;
  }
}

TYPED_TEST(InterpRun, RecentCallRingKeepsTheLast64) {
  Rig<TypeParam> f;
  // Two BLs calling each other, so that every step is a call with a new lr.
  f.arm(kBase, {0xEBFFFFFF, 0xEBFFFFFD});
  f.cpu.calls.emplace();
  f.run(100);
  // The ring holds kCallRingSize records; the older calls are dropped. Index 0 is the oldest
  // record kept and index 63 the newest.
  ASSERT_EQ(f.cpu.calls->size(), interp::kCallRingSize);
  // 100 calls made; the oldest kept is call 36, made from kBase.
  EXPECT_EQ((*f.cpu.calls)[0], (interp::CallRecord{kBase, kBase + 4}));
  EXPECT_EQ((*f.cpu.calls)[63], (interp::CallRecord{kBase + 4, kBase}));
}

TYPED_TEST(InterpRun, InstructionCountsByRegion) {
  struct Case {
    std::uint32_t at;
    std::int64_t index;  // -1: not counted
  };
  // Each index is (address - region base) >> 1. 0x023FFFFC becomes 0x3FFFFC >> 1 = 0x1FFFFE. The
  // 0x01FF8000 region starts at index 0x200000, so 0x01FFFFFC becomes 0x200000 + 0x3FFE.
  // 0x027E0000 is not counted at all.
  for (const Case& c : {Case{0x01FF8000, 0x200000}, Case{0x01FFFFFC, 0x203FFE}, Case{0x02000000, 0},
                        Case{0x023FFFFC, 0x1FFFFE}, Case{0x027E0000, -1}}) {
    Rig<TypeParam> f;
    f.arm(c.at, {kArmNop});
    f.cpu.counts.emplace(interp::kCountEntries);
    if (c.index >= 0) (*f.cpu.counts)[std::size_t(c.index)] = 5;
    f.run(1);
    EXPECT_EQ(f.cpu.executed, 1u);
    std::uint64_t total = 0;
    for (std::uint32_t v : *f.cpu.counts) total += v;
    if (c.index >= 0) {
      EXPECT_EQ((*f.cpu.counts)[std::size_t(c.index)], 6u) << std::hex << c.at;
      // A total of 6 shows the instruction added one to its own entry, taking it from 5 to 6, and
      // touched no other entry.
      EXPECT_EQ(total, 6u);
    } else {
      EXPECT_EQ(total, 0u);
    }
  }
  Rig<TypeParam> f;
  f.arm(kBase, {kArmNop});
  f.cpu.counts.emplace(interp::kCountEntries);
  (*f.cpu.counts)[(kBase - 0x02000000) >> 1] = 0xFFFFFFFF;
  f.run(1);
  EXPECT_EQ((*f.cpu.counts)[(kBase - 0x02000000) >> 1], 0xFFFFFFFFu);
}

TYPED_TEST(InterpRun, PcLogBetweenTriggerAddresses) {
  Rig<TypeParam> f;
  // 0: MOV r0, #1; 4: ADD r0, r0, #1 (start); 8: ADD (logged); 12: B to 4 ... the end at 16 after a loop.
  f.arm(kBase, {0xE3A00001, 0xE2800001, 0xE3500003, 0x1AFFFFFC, 0xE1A00000, 0xE1A00000});
  f.cpu.trigger = {true, kBase + 4, kBase + 16};
  f.run(100);
  ASSERT_TRUE(f.cpu.pc_log.has_value());
  EXPECT_TRUE(f.cpu.pc_log_finished);
  // Each entry holds the instruction's address at [0], then r0-r15 as they stand after it at
  // [1]-[16]. The instruction at the end address is not logged, so the last entry is kBase + 12.
  const auto& log = *f.cpu.pc_log;
  // Two passes through 4, 8, 12 (the second arrival at the start does not restart the log), then the end.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0][0], kBase + 4);
  EXPECT_EQ(log[0][1], 2u);             // r0 after the instruction
  EXPECT_EQ(log[0][16], kBase + 8);     // r15 after it
  EXPECT_EQ(log[3][0], kBase + 4);
  EXPECT_EQ(log[5][0], kBase + 12);
  // Once finished, arriving at the start again logs nothing.
  f.arm(kBase + 4, {0xE2800001});
  f.run(1);
  EXPECT_EQ(f.cpu.pc_log->size(), 6u);
}

TYPED_TEST(InterpRun, ThumbBlSurvivesAStopBetweenItsHalves) {
  Rig<TypeParam> f;
  // The first half leaves lr at kBase + 4 + (0 << 12). The interrupt stops the run after that one
  // instruction, and the partial address waits in lr. Resuming, the second half branches to lr + 2
  // * 2 = kBase + 8 and sets lr to the Thumb return address (kBase + 4) | 1.
  f.thumb(kBase, {0xF000, 0xF802});
  f.write8(0x04000208, 1);
  f.write8(0x04000210, 1);
  f.irq(1);
  EXPECT_EQ(f.run(10), RunResult{interp::Irq{}});
  EXPECT_EQ(f.cpu.r[14], kBase + 4);
  EXPECT_EQ(f.cpu.r[15], kBase + 2);
  f.run(1);
  EXPECT_EQ(f.cpu.r[15], kBase + 8);
  EXPECT_EQ(f.cpu.r[14], (kBase + 4) | 1);
}

}  // namespace
