// Texture and model files come from the content folder's assets; no file may crash the reader or give
// a texture field outside its range, and the texture scan's slices must stay inside the file.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "present/assets/nns3d.h"
#include "present/texcache/key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = std::make_shared<const util::Bytes>(data, data + size);
  if (size >= 2) (void)nns3d::parse_dict(*bytes, std::uint64_t{data[0]} | std::uint64_t{data[1]} << 8);
  auto file = nns3d::parse_file(*bytes);
  if (!file) return 0;
  for (const auto& [tag, block] : file->blocks) {
    if (block.offset + 4 > size) __builtin_trap();
    auto tex0 = nns3d::parse_tex0(bytes, block.offset);
    if (!tex0) continue;
    if (tex0->bytes != bytes) __builtin_trap();
    for (const auto& t : tex0->textures) {
      if (t.format > 7 || t.width < 8 || t.width > 1024 || t.height < 8 || t.height > 1024) __builtin_trap();
      if (t.name.size() > 32) __builtin_trap();  // 16 characters of at most two UTF-8 bytes
      const std::uint64_t start = std::min<std::uint64_t>(tex0->texel_data + t.offset, size);
      const std::uint64_t palette = tex0->palettes.empty()
                                        ? size
                                        : std::min<std::uint64_t>(tex0->palette_data + tex0->palettes[0].offset, size);
      (void)texcache::texture_key(t.param, util::ByteView(*bytes).subspan(start), {},
                                  util::ByteView(*bytes).subspan(palette));
    }
  }
  return 0;
}
