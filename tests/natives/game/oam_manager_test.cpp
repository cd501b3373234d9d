// The OAM manager natives through the call entry on a kit machine. The hardware loads the transfer
// calls are played by small guest stubs that add the engine's OAM base to the offset and go on to the
// halfword copy, so a transfer can be judged by the OAM bytes it leaves.
#include "natives/game/oam_manager.h"

#include <random>

#include <gtest/gtest.h>

#include "support/native_machine.h"

namespace {

constexpr std::uint32_t kEntryOam = 0x020112CC;
constexpr std::uint32_t kEntryAffine = 0x02011398;
constexpr std::uint32_t kReset = 0x02011650;
constexpr std::uint32_t kApply = 0x02011454;
constexpr std::uint32_t kLoadMain = 0x0201107C;
constexpr std::uint32_t kLoadSub = 0x02011068;
constexpr std::uint32_t kOamCopy16 = 0x0201E88C;
constexpr std::uint32_t kFlushRange = 0x020211E8;
constexpr std::uint32_t kInvalidateRange = 0x020211B0;
constexpr std::uint32_t kDmaFill = 0x0201DFD0;
constexpr std::uint32_t kCpuFill = 0x0201E8A8;

// kManager through kShadow are guest main-RAM addresses for the manager record, the copy table,
// the DMA channel word, the matrix, the source entries and the shadow blocks, each far enough
// apart that no test's writes reach the next.
constexpr std::uint32_t kManager = 0x02200000;
constexpr std::uint32_t kCopyTable = 0x02200100;
constexpr std::uint32_t kChannel = 0x02200200;
constexpr std::uint32_t kMatrix = 0x02200300;
constexpr std::uint32_t kSource = 0x02201000;
constexpr std::uint32_t kShadow = 0x02210000;
constexpr std::uint32_t kMainOam = 0x07000000;
constexpr std::uint32_t kSubOam = 0x07000400;
// Only the low halfword shows up in the results: the affine test expects 0xFFFE, the low 16 bits
// of this word, whenever no set is free.
constexpr std::uint32_t kNoIndex = 0x1234FFFE;
constexpr std::uint32_t kStubs = 0x020A0000;
// Each stub receives the source in r0, the OAM offset in r1 and the byte count in r2, adds the
// engine's OAM base to r1 and jumps to the halfword copy, so only the OAM bytes show what was
// loaded.
constexpr std::uint32_t kMainLoadStub = kStubs;       // (src, offset, size) to main OAM
constexpr std::uint32_t kOtherCopy = kStubs + 0x20;  // another copy routine, also to main OAM

// Mirrors the guest record that put_manager lays out: a type word at 0, six halfwords from +4
// (first, last, next, first_a, last_a, next_a) and a mode word at +0x14.
struct Manager {
  std::uint32_t type = 0;
  std::uint16_t first = 0, last = 0, next = 0;
  std::uint16_t first_a = 1, last_a = 0, next_a = 1;  // no affine sets
  std::uint32_t mode = 0;
};

// Each type's shadow block is 0x540 bytes, with its 128 eight-byte entries at +0x100; block(3) is
// the end of type 2's block.
std::uint32_t block(std::uint32_t type) { return kShadow + 0x540 * type; }

class OamManager : public support::NativeMachine {
 protected:
  void SetUp() override {
    // The literals are planted before NativeMachine::SetUp, while the copy table below is written
    // through the bus after it.
    for (const std::uint32_t literal : {0x02011394u, 0x02011450u, 0x02011788u, 0x02011648u}) kit.plant(literal, kShadow);
    kit.plant(0x0201144C, kNoIndex);
    kit.plant(0x0201164C, kCopyTable);
    kit.plant(0x0201178C, kChannel);
    // add r1, r1, #0x07000000 (then #0x400 for the sub engine); ldr pc, [pc, #-4]; .word copy16
    const auto load_stub = [&](std::uint32_t at, bool sub) {
      // The ldr pc, [pc, #-4] loads the word placed right after it, so control passes to the
      // halfword copy with r0 and r2 still as the caller left them.
      std::vector<std::uint32_t> code{0xE2811407};
      if (sub) code.push_back(0xE2811B01);
      code.insert(code.end(), {0xE51FF004, kOamCopy16});
      for (std::uint32_t i = 0; i < code.size(); ++i) kit.plant(at + 4 * i, code[i]);
    };
    load_stub(kMainLoadStub, false);
    load_stub(kOtherCopy, false);
    load_stub(0x0201B63C, false);  // the main engine's block load
    load_stub(0x0201B6A0, true);   // the sub engine's
    // With guest routines present, both fill routines become a jump to RecordArgs, so a block-mode
    // reset leaves its fill's arguments to inspect instead of filling.
    if (support::guest_routines_available())
      for (const std::uint32_t fill : {kDmaFill, kCpuFill}) {
        kit.plant(fill, 0xE51FF004);
        kit.plant(fill + 4, kit.routine(support::Routine::RecordArgs));
      }
    NativeMachine::SetUp();
    // The table is indexed by the manager's type: 0 for the main engine's load, 1 for the sub
    // engine's and 2 for another copy that also targets main OAM.
    ram::write32(bus(), kCopyTable, kLoadMain);
    ram::write32(bus(), kCopyTable + 4, kLoadSub);
    ram::write32(bus(), kCopyTable + 8, kOtherCopy);
  }

