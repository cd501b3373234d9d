/*
 * Turns one texture of a frame into RGBA8 pixels. The texture is decoded from VRAM and, when a
 * dump folder is set, the decoded picture is dumped. A mod image for its key is used when a mods
 * folder is set and one loads; otherwise the decoded picture is enhanced. The elapsed time of all
 * these steps comes back with the pixels.
 */
#include "present/texcache/prepare.h"

#include <chrono>

#include "present/texcache/files.h"
#include "present/texcache/fsr.h"
#include "present/texcache/image.h"

namespace texcache {

namespace {

std::optional<std::string> name_of(const TextureIndex& index, TextureKey key) {
  const auto it = index.find(key);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

}  // namespace

PreparedTexture prepare_texture(const PrepareContext& context, TextureKey key, std::uint32_t teximage_param,
                                std::uint32_t pltt_base) {
  const auto start = std::chrono::steady_clock::now();
  const RgbaF32Image decoded = decode_texture(context.frame, teximage_param, pltt_base);
  // The dump holds the texture as the game has it, never the enhanced one.
  if (context.dump_folder) write_png(*context.dump_folder, "textures", key, name_of(context.index, key), decoded);
  std::optional<Rgba8Image> image;
  if (context.mods_folder) image = load_mod(*context.mods_folder, "textures", key, name_of(context.index, key));
  // When no mod loads, image is filled here, so the dereference on the return line always has a
  // value.
  if (!image) image = enhance_texture_rgba8(decoded, teximage_param, context.sharpness, context.denoise);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  return {std::move(image->pixels), image->width, image->height, key, took.count()};
}

}  // namespace texcache
