// Every row of the SDK table is what the call entry finds at its address, each under a name of its own
// (the diagnostics and the profile name the native by it).
#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include "core/ext/lookup.h"
#include "natives/sdk/native_table.h"

namespace {

TEST(SdkRows, TheLookupAnswersEveryRowUnderItsOwnName) {
  std::set<std::string_view> names;
  for (const auto& row : sdk::sdk_native_rows()) {
    // The merged lookup answers the SDK row ahead of the game-routine and symbol tables.
    const ext::NativeEntry found = ext::lookup_native(row.address);
    EXPECT_EQ(found.kind, ext::NativeKind::Handler) << row.entry.name;
    EXPECT_EQ(found.handler, row.entry.handler) << row.entry.name;
    EXPECT_EQ(found.name, row.entry.name);
    EXPECT_TRUE(names.insert(row.entry.name).second) << row.entry.name << " names two rows";
  }
  EXPECT_EQ(sdk::lookup_native(0x0202542C)->handler, sdk::lookup_native(0x020253E0)->handler);
}

}  // namespace