  void put_manager(const Manager& m) {
    ram::write32(bus(), kManager, m.type);
    const std::uint16_t halves[] = {m.first, m.last, m.next, m.first_a, m.last_a, m.next_a};
    for (std::uint32_t i = 0; i < 6; ++i) ram::write16(bus(), kManager + 4 + 2 * i, halves[i]);
    ram::write32(bus(), kManager + 0x14, m.mode);
  }
  // Reads a halfword of the record: field(8) is next and field(0x0E) is next_a.
  std::uint32_t field(std::uint32_t offset) { return ram::read16(bus(), kManager + offset); }

  // Random shadow blocks for types 0 to 2 and a known pattern in both engines' OAM.
  void fill_shadow_and_oam() {
    std::mt19937 random(146);
    // This writes the whole of types 0 to 2, including the 0x100 bytes before each block's
    // entries.
    for (std::uint32_t a = kShadow; a < block(3); a += 2) ram::write16(bus(), a, random() & 0xFFFF);
    // The 0x800 bytes cover main OAM and the sub OAM right above it; each halfword holds 0xA000 |
    // its offset, so any byte moved by a transfer stands out.
    for (std::uint32_t a = 0; a < 0x800; a += 2) ram::write16(bus(), kMainOam + a, 0xA000 | a);
  }
  // The OAM bytes expected of an entry-by-entry transfer: attributes 0 to 2 of the owned entries and
  // the parameters of the owned affine sets, the rest as before.
  std::string expected_oam(const Manager& m, std::uint32_t oam) {
    std::string out = bytes(oam, 0x400);
    const std::string shadow = bytes(block(m.type) + 0x100, 0x400);
    if (m.mode != 0) {
      // In block mode whole 8-byte entries first..last are copied, attribute 3 included.
      if (m.first <= m.last) out.replace(8 * m.first, 8 * (m.last - m.first + 1), shadow, 8 * m.first, 8 * (m.last - m.first + 1));
      return out;
    }
    // An entry takes only its first 6 bytes, attributes 0 to 2. Set p's four parameters sit in
    // attribute 3 of entries 4p to 4p+3, so parameter 2 of set 1 is at 32 + 16 + 6 = 54.
    for (std::uint32_t e = m.first; e <= m.last && m.first <= m.last; ++e) out.replace(8 * e, 6, shadow, 8 * e, 6);
    for (std::uint32_t p = m.first_a; p <= m.last_a && m.first_a <= m.last_a; ++p)
      for (std::uint32_t i = 0; i < 4; ++i) out.replace(32 * p + 8 * i + 6, 2, shadow, 32 * p + 8 * i + 6, 2);
    return out;
  }
  // Returns the halfword copy's cost for this size on its own, so the tests can take it out of a
  // native's total.
  std::uint64_t copy16_units(std::uint32_t size) {
    call(kOamCopy16, {kSource, 0x02300000, size});
    return charged;
  }
};

TEST_F(OamManager, EntriesAreAddedOnlyWhenTheyFit) {
  struct Case {
    std::uint16_t first, last, next;
    std::uint32_t count;
    std::uint32_t result;
    std::uint64_t units;
  };
  // Room is last + 1 - next. Success costs 33 plus 15 per entry, so three entries cost 33 + 45 =
  // 78, and a refusal costs 23.
  const Case cases[] = {
      {0, 127, 128, 1, 0, 23},       // full
      {0, 127, 128, 0, 1, 33},       // nothing to add always fits
      {0, 127, 125, 3, 1, 33 + 45},  // exactly the room left
      {0, 127, 126, 3, 0, 23},
      {10, 5, 6, 1, 0, 23},                // first above last: no room
      {0, 127, 129, 1, 0, 23},             // next past the end
      {0, 0xFFFF, 0, 1, 0, 23},            // 65,536 free wraps to none
      {0, 127, 0, 0x10002, 1, 33 + 30},    // the count is 16 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " next " << c.next << " count " << c.count);
    // These are three 8-byte source entries whose halfwords are 0x100 + offset, so each copied
    // attribute shows where it came from.
    for (std::uint32_t i = 0; i < 24; i += 2) ram::write16(bus(), kSource + i, 0x100 + i);
    // The 0xEE fill makes every byte the native leaves alone read as 0xEEEE.
    fill(block(0) + 0x100 + 8 * c.next, 24, 0xEE);
    put_manager({.first = c.first, .last = c.last, .next = c.next});
    EXPECT_EQ(call(kEntryOam, {kManager, kSource, c.count}), c.result);
    EXPECT_EQ(charged, c.units);
    // On success the count's low 16 bits are added, so 0x10002 adds 2.
    const std::uint32_t added = c.result ? c.count & 0xFFFF : 0;
    EXPECT_EQ(field(8), (c.next + added) & 0xFFFF);
    for (std::uint32_t k = 0; k < 3; ++k) {
      const std::uint32_t d = block(0) + 0x100 + 8 * (c.next + k);
      for (std::uint32_t i = 0; i < 6; i += 2)
        EXPECT_EQ(ram::read16(bus(), d + i), k < added ? 0x100 + 8 * k + i : 0xEEEEu) << k << " " << i;
      EXPECT_EQ(ram::read16(bus(), d + 6), 0xEEEEu);  // attribute 3 holds affine parameters
    }
  }
}

TEST_F(OamManager, AffineSetsTakeTheNextIndexOrTheNoIndexValue) {
  struct Case {
    std::uint16_t first_a, last_a, next_a;
    std::uint32_t result;
    std::uint64_t units;
  };
  // The result is the set index taken, or 0xFFFE when refused. A taken set costs 45; a refusal
  // costs 19, or 22 for the empty range first_a = last_a + 1.
  const Case cases[] = {
      {0, 31, 0, 0, 45},          {0, 31, 31, 31, 45},    {0, 31, 32, 0xFFFE, 19},  // full
      {1, 0, 1, 0xFFFE, 22},                                                      // empty, first = last + 1
      {5, 3, 4, 0xFFFE, 19},      {0, 31, 40, 0xFFFE, 19},
      {0, 0xFFFF, 0xFFFF, 0xFFFF, 45},  // last + 1 is 0x10000: the top set is still free
      {0, 0xFFFF, 0, 0xFFFE, 19},  // next = (last + 1) mod 65536 counts as full
  };
  // Each parameter is the word shifted right by 4, low 16 bits kept: 0x1000 gives 0x0100,
  // 0xFFFFF000 gives 0xFF00, 0x12345678 gives 0x4567 and 0x180 gives 0x0018.
  ram::write32(bus(), kMatrix, 0x00001000);       // 1.0
  ram::write32(bus(), kMatrix + 4, 0xFFFFF000);   // -1.0
  ram::write32(bus(), kMatrix + 8, 0x12345678);   // the low 16 bits of the word >> 4
  ram::write32(bus(), kMatrix + 12, 0x00000180);  // 0.09375
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first_a << ".." << c.last_a << " next " << c.next_a);
    // Parameter i of set next_a lands at block + 0x106 + 32 * next_a + 8i; the fill starts 6 bytes
    // earlier to cover the set's four 8-byte entries.
    const std::uint32_t set = block(0) + 0x106 + 32 * std::uint32_t{c.next_a};
    fill(set - 6, 32, 0xEE);
    put_manager({.first_a = c.first_a, .last_a = c.last_a, .next_a = c.next_a});
    EXPECT_EQ(call(kEntryAffine, {kManager, kMatrix}), c.result);
    EXPECT_EQ(charged, c.units);
    // A taken set is recognised by its 45-unit charge, the one cost the table gives only to sets
    // that fit.
    const bool taken = c.units == 45;
    EXPECT_EQ(field(0x0E), taken ? (c.next_a + 1) & 0xFFFF : c.next_a);
    const std::uint32_t expected[] = {0x0100, 0xFF00, 0x4567, 0x0018};
    for (std::uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(ram::read16(bus(), set + 8 * i), taken ? expected[i] : 0xEEEEu) << i;
      // For i = 3 the following halfword lies past the 32 filled bytes, so only the first three
      // are checked.
      if (i < 3) {
        EXPECT_EQ(ram::read16(bus(), set + 8 * i + 2), 0xEEEEu);  // the next entry's attribute 0
      }
    }
  }
}

