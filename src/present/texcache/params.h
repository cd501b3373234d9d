// The filter strengths of the upscaling chain and the presets of the upscaling menus: what the presenter
// and the shell keep of the chain, without its pictures and passes.
#pragma once

#include <cstdint>

namespace texcache {

// Filter strengths (RCAS sharpness in stops, denoise 0-1) for textures and background planes.
struct EnhanceParams {
  float texture_sharpness = 1.0f;
  float texture_denoise = 0.5f;
  float background_sharpness = 1.0f;
  float background_denoise = 0.5f;
};
// The presets 0-2 of the upscaling menus (above 2 counts as 2): one pair set, the other kept.
EnhanceParams with_texture_level(EnhanceParams params, std::uint64_t level);
EnhanceParams with_background_level(EnhanceParams params, std::uint64_t level);

}  // namespace texcache
