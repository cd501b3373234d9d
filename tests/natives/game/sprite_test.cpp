// The sprite natives through the call entry on a kit machine: the clearing routines and setters, the
// priority lists against a model that groups the records, the frame's drawing with call-logging stubs
// for the game's routines, and the cell placing over a table of flips, sizes, matrices and offsets.
#include "natives/game/sprite.h"

#include <random>

#include <gtest/gtest.h>

#include "support/guest_script.h"
#include "support/native_machine.h"

namespace {

constexpr std::uint32_t kClearAnimation = 0x02089CE0;
constexpr std::uint32_t kClearContext = 0x0208A23C;
constexpr std::uint32_t kBuildLists = 0x020485D0;
constexpr std::uint32_t kDrawAll = 0x020490E0;
constexpr std::uint32_t kCopyCell = 0x0204948C;
constexpr std::uint32_t kSystemInit = 0x0208827C;
constexpr std::uint32_t kBgClear = 0x02084E78;
constexpr std::uint32_t kDrawShared = 0x0204933C;
constexpr std::uint32_t kDrawFirst = 0x02048C34;
constexpr std::uint32_t kBetweenSets = 0x02049064;
constexpr std::uint32_t kDrawSecond = 0x02048CEC;
constexpr std::uint32_t kDrawLast = 0x02049308;
const std::vector<std::uint32_t> kStubs{kSystemInit, kBgClear, kDrawShared, kDrawFirst, kBetweenSets, kDrawSecond, kDrawLast};

constexpr std::uint32_t kFieldsBase = 0x02200000;
constexpr std::uint32_t kAnimation = 0x02201000;
constexpr std::uint32_t kAnimationState = 0x02203000;
constexpr std::uint32_t kContext = 0x02204000;
constexpr std::uint32_t kContextState = 0x02206000;
constexpr std::uint32_t kHeadsA = 0x02207000;
constexpr std::uint32_t kHeadsB = 0x02207100;
constexpr std::uint32_t kDoneA = 0x02207200;
constexpr std::uint32_t kDoneB = 0x02207204;
constexpr std::uint32_t kRecordsPointer = 0x02207208;
constexpr std::uint32_t kRecords = 0x02210000;

// The DS sprite sizes by shape (square, wide, tall) and size.
constexpr std::uint32_t kSizes = 0x02220000;
constexpr std::uint16_t kWidths[12] = {8, 16, 32, 64, 16, 32, 32, 64, 8, 8, 16, 32};
constexpr std::uint16_t kHeights[12] = {8, 16, 32, 64, 8, 8, 16, 32, 16, 32, 32, 64};
constexpr std::uint32_t kKeepMask = 0xC1FFFFFF;
constexpr std::uint32_t kPositionMask = 0xFE00FF00;

class Sprite : public support::NativeMachine {
 protected:
  void SetUp() override {
    guest_script::plant(kit, kStubs);
    kit.plant(0x020886C0, kFieldsBase);
    kit.plant(0x020886D0, kFieldsBase + 0x100);
    kit.plant(0x020886F4, kFieldsBase + 0x200);
    kit.plant(0x02089D3C, kAnimation);
    kit.plant(0x02089D40, kAnimationState);
    kit.plant(0x0208A280, kContext);
    kit.plant(0x0208A284, kContextState);
    for (const std::uint32_t literal : {0x02048668u, 0x020491C0u}) kit.plant(literal, kHeadsA);
    for (const std::uint32_t literal : {0x0204866Cu, 0x020491C8u}) kit.plant(literal, kHeadsB);
    kit.plant(0x020491C4, kDoneA);
    kit.plant(0x020491CC, kDoneB);
    for (const std::uint32_t literal : {0x02048670u, 0x020491D0u}) kit.plant(literal, kRecordsPointer);
    kit.plant(0x0204997C, 0xC000C000);  // shape and size
    kit.plant(0x02049980, kSizes);
    kit.plant(0x02049984, kSizes + 0x20);
    kit.plant(0x02049988, 0x01FF0000);  // x
    kit.plant(0x0204998C, kKeepMask);
    kit.plant(0x02049990, kPositionMask);
    NativeMachine::SetUp();
    guest_script::script(bus(), {});
    ram::write32(bus(), kRecordsPointer, kRecords);
    for (std::uint32_t i = 0; i < 12; ++i) {
      ram::write16(bus(), kSizes + 2 * (i / 4 * 4 + i % 4), kWidths[i]);
      ram::write16(bus(), kSizes + 0x20 + 2 * (i / 4 * 4 + i % 4), kHeights[i]);
    }
  }
  std::uint32_t word(std::uint32_t a) { return ram::read32(bus(), a); }
  std::uint32_t record(std::uint32_t i) { return kRecords + 0x38 * i; }
  void put_record(std::uint32_t i, std::uint8_t priority, std::uint8_t active, std::uint8_t flags) {
    ram::write8(bus(), record(i) + 0x19, priority);
    ram::write8(bus(), record(i) + 0x1B, active);
    ram::write8(bus(), record(i) + 0x24, flags);
    ram::write32(bus(), record(i) + 0x28, 0xDEAD0000 | i);
  }
  std::uint64_t stub_units() {
    call(kDrawShared, {0});
    guest_script::script(bus(), {});
    return charged;
  }
};

TEST_F(Sprite, SettersAndClearsWriteTheirFields) {
  fill(kFieldsBase, 0x300, 0xEE);
  call(0x020886B4, {0x11111111});
  call(0x020886C4, {0x22222222});
  call(0x020886E8, {0x33333333});
  EXPECT_EQ(word(kFieldsBase + 0x08), 0x11111111u);
  EXPECT_EQ(word(kFieldsBase + 0x10C), 0x22222222u);
  EXPECT_EQ(word(kFieldsBase + 0x220), 0x33333333u);
  EXPECT_EQ(word(kFieldsBase + 0x04), 0xEEEEEEEEu);
  EXPECT_EQ(word(kFieldsBase + 0x0C), 0xEEEEEEEEu);

  fill(kAnimation - 4, 0x1614 + 8, 0xEE);
  fill(kAnimationState, 0x20, 0xEE);
  const std::uint64_t stub = stub_units();
  call(kClearAnimation, {});
  EXPECT_EQ(bytes(kAnimation, 0x1614), std::string(0x1614, '\0'));
  EXPECT_EQ(bytes(kAnimation - 4, 4), "\xEE\xEE\xEE\xEE");
  EXPECT_EQ(bytes(kAnimation + 0x1614, 4), "\xEE\xEE\xEE\xEE");
  EXPECT_EQ(word(kAnimationState), 1u);
  EXPECT_EQ(word(kAnimationState + 4), 0xEEEEEEEEu);
  for (const std::uint32_t o : {0x0Cu, 0x10u, 0x14u}) EXPECT_EQ(word(kAnimationState + o), 0xFFFFFFFFu);
  const auto calls = guest_script::calls(bus(), kStubs);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].address, kSystemInit);
  EXPECT_EQ(calls[1].address, kBgClear);
  EXPECT_EQ(charged, 2 * stub);  // nothing of its own

  fill(kContext - 4, 0x15E0 + 8, 0xEE);
  fill(kContextState, 0x40, 0xEE);
  call(kClearContext, {});
  EXPECT_EQ(bytes(kContext - 4, 0x15E0 + 8), "\xEE\xEE\xEE\xEE" + std::string(0x15E0, '\0') + "\xEE\xEE\xEE\xEE");
  for (std::uint32_t o = 0x24; o < 0x38; o += 4) EXPECT_EQ(word(kContextState + o), o >= 0x28 && o <= 0x30 ? 0u : 0xEEEEEEEEu);
  EXPECT_EQ(charged, 0u);
}

