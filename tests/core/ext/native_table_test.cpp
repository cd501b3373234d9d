// The native lookup over the SDK table, the game-routine table and the symbol table.
#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "core/ext/lookup.h"
#include "core/machine.h"
#include "natives/game/symbols.h"
#include "natives/sdk/native_table.h"
#include "support/bus_fixture.h"

namespace {

using ext::NativeKind;

// The kinds' counts are checked where the table is built; the flags and labels are not.
TEST(NativeTables, GameTableHoldsTheStatedFlagsAndLabels) {
  // Two figures are checked here: how many Handler rows have no_shadow set, and how many distinct
  // labels the Labelled rows carry.
  const auto rows = ext::game_native_rows();
  EXPECT_EQ(std::ranges::count_if(rows, [](const ext::NativeRow& r) {
              return r.entry.kind == NativeKind::Handler && r.entry.no_shadow;
            }),
            72);
  // A set, so Labelled rows that share a label count once; 17 is the number of distinct labels,
  // not of Labelled rows.
  std::set<std::string_view> labels;
  for (const auto& r : rows)
    if (r.entry.kind == NativeKind::Labelled) labels.insert(r.entry.label);
  EXPECT_EQ(labels.size(), 17u);
}

// The row count is checked where the table is built; which rows run the empty native is not.
TEST(NativeTables, SdkTableHasSixteenRowsOnNop) {
  const auto rows = sdk::sdk_native_rows();
  // Rows are matched by handler pointer identity, so a row whose handler does nothing but is a
  // different function is not counted.
  EXPECT_EQ(std::ranges::count_if(rows, [](const ext::NativeRow& r) { return r.entry.handler == &sdk::nop; }), 16);
}

// Of the symbol table's addresses: 72 game handlers, 59 labelled, 7 named, the 2 initialisers that
// answer none, and 135 found only in the symbol table.
TEST(NativeTables, SymbolTableOverlapsTheGameTableAsStated) {
  const auto symbols = natives::guest_symbols();
  // Asserted first so that the per-kind counts below are compared against a symbol table of the
  // expected size. The five expected counts add up to it: 72 + 59 + 7 + 2 + 135 = 275.
  ASSERT_EQ(symbols.size(), 275u);
  std::map<NativeKind, int> in_game_table;
  int only_here = 0;
  for (const auto& s : symbols) {
    const auto rows = ext::game_native_rows();
    // The projection onto NativeRow::address makes find return the first game row whose address
    // equals the symbol's.
    const auto it = std::ranges::find(rows, s.address, &ext::NativeRow::address);
    if (it == rows.end())
      ++only_here;
    else
      ++in_game_table[it->entry.kind];
  }
  // The map's operator[] starts a missing kind at 0, so a kind with no match reads 0 here instead
  // of failing.
  EXPECT_EQ(in_game_table[NativeKind::Handler], 72);
  EXPECT_EQ(in_game_table[NativeKind::Labelled], 59);
  EXPECT_EQ(in_game_table[NativeKind::Named], 7);
  EXPECT_EQ(in_game_table[NativeKind::None], 2);
  EXPECT_EQ(only_here, 135);
}

// The answer expected for one address; no_shadow is compared only when the entry is a Handler.
struct LookupCase {
  std::uint32_t address;
  NativeKind kind;
  std::string_view name;
  std::string_view label;
  bool no_shadow;
};

// The cases cover each source in turn. The SDK answers 0x02013DE8 even though a game row may
// exist, one byte past it falls through to "?", and game rows win over the symbol table:
// 0x0209F4CC has a symbol name but answers None with an empty name. Named entries with a real name
// come from the symbol table, and "?" marks an address that no table knows.
TEST(NativeLookup, AnswersFromTheTablesInOrder) {
  const LookupCase cases[] = {
      {0x020211E8, NativeKind::Handler, "DC_FlushRange", "", true},
      {0x0205F2AC, NativeKind::Handler, "GameClock_GetHour", "", false},
      // Queries by name that store through their pointer arguments are never shadow-compared.
      {0x020703D0, NativeKind::Handler, "MapArc_GetActiveCharIdAndMode", "", true},
      {0x02084A94, NativeKind::Handler, "Text_GetGlyphWidth", "", true},
      {0x0205F97C, NativeKind::Handler, "GameClock_GetDate", "", true},
      {0x01FF8000, NativeKind::Handler, "MIi_DmaSetParameters", "", false},
      {0x02013DE8, NativeKind::Handler, "CARDi_Request", "", false},  // SDK table asked first
      {0x0202542C, NativeKind::Handler, "TP_WaitCalibratedResult", "", false},
      {0x0205F6D4, NativeKind::Labelled, "GameClock_CallHookGet*", "calendar", false},
      {0x0216AC5C, NativeKind::Labelled, "ov20/ov43 time screens", "continue", false},
      {0x0209F4CC, NativeKind::None, "", "", false},
      {0x0209F618, NativeKind::None, "", "", false},
      {0x0209F500, NativeKind::Handler, "SceneLoop_NopCallbackA", "", true},
      {0x02053EC4, NativeKind::Named, "GameFlags_SetField0xc", "", false},
      {0x0201B4C4, NativeKind::Named, "GX_LoadBGPltt", "", false},
      {0x00000000, NativeKind::Named, "?", "", false},
      {0x02084ED4, NativeKind::Named, "?", "", false},
      {0x02041DE0, NativeKind::Named, "Gfx_ApplyDefaultBanksAndInitVramMgrs", "", false},
      {0x02013DE9, NativeKind::Named, "?", "", false},
  };
  for (const auto& c : cases) {
    // Tags every failure inside the loop with the address in hex, so a failing case can be
    // identified.
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    const ext::NativeEntry e = ext::lookup_native(c.address);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.label, c.label);
    if (e.kind == NativeKind::Handler) {
      EXPECT_EQ(e.no_shadow, c.no_shadow);
    }
  }
}