TEST_F(OamManager, ResetHidesTheOwnedEntries) {
  struct Case {
    std::uint16_t first, last;
    std::uint64_t units;
  };
  // One entry costs 33 and ten cost 87, against 26 when nothing is hidden. The span 0..0xFFFF is
  // charged 26 and hides nothing.
  for (const Case c : {Case{10, 19, 87}, Case{0, 0, 33}, Case{20, 10, 26}, Case{0, 0xFFFF, 26}}) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
    fill(block(1) + 0x100, 0x440, 0xEE);
    put_manager({.type = 1, .first = c.first, .last = c.last, .next = 77, .first_a = 3, .last_a = 9, .next_a = 8});
    EXPECT_EQ(call(kReset, {kManager}), 0u);
    EXPECT_EQ(charged, c.units);
    for (std::uint32_t e = 0; e < 128; ++e) {
      const bool owned = c.first <= c.last && e >= c.first && e <= c.last && c.units > 26;
      const std::uint32_t d = block(1) + 0x100 + 8 * e;
      // A hidden entry gets 0x00C0 in attribute 0; attribute 1 keeps its fill.
      EXPECT_EQ(ram::read16(bus(), d), owned ? 0x00C0u : 0xEEEEu) << e;
      EXPECT_EQ(ram::read16(bus(), d + 2), 0xEEEEu) << e;
    }
    // After a reset, next is back at first and next_a at first_a.
    EXPECT_EQ(field(8), c.first);
    EXPECT_EQ(field(0x0E), 3u);
  }
}

