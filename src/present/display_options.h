// How the presenter asks for the 3D picture to be drawn: the settings that change what the renderers
// produce, copied into each software-rasteriser target and handed to the GPU renderer.
#pragma once

#include <cstdint>

namespace present {

struct DisplayOptions {
  std::uint64_t outline_thickness = 1;  // edge outline width in target pixels; 0 counts as 1
  bool texture_filtering = false;       // bilinear texel filtering
  bool smooth_toon = false;             // interpolated toon-table entries
  bool enhanced_textures = false;       // texture, background and sprite enhancement
  bool operator==(const DisplayOptions&) const = default;
};

}  // namespace present
