// index/textures.json lives in the content folder, which the player can change: any text reads into
// an index without crashing, and an index written out reads back as the same index.
#include <cstdint>
#include <string_view>

#include "present/assets/texture_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto index = assetindex::textures_from_text(std::string_view(reinterpret_cast<const char*>(data), size));
  std::map<std::uint64_t, assetindex::IndexedTexture> entries;
  for (const auto& [key, name] : index) entries[key] = {name, 8, 8, 0};
  if (assetindex::textures_from_text(assetindex::textures_json(entries)) != index) __builtin_trap();
  return 0;
}