TEST_F(OamManager, ResetInBlockModeFillsTheSpanByDmaOrCpu) {
  GUEST_KIT_REQUIRE_ROUTINES();
  struct Case {
    std::uint16_t first, last, next;
    std::uint32_t channel;
    std::uint32_t size;
    std::uint64_t own_units;
  };
  // A channel of 3 or less takes the DMA fill and a higher one takes the CPU fill. The size is 8
  // bytes per entry from first to last, so 4..7 gives 32, and 0 when first is above last or next
  // is past last + 1.
  for (const Case c : {Case{4, 7, 4, 3, 32, 52}, Case{4, 7, 6, 4, 32, 52}, Case{0, 127, 0, 0, 0x400, 52},
                       Case{7, 4, 4, 1, 0, 47}, Case{4, 7, 9, 1, 0, 44}}) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " next " << c.next << " channel " << c.channel);
    ram::write32(bus(), kChannel, c.channel);
    // Clearing the record makes the call count below cover this reset alone.
    ram::write32(bus(), support::kRecordBase, 0);
    put_manager({.type = 2, .first = c.first, .last = c.last, .next = c.next, .first_a = 5, .mode = 1});
    const std::uint32_t dst = block(2) + 0x100 + 8 * c.first;
    call(kReset, {kManager});
    const std::uint64_t total = charged;
    const support::RecordedCall fill_call = support::recorded_call(bus());
    EXPECT_EQ(fill_call.calls, 1u);
    if (c.channel <= 3) {
      EXPECT_EQ(fill_call.registers, (std::array<std::uint32_t, 4>{c.channel, dst, 0xC0, c.size}));
      EXPECT_EQ(fill_call.stack[0], 1u);
    } else {
      EXPECT_EQ(fill_call.registers[0], 0xC0u);
      EXPECT_EQ(fill_call.registers[1], dst);
      EXPECT_EQ(fill_call.registers[2], c.size);
    }
    EXPECT_EQ(field(8), c.first);
    EXPECT_EQ(field(0x0E), 5u);
    // The rest of the time is the cache maintenance's and the fill routine's own.
    call(kInvalidateRange, {dst, c.size});
    const std::uint64_t invalidate = charged;
    if (c.channel <= 3)
      call(kDmaFill, {c.channel, dst, 0xC0, c.size, 1});
    else
      call(kCpuFill, {0xC0, dst, c.size});
    EXPECT_EQ(total, c.own_units + invalidate + charged);
  }
}