TEST_F(Sprite, PriorityListsHoldTheLinkedRecordsNewestFirst) {
  std::mt19937 random(3149);
  std::vector<std::array<std::uint8_t, 3>> records(256);
  for (std::uint32_t i = 0; i < 256; ++i) {
    records[i] = {static_cast<std::uint8_t>(random() % 80), static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : 1 + random() % 255),
                  static_cast<std::uint8_t>(random() % 4)};
    put_record(i, records[i][0], records[i][1], records[i][2]);
  }
  fill(kHeadsA, 0x200, 0xEE);
  call(kBuildLists, {});
  std::uint64_t linked = 0, unlinked = 0;
  for (std::uint32_t set = 0; set < 2; ++set)
    for (std::uint32_t p = 0; p < 64; ++p) {
      // The model: the records of this set and priority, highest index first.
      std::vector<std::uint32_t> expected;
      for (std::uint32_t i = 256; i-- > 0;) {
        const auto [priority, active, flags] = records[i];
        if (active && !(flags & 2) && (flags & 1) == set && std::min<std::uint32_t>(priority, 63) == p)
          expected.push_back(record(i));
      }
      std::vector<std::uint32_t> list;
      for (std::uint32_t r = word((set ? kHeadsB : kHeadsA) + 4 * p); r != 0 && list.size() <= 256; r = word(r + 0x28))
        list.push_back(r);
      EXPECT_EQ(list, expected) << "set " << set << ", priority " << p;
    }
  for (std::uint32_t i = 0; i < 256; ++i) {
    const auto [priority, active, flags] = records[i];
    if (active && (flags & 2)) ++unlinked;
    if (active && !(flags & 2)) ++linked;
    if (!active || (flags & 2)) {
      EXPECT_EQ(word(record(i) + 0x28), 0xDEAD0000 | i) << i;  // left alone
    }
  }
  EXPECT_EQ(charged, 2124 + 14 * linked + 3 * unlinked);

  // Priorities 5, 70, 5: list 5 holds the third, then the first; the second sits in list 63.
  for (std::uint32_t i = 0; i < 256; ++i) put_record(i, 0, 0, 0);
  put_record(0, 5, 1, 0), put_record(1, 70, 1, 0), put_record(2, 5, 1, 0), put_record(3, 9, 1, 2);
  call(kBuildLists, {});
  EXPECT_EQ(word(kHeadsA + 4 * 5), record(2));
  EXPECT_EQ(word(record(2) + 0x28), record(0));
  EXPECT_EQ(word(record(0) + 0x28), 0u);
  EXPECT_EQ(word(kHeadsA + 4 * 63), record(1));
  EXPECT_EQ(word(kHeadsA + 4 * 9), 0u);
  EXPECT_EQ(charged, 2124u + 42 + 3);
}

