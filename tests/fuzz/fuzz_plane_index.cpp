// index/planes.json lives in the content folder, which the player can change: any text reads into an
// index without crashing, and an index written out reads back as the same index.
#include <cstdint>
#include <string_view>

#include "present/assets/plane_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto index = assetindex::planes_from_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (assetindex::planes_from_text(assetindex::planes_json(index)) != index) __builtin_trap();
  return 0;
}