TEST_F(OamManager, ApplyEntryByEntryLeavesTheExpectedOamBytes) {
  GUEST_KIT_REQUIRE_ROUTINES();
  struct Case {
    Manager m;
    std::uint32_t oam;
  };
  const Case cases[] = {
      {{.type = 0, .first = 0, .last = 127, .first_a = 0, .last_a = 31, .next_a = 32}, kMainOam},
      {{.type = 1, .first = 0, .last = 127, .first_a = 0, .last_a = 31, .next_a = 0}, kSubOam},
      {{.type = 2, .first = 0, .last = 127, .first_a = 0, .last_a = 31, .next_a = 3}, kMainOam},  // other routine
      {{.type = 0, .first = 0, .last = 1}, kMainOam},  // two copies of 6 bytes, to +0 and +8
      {{.type = 1, .first = 40, .last = 63, .first_a = 12, .last_a = 15, .next_a = 16}, kSubOam},
      {{.type = 0, .first = 9, .last = 3, .first_a = 6, .last_a = 2}, kMainOam},  // first above last: nothing
      {{.type = 0, .first = 3, .last = 3, .first_a = 0, .last_a = 3, .next_a = 5}, kMainOam},  // next_a past last + 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.m.type << ", " << c.m.first << ".." << c.m.last << ", sets "
                                    << c.m.first_a << ".." << c.m.last_a);
    fill_shadow_and_oam();
    put_manager(c.m);
    Manager judged = c.m;
    // When next_a runs past last_a + 1, no affine parameters reach OAM, so the range is judged as
    // empty.
    if (c.m.last_a + 1 < c.m.next_a) judged.last_a = 0, judged.first_a = 1;  // no sets are sent then
    const std::string expected = expected_oam(judged, c.oam);
    // Flipping 0x400 swaps the main and sub OAM addresses; the other engine's bytes must not
    // change.
    const std::string other = bytes(c.oam ^ 0x400, 0x400);
    EXPECT_EQ(call(kApply, {kManager}), 0u);
    EXPECT_EQ(bytes(c.oam, 0x400), expected);
    EXPECT_EQ(bytes(c.oam ^ 0x400, 0x400), other);
  }
}

