// Every row of the SDK table runs a native: thirty distinct ones serve the forty-six addresses.
#include <set>

#include <gtest/gtest.h>

#include "natives/sdk/native_table.h"

namespace {

TEST(SdkRows, EveryRowHasANativeAndThirtyServeThemAll) {
  std::set<ext::NativeHandler> natives;
  for (const auto& row : sdk::sdk_native_rows()) {
    EXPECT_NE(row.entry.handler, nullptr) << row.entry.name;
    natives.insert(row.entry.handler);
  }
  EXPECT_EQ(natives.size(), 30u);
  EXPECT_EQ(sdk::lookup_native(0x0202542C)->handler, sdk::lookup_native(0x020253E0)->handler);
}

}  // namespace
