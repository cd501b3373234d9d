// The SDK table's own lookup and the shared no-op native.
#include "natives/sdk/native_table.h"

#include "natives/sdk/native_rows.h"

namespace sdk {

using detail::kSdkNatives;

std::uint32_t nop(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t) { return 0; }

std::span<const ext::NativeRow> sdk_native_rows() { return kSdkNatives; }

std::optional<ext::NativeEntry> lookup_native(std::uint32_t address) {
  if (const ext::NativeRow* found = ext::find_row(kSdkNatives, address)) return found->entry;
  return std::nullopt;
}

}  // namespace sdk
