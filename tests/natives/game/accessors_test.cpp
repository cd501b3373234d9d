// The map, screen, save-data and UI accessors through the call entry, with scripted guest routines
// where they call the game.
#include "natives/game/accessors.h"

#include <array>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/ext/lookup.h"
#include "support/guest_script.h"
#include "support/native_machine.h"

namespace {

constexpr std::uint32_t kMapState = 0x02300000;
// The selector-0 fallback reads its id at +0x1C and its mode at +0x20 of this record.
constexpr std::uint32_t kMapStateB = 0x02300100;  // the record the selector-0 fallback reads
constexpr std::uint32_t kClassRecord = 0x02300200;
constexpr std::uint32_t kCharIdWord = 0x02300300;
constexpr std::uint32_t kFlagsGlobal = 0x02301000;
constexpr std::uint32_t kFlags = 0x02301100;
constexpr std::uint32_t kScreen = 0x02302000;
constexpr std::uint32_t kScreenLoaded = 0x02302100;  // what Screen_GetField10's literal load names
constexpr std::uint32_t kDefaultScreen = 0x0214FDE0;
constexpr std::uint32_t kBegin = 0x02302200;
constexpr std::uint32_t kKeys = 0x02303000;
constexpr std::uint32_t kProcedures = 0x02303004;
constexpr std::uint32_t kSaveGlobal = 0x02304000;
constexpr std::uint32_t kSave = 0x02304100;
constexpr std::uint32_t kGameStatePointer = 0x02305000;
constexpr std::uint32_t kGameState = 0x02305100;
constexpr std::uint32_t kTable1 = 0x02306000;
constexpr std::uint32_t kTable2 = 0x02306100;
constexpr std::uint32_t kUi = 0x02307000;
constexpr std::uint32_t kOut = 0x02308000;

constexpr std::uint32_t kTextRoute = 0x0209F020;
constexpr std::uint32_t kRouteState = 0x020DD26C;
constexpr std::uint32_t kQueuedItem = 0x020F92BC;
constexpr std::uint32_t kCheckWorkState = 0x020B4784;
constexpr std::uint32_t kDispatchDrawState = 0x020887B4;
constexpr std::uint32_t kSetCurrentCharId = 0x02070228;
constexpr std::uint32_t kClassOf8 = 0x5A5A;  // the class of 0x80000000-0x87FFFFFF ids

constexpr std::uint32_t kActiveChar = 0x020703D0;

// The guest routines whose returns are scripted and whose calls are logged; calls() reports only
// these addresses.
std::vector<std::uint32_t> routines() {
  return {kTextRoute, kRouteState, kQueuedItem, kCheckWorkState, kDispatchDrawState, kSetCurrentCharId};
}

class Accessors : public support::NativeMachine {
 protected:
  void SetUp() override {
    // The literal words the accessors load are planted before NativeMachine::SetUp. The put32
    // writes after it go through the booted machine's bus.
    guest_script::plant(kit, routines());
    // All these literals point at the same record, so a value one accessor stores is seen by every
    // other accessor that reads kMapState.
    for (const std::uint32_t literal :
         {0x02070268u, 0x0207027Cu, 0x0207028Cu, 0x020702B8u, 0x0207039Cu, 0x020703BCu, 0x020703CCu})
      kit.plant(literal, kMapState);
    kit.plant(0x02070504, kMapStateB);
    kit.plant(0x02070508, kClassRecord);
    kit.plant(0x0206FC78, kCharIdWord);
    kit.plant(0x020536BC, kFlagsGlobal);
    kit.plant(0x02063264, kClassOf8);
    for (const std::uint32_t literal : {0x020885F0u, 0x02088620u, 0x0208A1FCu, 0x0208A20Cu})
      kit.plant(literal, kScreen);
    kit.plant(0x020885F4, 0xE59F0008);  // ldr r0, [pc, #8]
    kit.plant(0x02088604, kScreenLoaded);
    kit.plant(0x0208A238, 0x0211AA00);
    kit.plant(0x0208A290, 0x1C0);
    kit.plant(0x020882C4, kBegin);
    kit.plant(0x02087564, kKeys);
    kit.plant(0x02087568, kProcedures);
    kit.plant(0x0209412C, kSaveGlobal);
    kit.plant(0x02077390, kUi);
    kit.plant(0x02063A7C, kGameStatePointer);
    kit.plant(0x020B96D8, kUi + 0x40);
    kit.plant(0x020410FC, kUi + 0x80);
    kit.plant(0x02041100, kUi + 0xC0);
    kit.plant(0x02049A9C, kTable1);
    kit.plant(0x02049AA0, kTable2);
    NativeMachine::SetUp();
    // Each global's word at +4 points at its object. Clearing that word later makes the object
    // absent.
    put32(kFlagsGlobal + 4, kFlags);
    put32(kSaveGlobal + 4, kSave);
    put32(kGameStatePointer, kGameState);
    // Starts with no scripted returns, so no test inherits another's script.
    guest_script::script(bus(), {});
  }
  std::uint32_t word(std::uint32_t a) { return ram::read32(bus(), a); }
  void put32(std::uint32_t a, std::uint32_t v) { ram::write32(bus(), a, v); }
  std::vector<guest_script::Call> calls() { return guest_script::calls(bus(), routines()); }
};

TEST_F(Accessors, MapStateFields) {
  call(0x02070280, {6});  // MapArc_SetCurrentMode
  EXPECT_EQ(word(kMapState + 0x20), 6u);
  EXPECT_EQ(call(0x02070290, {}), 6u);  // MapArc_GetCurrentMode
  put32(kFlags + 0x14, 1);
  // A nonzero word at flags +0x14 overrides the stored mode: the result becomes 1 instead of 6.
  EXPECT_EQ(call(0x02070290, {}), 1u);  // the flags' map-mode bit wins
  put32(kFlagsGlobal + 4, 0);
  // With the flags pointer at 0, the word at 0x14 is set to 1. The result staying 6 shows that the
  // accessor checks for a missing object rather than reading through a null pointer.
  put32(0x14, 1);
  EXPECT_EQ(call(0x02070290, {}), 6u);  // no flags object

  put32(kMapState + 0x1C, 0x58000001);
  EXPECT_EQ(call(0x0207025C, {}), 0x58000001u);
  call(0x0207026C, {});
  EXPECT_EQ(word(kMapState + 0x1C), 0u);
  call(0x02070390, {0x34});
  EXPECT_EQ(word(kMapState + 0x34), 0x34u);
  call(0x020703B0, {0x99});
  EXPECT_EQ(call(0x020703C0, {}), 0x99u);
  EXPECT_EQ(word(kMapState + 0x38), 0x99u);

  put32(kCharIdWord, 0x1234);
  EXPECT_EQ(call(0x0206FC6C, {}), 0x1234u);  // CharId_GetGlobalValue
  // The charge is still 3 after the second call, so charged holds the cost of the latest call, not
  // a running total.
  EXPECT_EQ(charged, 3u);
  EXPECT_EQ(call(0x0206FC6C, {}), 0x1234u);
  EXPECT_EQ(charged, 3u);
}

// The inputs come first: the stored id, the selector, the two flag words and the fallback id. Then
// come the scripted returns, the expected id, mode and kind, and the routines expected to be
// called, in order.
struct ActiveCase {
  const char* name;
  std::uint32_t current_id, selector, flag_a, flag_b, map_b_id;
  std::vector<std::uint32_t> script;  // what the guest routines return, in call order
  std::uint32_t id, mode, kind;
  std::vector<std::uint32_t> called;
};

TEST_F(Accessors, ActiveCharacterIdModeAndClass) {
  // When the stored id is nonzero, it wins with the map mode 3. Otherwise the flags choose a
  // routine. In "text route", flag_a has bit 0 and bit 0x00100000 and flag_b is 0x100; the routine
  // returns 0x81000000, and since that id lies in the 0x80000000-0x87FFFFFF range its kind is
  // kClassOf8. A zero id always gives mode 0 and kind 0xFFFFFFFF. "selector 2" returns nothing
  // even though the fallback id is set.
  const ActiveCase cases[] = {
      {"current id with the map mode", 0x58000010, 0, 0, 0, 0, {}, 0x58000010, 3, 1, {}},
      {"current id, map-mode bit", 0x08000001, 0, 1, 0, 0, {}, 0x08000001, 1, 2, {}},
      {"nothing anywhere", 0, 0, 0, 0, 0, {}, 0, 0, 0xFFFFFFFF, {}},
      {"map state fallback", 0, 0, 0, 0, 0x80000005, {}, 0x80000005, 7, 0x77, {}},
      {"text route", 0, 0, 1 | 0x00100000, 0x100, 0, {0x81000000}, 0x81000000, 1, kClassOf8, {kTextRoute}},
      {"route state", 0, 0, 0x00100000, 0x100, 0, {0x09000000}, 0x09000000, 16, 2, {kRouteState}},
      {"queued item", 0, 0, 0, 0x100, 0, {0x12345}, 0x12345, 16, 0, {kQueuedItem}},
      {"queued item none", 0, 0, 0, 0x100, 0, {0}, 0, 0, 0xFFFFFFFF, {kQueuedItem}},
      {"selector 2", 0, 2, 1, 0x100, 0x80000005, {}, 0, 0, 0xFFFFFFFF, {}},
      {"work state second", 0, 4, 1, 0, 0, {0, 0x0F000000}, 0x0F000000, 8, 2, {kCheckWorkState, kCheckWorkState}},
      {"work state first", 0, 4, 0, 0, 0, {0x58000000}, 0x58000000, 8, 1, {kCheckWorkState}},
      {"work state none", 0, 4, 0, 0, 0, {0, 0}, 0, 0, 0xFFFFFFFF, {kCheckWorkState, kCheckWorkState}},
  };
  for (const ActiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    put32(kCharIdWord, c.current_id);
    // Fixed values for every case: mode 3 goes with the stored id, and the fallback record
    // supplies mode 7 and kind 0x77.
    put32(kMapState + 0x20, 3);
    put32(kFlags + 0x14, c.flag_a);
    put32(kFlags + 0x18, c.flag_b);
    put32(kMapStateB + 0x1C, c.map_b_id);
    put32(kMapStateB + 0x20, 7);
    put32(kClassRecord + 0x18, 0x77);
    // Sentinels that show whether the native wrote its mode and kind outputs.
    put32(kOut, 0xEEEE);
    put32(kOut + 4, 0xEEEE);
    guest_script::script(bus(), c.script);
    EXPECT_EQ(call(kActiveChar, {c.selector, kOut, kOut + 4}), c.id);
    EXPECT_EQ(word(kOut), c.mode);
    EXPECT_EQ(word(kOut + 4), c.kind);
    std::vector<guest_script::Call> expected;
    // The work-state routine receives its call index (0, then 1) as its argument. The other
    // routines receive 0.
    for (std::size_t i = 0; i < c.called.size(); ++i)
      expected.push_back({c.called[i], c.called[i] == kCheckWorkState ? static_cast<std::uint32_t>(i) : 0});
    EXPECT_EQ(calls(), expected);
  }
}

TEST_F(Accessors, ActiveCharacterDestinations) {
  put32(kCharIdWord, 0x58000010);
  put32(kMapState + 0x20, 3);
  put32(kOut, 0xEEEE);
  EXPECT_EQ(call(kActiveChar, {0}), 0x58000010u);  // one argument: nothing written
  EXPECT_EQ(call(kActiveChar, {0, kOut}), 0x58000010u);
  EXPECT_EQ(word(kOut), 3u);
  // A one-word buffer receives the mode. The zero-length buffer for the kind receives nothing, and
  // the call still returns the id.
  std::array<std::optional<std::uint32_t>, 1> mode{};
  std::array<std::optional<std::uint32_t>, 0> none{};
  const std::array args{ext::NativeArg::word(0), ext::NativeArg::words(mode), ext::NativeArg::words(none)};
  EXPECT_EQ(ext::call(*machine, host, kActiveChar, args, 3), 0x58000010u);
  EXPECT_EQ(mode[0], 3u);
}

TEST_F(Accessors, ScreenRecords) {
  // Each record gets distinct words, so a result names both record and word: 0x204 is word 4
  // (offset 0x10) of kScreenLoaded, and 0x307 is word 7 of the default record.
  for (std::uint32_t i = 0; i < 8; ++i) {
    put32(kScreen + 4 * i, 0x100 + i);
    put32(kScreenLoaded + 4 * i, 0x200 + i);
    put32(kDefaultScreen + 4 * i, 0x300 + i);
  }
  EXPECT_EQ(call(0x020885E4, {}), 0x101u);  // Screen_GetNext
  EXPECT_EQ(call(0x020885F4, {}), 0x204u);  // Screen_GetField10, from its literal load
  EXPECT_EQ(call(0x02088614, {}), 0x105u);  // Screen_GetResult
  EXPECT_EQ(call(0x02088634, {}), 0x307u);  // Screen_GetAltResult: no literal load, the default record
  EXPECT_EQ(call(0x0208A1F0, {}), 0x107u);  // Screen_GetEntryArg
  call(0x0208A200, {0x42});
  // The entry-arg getter read word 7 (0x107), and this setter stores to the same offset 0x1C.
  EXPECT_EQ(word(kScreen + 0x1C), 0x42u);
  EXPECT_EQ(call(0x0208A230, {}), 0x0211AA00u);
  EXPECT_EQ(call(0x0208A288, {}), 0x1C0u);
}

TEST_F(Accessors, ScreenBegin) {
  struct Case {
    std::vector<std::uint32_t> args;
    bool begins;
    std::uint32_t screen;
  };
  // An argument of 0xFFFFFFFF begins nothing. No argument begins screen 0, and 12 begins screen
  // 12.
  for (const Case& c : {Case{{0xFFFFFFFF}, false, 0}, Case{{}, true, 0}, Case{{12}, true, 12}}) {
    for (std::uint32_t i = 0; i < 4; ++i) put32(kBegin + 4 * i, 0xEE);
    guest_script::script(bus(), {});
    std::vector<ext::NativeArg> args;
    for (const std::uint32_t a : c.args) args.push_back(ext::NativeArg::word(a));
    EXPECT_EQ(ext::call(*machine, host, 0x02088298, args, static_cast<std::uint32_t>(args.size())), 0u);
    if (!c.begins) {
      EXPECT_TRUE(calls().empty());
      EXPECT_EQ(word(kBegin), 0xEEu);
      continue;
    }
    EXPECT_EQ(calls(), (std::vector<guest_script::Call>{{kDispatchDrawState, c.screen}}));
    // After a begin, word 0 holds the screen, word 1 is left untouched, and words 2 and 3 are set
    // to 1.
    EXPECT_EQ((std::array{word(kBegin), word(kBegin + 4), word(kBegin + 8), word(kBegin + 12)}),
              (std::array<std::uint32_t, 4>{c.screen, 0xEE, 1, 1}));
  }
}

TEST_F(Accessors, ProcedureTableAndIdTables) {
  // Keys and procedures interleave in 8-byte pairs. Keys 0 to 20 are searched. Procedure 21 sits
  // in the pair after key 20 and is the result when no key matches: 121 (key 21) and 107
  // (overwritten at index 7) both give 0xA015.
  for (std::uint32_t i = 0; i < 22; ++i) {
    put32(kKeys + 8 * i, 100 + i);
    put32(kProcedures + 8 * i, 0xA000 + i);  // the word after key 20 is procedure 21, the default
  }
  // The search stops at the first match, so key 100 still gives procedure 0xA000 from index 0.
  put32(kKeys + 8 * 7, 100);  // a later duplicate of key 0 is never reached
  struct Case {
    std::uint32_t key, procedure;
  };
  for (const Case c : {Case{100, 0xA000}, Case{120, 0xA014}, Case{106, 0xA006}, Case{107, 0xA015}, Case{121, 0xA015},
                       Case{5, 0xA015}})
    EXPECT_EQ(call(0x02087538, {c.key}), c.procedure) << c.key;

  for (std::uint32_t i = 0; i < 10; ++i) {
    put32(kTable1 + 4 * i, 0x10 + i);
    put32(kTable2 + 4 * i, 0x20 + i);
  }
  struct IdCase {
    std::uint32_t id, result;
  };
  // Entries 0 to 8 of each table count as found: 0x18 and 0x28 (index 8) are found, while 0x19 and
  // 0x29 (index 9) are not. Id 0 appears in neither table until the next lines.
  for (const IdCase c : {IdCase{0x10, 1}, IdCase{0x18, 1}, IdCase{0x19, 0}, IdCase{0x28, 1}, IdCase{0x29, 0},
                         IdCase{0, 0}})
    EXPECT_EQ(call(0x02049A4C, {c.id}), c.result) << c.id;
  put32(kTable2 + 32, 0);
  // With no argument the id read is 0, which now matches Table2's entry 8.
  EXPECT_EQ(call(0x02049A4C, {}), 1u);
}

TEST_F(Accessors, SaveAndUiState) {
  ram::write8(bus(), kSave + 0x168, 0);
  EXPECT_EQ(call(0x0209410C, {}), 0u);
  // Only bit 7 of the byte at save +0x168 is set here, and the result becomes 1.
  ram::write8(bus(), kSave + 0x168, 0x80);
  EXPECT_EQ(call(0x0209410C, {}), 1u);

  struct Tick {
    std::uint32_t before, after;
  };
  // Adding 1 wraps at 32 bits, and only a value of exactly 99 jumps to 2. Values above 99 keep
  // counting: 0x7FFFFFFF becomes 0x80000000, and 0xFFFFFFFF becomes 0.
  for (const Tick t : {Tick{0, 1}, Tick{2, 3}, Tick{98, 99}, Tick{99, 2}, Tick{0x7FFFFFFF, 0x80000000},
                       Tick{0x80000000, 0x80000001}, Tick{0xFFFFFFFF, 0}}) {
    put32(kUi + 0x0C, t.before);
    EXPECT_EQ(call(0x02077370, {}), 0u);
    EXPECT_EQ(word(kUi + 0x0C), t.after) << t.before;
  }

  put32(kUi + 0x40, 0xAAAAAAAA);
  call(0x020B96CC, {0x1234});  // UiSelection_SetValue: the low byte only
  EXPECT_EQ(word(kUi + 0x40), 0xAAAAAA34u);
  // This native clears the word at +4 of the object at kUi + 0x80 and sets the word at +4 of the
  // object at kUi + 0xC0 to 1.
  put32(kUi + 0x84, 9);
  put32(kUi + 0xC4, 9);
  call(0x020410E0, {});
  EXPECT_EQ(word(kUi + 0x84), 0u);
  EXPECT_EQ(word(kUi + 0xC4), 1u);

  put32(kMapState + 0x20, 0);
  put32(kGameState + 0x78, 0);
  EXPECT_EQ(call(0x020B85E0, {}), 0u);  // UiInput_Reset
  EXPECT_EQ(word(kMapState + 0x20), 10u);  // through the mode setter's native
  // The reset calls the guest routine that sets the current character id exactly once, with
  // 0x80000000.
  EXPECT_EQ(calls(), (std::vector<guest_script::Call>{{kSetCurrentCharId, 0x80000000}}));
  EXPECT_EQ(word(kGameState + 0x78), 0x00010000u);
}

// Natives that call game routines and store into guest memory must never be compared by running the
// game's routine after them: that would call the routines and store a second time.
TEST(GameNativeRows, NativesThatCallAndStoreAreNeverShadowed) {
  // Each address must have a handler, be marked no_shadow, and be rejected as a shadow candidate.
  for (const std::uint32_t address : {0x020703D0u, 0x02088298u, 0x020B85E0u, 0x0205F97Cu, 0x02063514u, 0x0203DBF0u,
                                      0x0203DC58u, 0x02057984u}) {
    const ext::NativeEntry entry = ext::lookup_native(address);
    EXPECT_NE(entry.handler, nullptr) << entry.name;
    EXPECT_TRUE(entry.no_shadow) << entry.name;
    EXPECT_FALSE(ext::shadow_candidate(address, entry)) << entry.name;
  }
}

}  // namespace
