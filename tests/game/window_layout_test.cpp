/*
 * Checks the window's pure layout functions. These are the quarter-turned side-by-side composition
 * of both screens, the centred fit of the 384×256 picture into a window, the figures and text of
 * the title bar, and which window size is kept for the settings. Test pictures encode each pixel's
 * screen, column and row in its colour, so any misplaced pixel shows up in a direct comparison.
 */
#include <gtest/gtest.h>

#include "game/window.h"

namespace {

using game::WindowSize;

// A screen picture whose every pixel tells its screen, column and row.
ppu::Rgba8Picture screen(std::uint32_t n, std::uint8_t which) {
  ppu::Rgba8Picture p{256 * n, 192 * n, {}};
  p.rgba.resize(std::size_t{p.width} * p.height * 4);
  for (std::uint32_t r = 0; r < p.height; ++r)
    for (std::uint32_t c = 0; c < p.width; ++c) {
      auto* px = &p.rgba[(std::size_t{r} * p.width + c) * 4];
      px[0] = static_cast<std::uint8_t>(c);
      // The low byte of the column goes in red. The column's ninth bit and the row's low five bits
      // go in green. The row's upper bits and the screen tag 0x40 or 0x80 go in blue. For n ≤ 2,
      // with columns below 512 and rows below 384, no two pixels of the two screens share a
      // colour.
      px[1] = static_cast<std::uint8_t>(c >> 8 | r << 3);
      px[2] = static_cast<std::uint8_t>(r >> 5 | which);
      px[3] = 255;
    }
  return p;
}

std::uint32_t pixel(const ppu::Rgba8Picture& p, std::uint32_t c, std::uint32_t r) {
  std::uint32_t w;
  // The test reads the four bytes as one word in host order, the same form the composed output
  // holds.
  std::memcpy(&w, &p.rgba[(std::size_t{r} * p.width + c) * 4], 4);
  return w;
}

TEST(ComposeScreens, TurnsBothScreensAQuarterTurnSideBySide) {
  for (std::uint32_t n : {1u, 2u}) {
    SCOPED_TRACE(n);
    const auto top = screen(n, 0x40), bottom = screen(n, 0x80);
    const auto out = game::compose_screens(top, bottom, n);
    // Each screen turned a quarter is 192n wide and 256n tall, and two of them side by side make
    // 384n × 256n.
    const std::uint32_t w = 384 * n, h = 256 * n;
    ASSERT_EQ(out.size(), std::size_t{w} * h);
    // Every destination pixel comes from exactly one source pixel.
    for (std::uint32_t r = 0; r < 192 * n; ++r)
      for (std::uint32_t c = 0; c < 256 * n; ++c) {
        // Source (c, r) lands at row h−1−c and column r, a quarter turn counter-clockwise. For
        // example, with n = 1 the top screen's pixel (0, 0) ends at the bottom-left, row 255. The
        // bottom screen is shifted right by 192n columns.
        ASSERT_EQ(out[std::size_t{h - 1 - c} * w + r], pixel(top, c, r)) << c << "," << r;
        ASSERT_EQ(out[std::size_t{h - 1 - c} * w + 192 * n + r], pixel(bottom, c, r)) << c << "," << r;
      }
  }
}

TEST(ComposeScreens, APictureOfTheWrongSizeIsABrokenInvariant) {
  // Mismatched sizes throw, and so does a buffer one byte short.
  EXPECT_THROW(game::compose_screens(screen(1, 0), screen(2, 0), 1), util::Fatal);
  auto cut = screen(1, 0);
  cut.rgba.pop_back();
  EXPECT_THROW(game::compose_screens(screen(1, 0), cut, 1), util::Fatal);
}

// The scale is min(w/384, h/256). For 1000×1000 it is 2.604, giving a height of 666.7 centred at y
// 166.7. For 1152×100 it is 0.390625, giving a width of 150 centred at x 501. Scales below 1 are
// kept, as the 1×1 case shows.
TEST(FitPicture, CentresAtTheLargestScaleThatFits) {
  struct Case {
    std::uint32_t w, h;
    game::Viewport want;
  } cases[] = {
      {1000, 1000, {0, (1000 - 256 * (1000.f / 384)) / 2, 1000, 256 * (1000.f / 384)}},
      {384, 256, {0, 0, 384, 256}},
      {1152, 100, {(1152 - 150.f) / 2, 0, 150, 100}},
      {1, 1, {0, (1 - 256.f / 384) / 2, 1, 256.f / 384}},
  };
  for (const auto& c : cases) {
    const auto v = game::fit_picture(c.w, c.h);
    EXPECT_FLOAT_EQ(v.x, c.want.x) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(v.y, c.want.y) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(v.width, c.want.width) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(v.height, c.want.height) << c.w << "x" << c.h;
  }
}

TEST(Title, FiguresDivideByTheirCounts) {
  using namespace std::chrono;
  // No pass in the period: no figures, the title stays.
  EXPECT_FALSE(game::title_figures(milliseconds{5}, 0, milliseconds{3}, 10, seconds{1}));
  // 60 passes of 2 ms, 30 frames of 1.5 ms displayed over 1.5 s: 20 frames a second, not 30.
  const auto f = game::title_figures(milliseconds{120}, 60, microseconds{45000}, 30, milliseconds{1500});
  ASSERT_TRUE(f);
  EXPECT_DOUBLE_EQ(f->ms_per_pass, 2.0);
  EXPECT_DOUBLE_EQ(f->ms_per_frame, 1.5);
  EXPECT_DOUBLE_EQ(f->frames_per_second, 20.0);
  // Passes but nothing drawn: no division by zero.
  const auto g = game::title_figures(milliseconds{10}, 5, nanoseconds{0}, 0, seconds{2});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->ms_per_frame, 0.0);
  EXPECT_EQ(g->frames_per_second, 0.0);
}

TEST(Title, TextNamesScaleRendererAndFigures) {
  // The per-pass and per-frame times are rounded to one decimal and the frame rate to a whole
  // number, so 2.26 becomes 2.3 and 59.6 becomes 60. The flag chooses between CPU and GPU.
  EXPECT_EQ(game::title_text(3, false, 2.26, 1.04, 59.6),
            "Tandem+  (3x, 3D on CPU)  game 2.3 ms/pass, display 1.0 ms/frame, 60 frames/s");
  EXPECT_EQ(game::title_text(1, true, 0.0, 10.0, 0.4),
            "Tandem+  (1x, 3D on GPU)  game 0.0 ms/pass, display 10.0 ms/frame, 0 frames/s");
}

TEST(WindowSizeKept, IsTheLastSizeThatWasNotFullScreen) {
  std::optional<WindowSize> kept;
  kept = game::size_to_keep(kept, false, 800, 600);
  EXPECT_EQ(kept, (WindowSize{800, 600}));
  kept = game::size_to_keep(kept, true, 1920, 1080);  // full screen: not kept
  EXPECT_EQ(kept, (WindowSize{800, 600}));
  kept = game::size_to_keep(kept, false, 40, 600);  // below the smallest size the settings take
  EXPECT_EQ(kept, (WindowSize{800, 600}));
  kept = game::size_to_keep(kept, false, 1000, 700);
  EXPECT_EQ(kept, (WindowSize{1000, 700}));
}

}  // namespace
