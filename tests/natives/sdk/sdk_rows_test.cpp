// Every row of the SDK table is what the call entry finds at its address: thirty distinct natives serve
// the forty-six addresses.
#include <set>

#include <gtest/gtest.h>

#include "core/ext/lookup.h"
#include "natives/sdk/native_table.h"

namespace {

TEST(SdkRows, TheLookupAnswersEveryRowAndThirtyNativesServeThemAll) {
  std::set<ext::NativeHandler> natives;
  for (const auto& row : sdk::sdk_native_rows()) {
    // The merged lookup answers the SDK row ahead of the game-routine and symbol tables.
    const ext::NativeEntry found = ext::lookup_native(row.address);
    EXPECT_EQ(found.kind, ext::NativeKind::Handler) << row.entry.name;
    EXPECT_EQ(found.handler, row.entry.handler) << row.entry.name;
    EXPECT_EQ(found.name, row.entry.name);
    natives.insert(row.entry.handler);
  }
  EXPECT_EQ(natives.size(), 30u);
  EXPECT_EQ(sdk::lookup_native(0x0202542C)->handler, sdk::lookup_native(0x020253E0)->handler);
}

}  // namespace
