// Golden scenes: whole pictures of busy scenes compared with reference PNGs that were checked by eye.
// TD_UPDATE_GOLDENS=1 writes the pictures instead (look at each before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "video/ppu/ppu.h"
#include "support/ppu_scene.h"

namespace {

std::filesystem::path golden(const std::string& name) {
  return std::filesystem::path(TD_TESTS_DIR) / "video" / "ppu" / "ppu_golden" / (name + ".png");
}

void check(const std::string& name, const ppu::Rgba8Picture& picture) {
  if (std::getenv("TD_UPDATE_GOLDENS")) {
    ASSERT_TRUE(support::write_png_rgba(golden(name), picture));
    return;
  }
  const auto expected = support::read_png_rgba(golden(name));
  ASSERT_TRUE(expected.has_value()) << golden(name);
  EXPECT_TRUE(*expected == picture) << name << " differs from its golden picture";
}

struct Scenes : support::PpuScene {
  Scenes() { support::build_showcase_scene(*this); }
};

TEST(PpuGolden, Showcase) {
  Scenes s;
  const auto layer1 = support::synthetic_3d(1, false);
  check("engine_a", ppu::render_picture(s.bus(), 0, &layer1.picture));
  check("engine_b", ppu::render_picture(s.bus(), 1, nullptr));
  const auto layer2 = support::synthetic_3d(2, false);
  const ppu::RenderScale two{{}, 2, &layer2.picture, &layer2.coverage};
  check("engine_a_x2", ppu::render_picture_scaled(s.bus(), 0, two));
  s.master_bright(1, 0x8008);
  check("engine_b_darkened", ppu::render_picture(s.bus(), 1, nullptr));
}

}  // namespace