TEST_F(Sprite, DrawAllCallsTheRoutinesListByListThenEveryActiveRecord) {
  for (std::uint32_t i = 0; i < 256; ++i) put_record(i, 0, 0, 0);
  put_record(0, 5, 1, 0), put_record(1, 70, 1, 0), put_record(2, 5, 1, 0);  // first set: 63: 1; 5: 255, 2, 0
  put_record(3, 1, 1, 1), put_record(4, 40, 1, 1);                          // second set: 40: 4; 1: 3
  put_record(5, 7, 1, 2);                                                   // third pass only
  put_record(6, 7, 0, 0);                                                   // inactive
  put_record(255, 5, 1, 0);  // after a gap, the last record: first set, list 5 before 2 and 0
  ram::write32(bus(), kDoneA, 0xEEEE), ram::write32(bus(), kDoneB, 0xEEEE);
  const std::uint64_t stub = stub_units();
  call(kDrawAll, {});
  const auto calls = guest_script::calls(bus(), kStubs);
  std::vector<guest_script::Call> expected;
  for (const std::uint32_t i : {1u, 255u, 2u, 0u}) expected.insert(expected.end(), {{kDrawShared, record(i)}, {kDrawFirst, record(i)}});
  ASSERT_GE(calls.size(), expected.size() + 1);
  expected.push_back({kBetweenSets, calls[expected.size()].r0});  // called without arguments
  for (const std::uint32_t i : {4u, 3u}) expected.insert(expected.end(), {{kDrawShared, record(i)}, {kDrawSecond, record(i)}});
  for (const std::uint32_t i : {0u, 1u, 2u, 3u, 4u, 5u, 255u}) expected.push_back({kDrawLast, record(i)});
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(word(kDoneA), 0u);
  EXPECT_EQ(word(kDoneB), 1u);
  const std::uint64_t lists = 2124 + 14 * 6 + 3;
  EXPECT_EQ(charged, 2449 + 5 * (6 + 6) + 2 * 7 + lists + stub * calls.size());
  EXPECT_TRUE(machine->messages.empty());
}

