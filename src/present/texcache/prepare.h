// The per-texture job of the GPU renderer: a new texture of a frame becomes RGBA8 pixels for its
// atlas, either the player's replacement image or the program's own enhancement at four times the DS
// size; on the way the DS texture is dumped when the player asked for dumps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/vram.h"
#include "present/texcache/key.h"

namespace texcache {

struct PreparedTexture {
  std::vector<std::uint8_t> pixels;  // RGBA8, rows of width x 4 bytes
  std::uint32_t width = 0, height = 0;
  TextureKey key = 0;
  double milliseconds = 0;
};

// What every preparation of a frame shares; read by several preparations at once.
struct PrepareContext {
  const vram::VramBanks& frame;
  const std::optional<std::filesystem::path>& dump_folder;
  const std::optional<std::filesystem::path>& mods_folder;
  const TextureIndex& index;
  float sharpness = 1.0f;
  float denoise = 0.5f;
};

PreparedTexture prepare_texture(const PrepareContext& context, TextureKey key, std::uint32_t teximage_param,
                                std::uint32_t pltt_base);

}  // namespace texcache
