// The test cartridge itself, run in-process: what the window must show comes from what it draws.
#include <gtest/gtest.h>

#include "extract/content.h"
#include "game/frame_driver.h"
#include "game/power_on.h"
#include "gui/drawing_cartridge.h"
#include "present/present.h"
#include "natives/sdk/engine_image.h"
#include "support/test_folder.h"

namespace {

// Each pixel takes four bytes, row by row, and the alpha byte is dropped so the result compares
// with rgb888; for x=5, y=7 on a 256-wide picture it reads from byte (7*256+5)*4 = 7188.
std::uint32_t rgba_at(const ppu::Rgba8Picture& p, std::uint32_t x, std::uint32_t y) {
  const auto* px = &p.rgba[(std::size_t{y} * p.width + x) * 4];
  return std::uint32_t{px[0]} << 16 | px[1] << 8 | px[2];
}

TEST(DrawingCartridge, PowersOnAndDrawsItsPicture) {
  support::TestFolder root;
  const auto content = root / "content";
  ASSERT_TRUE(extract::extract(content, gui::drawing_cartridge(), [](std::string_view, std::uint64_t, std::uint64_t) {}));
  auto engine = sdk::load_engine_image(content);
  ASSERT_TRUE(engine) << engine.error();
  game::MachineRecord record;
  record.machine = runtime::new_machine(std::move(*engine));
  EXPECT_EQ(game::power_on(*record.machine, record.host), std::vector<std::string>{});
  // Each of the three frames must return 0, as the cartridge's stubs do.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(game::run_frame(record), 0u);
  EXPECT_EQ(record.machine->messages, std::vector<std::string>{});

  auto presenter = present::new_presenter(1, false);
  ram::MemoryBus copy = ram::clone_bus(record.machine->bus);
  // Rendering reads `copy`, not the machine's own bus.
  const auto [top, bottom] = present::render_frame(presenter, copy);
  ASSERT_EQ(top.width, 256u);
  // Every 7th row and 5th column gives 28 by 52 samples; rows 28 and 35 straddle the white edge at
  // row 32, and columns 125 and 130 straddle the red/green edge at 128.
  for (std::uint32_t y = 0; y < 192; y += 7)
    for (std::uint32_t x = 0; x < 256; x += 5) {
      ASSERT_EQ(rgba_at(top, x, y), gui::rgb888(gui::upper_pixel(x, y))) << x << "," << y;
      ASSERT_EQ(rgba_at(bottom, x, y), gui::rgb888(gui::kBlue)) << x << "," << y;
    }
}

}  // namespace