TEST_F(Sprite, DrawAllStopsAListThatLoopsBackOnItself) {
  // The first list set starts at record 7's next word: linking record 7 at priority 0 writes its own
  // address into its next word, so list 0 is record 7 for ever.
  for (std::uint32_t i = 0; i < 256; ++i) put_record(i, 0, 0, 0);
  put_record(7, 0, 1, 0);
  put_record(20, 3, 1, 1);
  const std::uint32_t looping_heads = record(7) + 0x28;
  ram::write32(bus(), 0x020491C0, looping_heads);
  ram::write32(bus(), 0x02048668, looping_heads);
  call(kDrawAll, {});
  std::uint32_t shared = 0, second = 0, last = 0;
  for (const auto& c : guest_script::calls(bus(), kStubs)) {
    shared += c.address == kDrawShared && c.r0 == record(7);
    second += c.address == kDrawSecond && c.r0 == record(20);
    last += c.address == kDrawLast;
  }
  EXPECT_EQ(shared, natives::kSpriteListBound);
  EXPECT_EQ(second, 1u);  // the other lists are still drawn
  EXPECT_EQ(last, 2u);
  ASSERT_EQ(machine->messages.size(), 1u);
  EXPECT_NE(machine->messages[0].find("loops back on itself"), std::string::npos);
}

// One cell entry: attribute 0 (y, affine and double-size bits, shape) and 1 (x, flips or affine index,
// size); attribute 2 is 0x0123.
struct Entry {
  std::uint32_t y, x, shape, size, bits0 = 0, bits1 = 0;
  std::uint32_t word() const { return (y & 0xFF) | bits0 | shape << 14 | ((x & 0x1FF) | bits1 | size << 14) << 16; }
};

struct Placement {
  std::vector<Entry> entries;
  std::uint32_t limit = 16;
  std::vector<std::int32_t> matrix;  // none when empty
  std::vector<std::int32_t> offset;  // none when empty
  std::uint32_t flags = 0;
  std::uint32_t kept;
  std::uint64_t units;
  std::vector<std::uint32_t> words;  // the attribute words of the kept entries
  std::vector<std::int32_t> pos;     // the position pairs written, as far as checked
};

constexpr std::int32_t kOne = 4096;

std::uint32_t placed(std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  return (w & kPositionMask) | (x & 0x1FF) << 16 | (y & 0xFF);
}