TEST(NativeLookup, EveryRowAnswersForItsOwnAddress) {
  // Each SDK row answers for its own address, so two SDK rows cannot share one address with
  // different entries.
  for (const auto& row : sdk::sdk_native_rows()) EXPECT_EQ(ext::lookup_native(row.address), row.entry);
  for (const auto& row : ext::game_native_rows()) {
    // No game row may share an address with an SDK row, since the SDK table is asked first and
    // would hide the game row.
    EXPECT_FALSE(sdk::lookup_native(row.address)) << std::hex << row.address;
    EXPECT_EQ(ext::lookup_native(row.address), row.entry);
  }
}

// The lookup's rule spelled out over the three tables one after another, for comparison with the
// merged index the lookup searches.
ext::NativeEntry lookup_by_rule(std::uint32_t address) {
  // The SDK table comes first, then the first matching game row. Otherwise the answer is a Named
  // entry with no handler, whose name comes from the symbol table or is "?".
  if (const auto entry = sdk::lookup_native(address)) return *entry;
  const auto rows = ext::game_native_rows();
  const auto it = std::ranges::find(rows, address, &ext::NativeRow::address);
  if (it != rows.end()) return it->entry;
  return {NativeKind::Named, nullptr, {}, natives::guest_symbol_name(address).value_or("?"), false};
}

TEST(NativeLookup, AgreesWithTheRuleAtAndAroundEveryListedAddress) {
  // The ends of the 32-bit range are included on purpose. Unsigned arithmetic in around wraps, so
  // for a = 0 the set also gains 0xFFFFFFFF and 0xFFFFFFFE. The set drops duplicates where
  // neighbourhoods overlap.
  std::set<std::uint32_t> addresses{0, 1, 0xFFFFFFFE, 0xFFFFFFFF};
  const auto around = [&](std::uint32_t a) {
    // Adds a-2 through a+2, which probes one and two bytes either side of each listed address as
    // well as the address itself.
    for (std::uint32_t d = 0; d <= 2; ++d) addresses.insert({a - d, a + d});
  };
  for (const auto& row : sdk::sdk_native_rows()) around(row.address);
  for (const auto& row : ext::game_native_rows()) around(row.address);
  for (const auto& symbol : natives::guest_symbols()) around(symbol.address);
  for (std::uint32_t a : addresses) EXPECT_EQ(ext::lookup_native(a), lookup_by_rule(a)) << std::hex << a;
}

TEST(SdkTable, TwoAddressesShareTheTouchPanelResultNative) {
  const auto wait = sdk::lookup_native(0x0202542C);
  const auto get = sdk::lookup_native(0x020253E0);
  ASSERT_TRUE(wait && get);
  EXPECT_EQ(wait->name, "TP_WaitCalibratedResult");
  EXPECT_EQ(get->name, "TP_GetCalibratedResult");
  // Two rows with different names point to one handler function.
  EXPECT_EQ(wait->handler, get->handler);
}

TEST(SdkTable, AnswersOnlyForItsOwnAddresses) {
  EXPECT_EQ(sdk::lookup_native(0x02013DE8)->name, "CARDi_Request");
  // Lookup is by exact address: one byte past CARDi_Request gives nothing. 0x0205F2AC is a
  // game-table handler, so the SDK table alone does not answer it.
  EXPECT_FALSE(sdk::lookup_native(0x02013DE9));
  EXPECT_FALSE(sdk::lookup_native(0x0205F2AC));
}

TEST(SdkTable, NopReturnsZeroAndChargesNothing) {
  const auto entry = sdk::lookup_native(0x02021240);  // OSi_WaitVCount0
  // Both the entry and its handler must be present before the handler can be called.
  ASSERT_TRUE(entry && entry->handler);
  runtime::Machine machine(rom::EngineImage{}, support::blank_bus());
  ext::NoHost host;
  const ext::NativeArg args[] = {ext::NativeArg::word(5), ext::NativeArg::word(6)};
  // Two word arguments are passed and ignored. The result is 0, and neither ticks nor
  // instruction_remainder moves.
  EXPECT_EQ(entry->handler(machine, host, ext::NativeArgs(args), 2), 0u);
  EXPECT_EQ(machine.ticks, 0u);
  EXPECT_EQ(machine.instruction_remainder, 0u);
}

TEST(SymbolTable, NamesByExactAddress) {
  // Exact matches only: 0x0201B4C5, one past GX_LoadBGPltt, has no name. The symbol name for
  // 0x0205F6D4 differs from what lookup_native answers there, because the game table's Labelled
  // row wins.
  const std::pair<std::uint32_t, std::optional<std::string_view>> cases[] = {
      {0x0201B4C4, "GX_LoadBGPltt"},
      {0x0205F6D4, "GameClock_CallHookGetHour"},
      {0x0209F4CC, "SceneLoop_InitializeSpriteSystemA"},
      {0x020FB65C, "GameState_UpdateProgressUnlocks"},
      {0x0201B4C5, std::nullopt},
      {0x00000000, std::nullopt},
      {0xFFFFFFFF, std::nullopt},
  };
  for (const auto& [address, name] : cases) EXPECT_EQ(natives::guest_symbol_name(address), name) << std::hex << address;
}

}  // namespace
