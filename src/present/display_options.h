// How the presenter asks for the 3D picture to be drawn: the settings that change what the renderers
// produce, copied into each software-rasteriser target (the ones it draws with) and handed to the GPU
// renderer.
#pragma once

#include "video/raster3d/raster3d.h"

namespace present {

// The rasteriser's options (outline thickness, texture filtering, smooth toon), and enhancement.
struct DisplayOptions : raster3d::RasterOptions {
  bool enhanced_textures = false;  // texture, background and sprite enhancement
  bool operator==(const DisplayOptions&) const = default;
};

}  // namespace present
