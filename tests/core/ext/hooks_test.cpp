// The hooked addresses and their installation into the bus.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "core/ext/hooks.h"
#include "core/ext/lookup.h"
#include "natives/sdk/native_table.h"
#include "support/bus_fixture.h"

namespace {

bool hooked_kind(const ext::NativeRow& row) {
  return row.address <= ext::kLastHookedAddress &&
         (row.entry.kind == ext::NativeKind::Handler || row.entry.kind == ext::NativeKind::Labelled);
}

TEST(HookedAddresses, AreEveryHandlerAndLabelledEntryUpToTheLimit) {
  const auto hooked = ext::list_hooked_addresses();
  EXPECT_EQ(hooked.size(), 234u);
  EXPECT_TRUE(std::ranges::is_sorted(hooked));
  EXPECT_EQ(std::ranges::adjacent_find(hooked), hooked.end());

  std::set<std::uint32_t> expected;
  std::size_t game_handlers = 0, labelled = 0;
  for (const auto& row : ext::game_native_rows()) {
    if (!hooked_kind(row)) continue;
    expected.insert(row.address);
    (row.entry.kind == ext::NativeKind::Handler ? game_handlers : labelled)++;
  }
  for (const auto& row : sdk::sdk_native_rows()) expected.insert(row.address);
  EXPECT_EQ(game_handlers, 123u);
  EXPECT_EQ(labelled, 65u);
  EXPECT_EQ(std::vector(expected.begin(), expected.end()), hooked);
}

TEST(HookedAddresses, ListedMembersAndNonMembers) {
  const auto hooked = ext::list_hooked_addresses();
  const auto has = [&](std::uint32_t a) { return std::ranges::binary_search(hooked, a); };
  for (std::uint32_t a : {0x01FF8000u, 0x020EFA50u, 0x02013DE8u, 0x0205F6D4u}) EXPECT_TRUE(has(a)) << std::hex << a;
  // Overlay routines, candidates without an entry, symbol-table names only, the none rows, the services.
  for (std::uint32_t a : {0x02158298u, 0x0216AC5Cu, 0x02041DE0u, 0x02041E1Cu, 0x02084ED4u, 0x0201B4C4u, 0x0209F4CCu,
                          0x02053EC4u, 0x02022940u})
    EXPECT_FALSE(has(a)) << std::hex << a;
}

TEST(HookedAddresses, TheIteratorYieldsACandidateOfTwoListsTwice) {
  std::map<std::uint32_t, int> yielded;
  ext::HookCursor cursor;
  while (const auto a = ext::next_hooked_address(cursor)) {
    EXPECT_LE(*a, ext::kLastHookedAddress);
    ++yielded[*a];
  }
  EXPECT_EQ(yielded.size(), 234u);
  EXPECT_EQ(yielded[0x020414BC], 2);  // in the symbol table and the game's list
  EXPECT_EQ(yielded[0x01FF8000], 1);
  EXPECT_FALSE(ext::next_hooked_address(cursor));  // stays at the end
}

std::size_t marked_bits(const std::vector<std::uint64_t>& bitmap) {
  std::size_t n = 0;
  for (std::uint64_t w : bitmap) n += static_cast<std::size_t>(std::popcount(w));
  return n;
}

TEST(InstallNativeHooks, ReplacesEveryEarlierMark) {
  ram::MemoryBus bus = support::blank_bus();
  // Marks of every kind that the installation must remove: main RAM, the ITCM window, the set.
  for (std::uint32_t a : {0x02000100u, 0x01FF8100u, 0x06000000u, 0x00000100u}) ram::set_hook(bus, a);
  ASSERT_EQ(bus.hook_set.size(), 2u);

  ram::install_native_hooks(bus);

  for (std::uint32_t a : {0x02000100u, 0x01FF8100u, 0x06000000u, 0x00000100u})
    EXPECT_FALSE(ram::hook_marked(bus, a)) << std::hex << a;
  EXPECT_TRUE(bus.hook_set.empty());
  for (std::uint32_t a : ext::list_hooked_addresses()) EXPECT_TRUE(ram::hook_marked(bus, a)) << std::hex << a;
  for (std::uint32_t a : ram::kServiceAddresses) EXPECT_TRUE(ram::hook_marked(bus, a)) << std::hex << a;
  // 0x01FF8000 is the one hooked address outside main RAM; it lives in the ITCM bitmap.
  EXPECT_EQ(marked_bits(bus.itcm_hook_bitmap), 1u);
  EXPECT_EQ(bus.itcm_hook_bitmap[0], 1u);
  EXPECT_EQ(marked_bits(bus.hook_bitmap), 233u + ram::kServiceAddresses.size());
  EXPECT_FALSE(ram::hook_marked(bus, 0x02158298));  // labelled, but in an overlay
  EXPECT_FALSE(ram::hook_marked(bus, 0x02041DE0));  // candidate without an entry
}

TEST(InstallNativeHooks, RunTwiceGivesTheSameMarks) {
  ram::MemoryBus bus = support::blank_bus();
  ram::install_native_hooks(bus);
  const auto main = bus.hook_bitmap;
  const auto itcm = bus.itcm_hook_bitmap;
  ram::clear_hook(bus, 0x020EFA50);
  ram::set_hook(bus, 0x02000000);
  ram::install_native_hooks(bus);
  EXPECT_EQ(bus.hook_bitmap, main);
  EXPECT_EQ(bus.itcm_hook_bitmap, itcm);
}

}  // namespace