TEST_F(Sprite, CopyCellPlacesKeepsAndDropsEntries) {
  constexpr std::uint32_t kDst = 0x02230000, kPos = 0x02231000, kCell = 0x02232000, kCellEntries = 0x02232100;
  constexpr std::uint32_t kMatrix = 0x02233000, kOffset = 0x02233100;
  const Entry e16{0, 0x1F0, 0, 1};  // 16 x 16 at x = -16
  const std::uint32_t base = 28 + 34 + 4;
  const std::uint32_t aff = 0x100, dbl = 0x300;  // affine, affine and double size
  const std::vector<Placement> cases = {
      // Offsets only: the four drop tests and their boundaries.
      {{e16}, 16, {}, {0, 0}, 0, 1, base + 14 + 73, {placed(e16.word(), 0x1F0, 0)}, {-16 * kOne, 0}},
      {{{0, 0x1F0, 0, 0}}, 16, {}, {0, 0}, 0, 0, base + 14 + 48, {}, {-16 * kOne, 0}},  // 8 wide: gone
      {{{0, 255, 0, 0}}, 16, {}, {kOne, 0}, 0, 1, base + 14 + 73, {placed(0, 0x100, 0)}, {256 * kOne, 0}},
      {{{0, 255, 0, 0}}, 16, {}, {2 * kOne, 0}, 0, 0, base + 14 + 50, {}, {257 * kOne, 0}},
      {{{200, 10, 0, 2}}, 16, {}, {0, 0}, 0, 0, base + 14 + 53, {}, {10 * kOne, -56 * kOne}},  // 32 high
      {{{200, 10, 0, 3}}, 16, {}, {0, 0}, 0, 1, base + 14 + 73, {placed(3u << 30, 10, 200)}, {10 * kOne, -56 * kOne}},
      {{{100, 10, 0, 0}}, 16, {}, {0, 92 * kOne}, 0, 1, base + 14 + 73, {placed(0, 10, 192)}, {10 * kOne, 192 * kOne}},
      {{{100, 10, 0, 0}}, 16, {}, {0, 93 * kOne}, 0, 0, base + 14 + 55, {}, {10 * kOne, 193 * kOne}},
      {{{192, 10, 0, 3}}, 16, {}, {0, 0}, 0, 1, base + 14 + 73, {placed(3u << 30, 10, 192)}, {10 * kOne, -64 * kOne}},
      {{{191, 10, 0, 3}}, 16, {}, {0, 0}, 0, 0, base + 14 + 53, {}, {10 * kOne, -65 * kOne}},  // 1 row above the top
      // Flips mirror the entry inside the cell.
      {{{0, 0, 0, 1}}, 16, {}, {0, 0}, 1, 1, base + 14 + 73, {placed(1u << 30, 0x1F0, 0)}, {-16 * kOne, 0}},
      {{{0, 0, 0, 1}}, 16, {}, {0, 0}, 2, 1, base + 14 + 73, {placed(1u << 30, 0, 0xF0)}, {0, -16 * kOne}},
      {{{4, 8, 1, 1}}, 16, {}, {30 * kOne, 5 * kOne}, 3, 1, base + 14 + 73,  // 32 x 8, both flips
       {placed(1u << 14 | 1u << 30, 0x1F6, 0xF9)}, {-10 * kOne, -7 * kOne}},
      // Offsets wrap: a huge one makes the width test see a negative edge.
      {{{0, 0, 0, 1}}, 16, {}, {0x7FFFF000, 0}, 0, 0, base + 14 + 48, {}, {0x7FFFF000, 0}},
      {{{0, 0, 0, 1}}, 16, {}, {INT32_MIN, INT32_MIN}, 3, 0, base + 14 + 48, {}, {}},
      // A dropped entry is overwritten by the next kept one, position pair included.
      {{{0, 0x1F0, 0, 0}, {3, 4, 0, 0}}, 16, {}, {0, 0}, 0, 1, 28 + 68 + 4 + 28 + 48 + 73, {placed(0, 4, 3)}, {4 * kOne, 3 * kOne}},
      {{{0, 0x1F0, 0, 0}, {3, 4, 0, 0}}, 1, {}, {0, 0}, 0, 0, base + 14 + 48, {}, {}},  // the limit holds
      // Matrices: the entry becomes affine with index 5 and keeps its flip bits only when flipped;
      // the identity keeps the place (plus the rounding step), a scale of 2 doubles it about the
      // entry's centre, about the doubled box's centre for a double-size entry.
      {{{20, 10, 0, 1, 0, 0x3000}}, 16, {kOne, 0, 0, kOne}, {}, 0, 1, base + 117 + 73,
       {placed(aff | 1u << 30 | 5u << 25, 10, 20)}, {10 * kOne + 1, 20 * kOne + 1}},
      {{{20, 10, 0, 1}}, 16, {2 * kOne, 0, 0, 2 * kOne}, {}, 0, 1, base + 117 + 73,
       {placed(aff | 1u << 30 | 5u << 25, 28, 48)}, {28 * kOne + 1, 48 * kOne + 1}},
      {{{20, 10, 0, 1, dbl}}, 16, {2 * kOne, 0, 0, 2 * kOne}, {}, 0, 1, base + 136 + 73,
       {placed(dbl | 1u << 30 | 5u << 25, 44, 64)}, {44 * kOne + 1, 64 * kOne + 1}},
      {{{20, 10, 0, 1, 0, 0x3000}}, 16, {kOne, 0, 0, kOne}, {20 * kOne, 0}, 1, 1, base + 117 + 10 + 14 + 73,
       {placed(aff | 1u << 30 | 5u << 25 | 0x30000000, 0x1FA, 20)}, {-6 * kOne + 1, 20 * kOne + 1}},
      // A quarter turn: (x, y) -> (-y, x) about the entry's centre, from 64-bit products.
      {{{20, 10, 0, 1}}, 16, {0, kOne, -kOne, 0}, {}, 0, 1, base + 117 + 73,
       {placed(aff | 1u << 30 | 5u << 25, 0x1DC, 10)}, {-36 * kOne + 1, 10 * kOne + 1}},
      {{{20, 10, 0, 1}}, 16, {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX}, {}, 0, 1, base + 117 + 73, {}, {}},
  };
  for (std::size_t t = 0; t < cases.size(); ++t) {
    const Placement& c = cases[t];
    SCOPED_TRACE(t);
    ram::write16(bus(), kCell, static_cast<std::uint32_t>(c.entries.size()));
    ram::write32(bus(), kCell + 4, kCellEntries);
    for (std::uint32_t k = 0; k < c.entries.size(); ++k) {
      const std::uint32_t w = c.entries[k].word();
      ram::write16(bus(), kCellEntries + 6 * k, w & 0xFFFF);
      ram::write16(bus(), kCellEntries + 6 * k + 2, w >> 16);
      ram::write16(bus(), kCellEntries + 6 * k + 4, 0x0123);
    }
    for (std::uint32_t i = 0; i < c.matrix.size(); ++i) ram::write32(bus(), kMatrix + 4 * i, static_cast<std::uint32_t>(c.matrix[i]));
    for (std::uint32_t i = 0; i < c.offset.size(); ++i) ram::write32(bus(), kOffset + 4 * i, static_cast<std::uint32_t>(c.offset[i]));
    fill(kDst, 0x40, 0xEE);
    fill(kPos, 0x40, 0xEE);
    EXPECT_EQ(call(kCopyCell, {kDst, kPos, c.limit, kCell, c.matrix.empty() ? 0 : kMatrix, c.offset.empty() ? 0 : kOffset, 5, c.flags}), c.kept);
    EXPECT_EQ(charged, c.units);
    for (std::uint32_t k = 0; k < c.words.size(); ++k) {
      EXPECT_EQ(word(kDst + 8 * k), c.words[k]) << k;
      EXPECT_EQ(ram::read16(bus(), kDst + 8 * k + 4), 0x0123u) << k;
    }
    for (std::uint32_t i = 0; i < c.pos.size(); ++i) EXPECT_EQ(static_cast<std::int32_t>(word(kPos + 4 * i)), c.pos[i]) << i;
  }
}