TEST_F(OamManager, ApplyEntryByEntryTime) {
  struct Case {
    Manager m;
    std::uint64_t own;  // besides the halfword copies
  };
  const std::uint64_t six = copy16_units(6);
  const std::uint64_t two = copy16_units(2);
  const Case cases[] = {
      {{.first = 0, .last = 127, .first_a = 0, .last_a = 31, .next_a = 32}, 32 + 16 * 128 + 25 * 32 + 23 + 4 * 32 * 3},
      {{.first = 0, .last = 1}, 32 + 16 * 2 + 3},  // last_a + 1 = first_a with next_a within: 3 more
      {{.first = 0, .last = 1, .first_a = 1, .last_a = 0, .next_a = 2}, 32 + 16 * 2},
      {{.first = 9, .last = 3}, 32 - 1 + 3},  // nothing sent
      {{.type = 1, .first = 0, .last = 0, .first_a = 2, .last_a = 2, .next_a = 3}, 32 + 17 + 25 + 23 + 4 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m.first << ".." << c.m.last);
    put_manager(c.m);
    call(kApply, {kManager});
    const std::uint64_t entries = c.m.first <= c.m.last ? c.m.last - c.m.first + 1 : 0;
    const std::uint64_t sets = c.m.first_a <= c.m.last_a ? c.m.last_a - c.m.first_a + 1 : 0;
    EXPECT_EQ(charged, c.own + entries * six + 4 * sets * two);
  }
}

TEST_F(OamManager, ApplyInBlockModeLoadsTheWholeSpan) {
  GUEST_KIT_REQUIRE_ROUTINES();
  // This is the flush of a full 0x400-byte entry span; a type-2 manager in block mode costs 31 on
  // top of it.
  const std::uint64_t flush_units = [&] {
    call(kFlushRange, {block(0) + 0x100, 0x400});
    return charged;
  }();
  struct Case {
    Manager m;
    std::uint32_t oam;  // 0: nothing loaded
  };
  const Case cases[] = {
      {{.type = 0, .first = 0, .last = 127, .mode = 1}, kMainOam},
      {{.type = 1, .first = 0, .last = 127, .mode = 1}, kSubOam},
      {{.type = 1, .first = 17, .last = 20, .mode = 1}, kSubOam},
      {{.type = 2, .first = 0, .last = 127, .mode = 1}, 0},  // no engine of its own: flushed only
      {{.type = 0, .first = 100, .last = 4, .mode = 1}, kMainOam},  // first above last: an empty span
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.m.type << ", " << c.m.first << ".." << c.m.last);
    fill_shadow_and_oam();
    put_manager(c.m);
    const std::string main = bytes(kMainOam, 0x400), sub = bytes(kSubOam, 0x400);
    // Every case here has mode 1, so expected_oam copies whole entries.
    const std::string expected = c.oam ? expected_oam(c.m, c.oam) : "";
    call(kApply, {kManager});
    EXPECT_EQ(bytes(kMainOam, 0x400), c.oam == kMainOam ? expected : main);
    EXPECT_EQ(bytes(kSubOam, 0x400), c.oam == kSubOam ? expected : sub);
    if (c.oam == 0) {
      EXPECT_EQ(charged, 31 + flush_units);
    }
  }
}

TEST_F(OamManager, CpuLoadsCopyIntoEachEngine) {
  for (std::uint32_t i = 0; i < 16; i += 2) ram::write16(bus(), kSource + i, 0x4100 + i);
  const std::uint64_t copy = copy16_units(6);
  struct Case {
    std::uint32_t routine, oam;
    std::uint64_t own;
  };
  // Each load copies 6 bytes from kSource to OAM offset 0x10. Apart from the copy, the main load
  // costs 3 and the sub load 4.
  for (const Case c : {Case{kLoadMain, kMainOam, 3}, Case{kLoadSub, kSubOam, 4}}) {
    fill_shadow_and_oam();
    std::string expected = bytes(c.oam, 0x400);
    expected.replace(0x10, 6, bytes(kSource, 6));
    EXPECT_EQ(call(c.routine, {kSource, 0x10, 6}), 0u);
    EXPECT_EQ(bytes(c.oam, 0x400), expected);
    EXPECT_EQ(charged, copy + c.own);
  }
}

}  // namespace