TEST_F(Sprite, CopyCellPlainCopyAndEmptyCounts) {
  constexpr std::uint32_t kDst = 0x02230000, kPos = 0x02231000, kCell = 0x02232000, kCellEntries = 0x02232100;
  ram::write16(bus(), kCell, 3);
  ram::write32(bus(), kCell + 4, kCellEntries);
  for (std::uint32_t i = 0; i < 18; i += 2) ram::write16(bus(), kCellEntries + i, 0x0F00 + i);
  struct Case {
    std::uint32_t limit;
    std::uint32_t kept;
    std::uint64_t units;
  };
  // A limit at or below 0, as a signed count, keeps nothing; otherwise the cell's own count caps it.
  for (const Case c : {Case{16, 3, 134}, Case{3, 3, 134}, Case{2, 2, 100}, Case{0, 0, 28}, Case{0xFFFFFFFF, 0, 28},
                       Case{0x80000000, 0, 28}, Case{0x7FFFFFFF, 3, 134}}) {
    SCOPED_TRACE(c.limit);
    fill(kDst, 0x20, 0xEE);
    fill(kPos, 0x10, 0xEE);
    EXPECT_EQ(call(kCopyCell, {kDst, kPos, c.limit, kCell, 0, 0, 5, 3}), c.kept);  // flags unused
    EXPECT_EQ(charged, c.units);
    for (std::uint32_t k = 0; k < 3; ++k)
      for (std::uint32_t i = 0; i < 8; i += 2)
        EXPECT_EQ(ram::read16(bus(), kDst + 8 * k + i), k < c.kept && i < 6 ? 0x0F00 + 6 * k + i : 0xEEEEu) << k << " " << i;
    EXPECT_EQ(bytes(kPos, 0x10), std::string(0x10, '\xEE'));
  }
  ram::write16(bus(), kCell, 0);  // an empty cell
  EXPECT_EQ(call(kCopyCell, {kDst, kPos, 16, kCell, 0, 0x02233100, 5, 0}), 0u);
  EXPECT_EQ(charged, 28u);
}

}  // namespace
