/*
 * Computes the layout of the window's picture: the screens turned and placed side by side, the
 * fitted viewport, the title text and its figures, and the window size to keep. Each function
 * works only on its arguments; compose_screens ends the program when a screen picture has the
 * wrong size.
 */
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "game/window.h"
#include "util.h"

namespace game {

std::vector<std::uint32_t> compose_screens(const ppu::Rgba8Picture& top, const ppu::Rgba8Picture& bottom,
                                           std::uint32_t n) {
  // 64-bit sizes keep sw * sh * 4 from overflowing at large N.
  const std::uint64_t sw = std::uint64_t{256} * n, sh = std::uint64_t{192} * n;
  for (const auto* p : {&top, &bottom})
    if (p->width != sw || p->height != sh || p->rgba.size() != sw * sh * 4)
      util::fatal(fmt::format("screen picture of {}x{} where {}x{} was due", p->width, p->height, sw, sh));
  // Each screen is turned a quarter, so the output is two screen heights wide and one screen width
  // high: N = 1 gives 384 x 256.
  const std::uint64_t width = sh * 2, height = sw;
  std::vector<std::uint32_t> out(width * height);
  // Copied in square tiles: the quarter turn reads rows and writes columns, and whole-row strides of
  // a power of two would otherwise keep evicting the cache lines being written.
  constexpr std::uint64_t kTile = 32;
  auto place = [&](const ppu::Rgba8Picture& pic, std::uint64_t column0) {
    const auto* src = pic.rgba.data();
    for (std::uint64_t r0 = 0; r0 < sh; r0 += kTile)
      for (std::uint64_t c0 = 0; c0 < sw; c0 += kTile)
        for (std::uint64_t c = c0; c < std::min(c0 + kTile, sw); ++c) {
          // Source column c becomes output row height - 1 - c, so with N = 1 top-screen pixel (0,
          // 0) goes to column 0, row 255.
          std::uint32_t* dst = out.data() + (height - 1 - c) * width + column0;
          // memcpy moves one 4-byte RGBA pixel into the uint32 slot without a cast, keeping the
          // byte order.
          for (std::uint64_t r = r0; r < std::min(r0 + kTile, sh); ++r) std::memcpy(&dst[r], src + (r * sw + c) * 4, 4);
        }
  };
  place(top, 0);
  place(bottom, sh);
  return out;
}

Viewport fit_picture(std::uint32_t window_width, std::uint32_t window_height) {
  const float w = static_cast<float>(window_width), h = static_cast<float>(window_height);
  const float s = std::min(w / static_cast<float>(kPictureWidth), h / static_cast<float>(kPictureHeight));
  const float pw = static_cast<float>(kPictureWidth) * s, ph = static_cast<float>(kPictureHeight) * s;
  return {(w - pw) / 2, (h - ph) / 2, pw, ph};
}

std::string title_text(std::uint64_t n, bool gpu_3d, double ms_per_pass, double ms_per_frame,
                       double frames_per_second) {
  return fmt::format("Tandem+  ({}x, 3D on {})  game {:.1f} ms/pass, display {:.1f} ms/frame, {:.0f} frames/s", n,
                     gpu_3d ? "GPU" : "CPU", ms_per_pass, ms_per_frame, frames_per_second);
}

std::optional<TitleFigures> title_figures(std::chrono::nanoseconds run_time, std::uint32_t passes,
                                          std::chrono::nanoseconds display_time, std::uint32_t displayed_frames,
                                          std::chrono::nanoseconds elapsed) {
  if (passes == 0) return std::nullopt;
  using Ms = std::chrono::duration<double, std::milli>;
  TitleFigures f;
  f.ms_per_pass = Ms(run_time).count() / passes;
  // No frame drawn in the period: nothing to divide, the display took no time.
  f.ms_per_frame = displayed_frames ? Ms(display_time).count() / displayed_frames : 0.0;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // E.g. 60 frames over 1.2 s gives 50 frames/s; an elapsed time of zero gives 0 instead of
  // dividing by zero.
  f.frames_per_second = seconds > 0 ? displayed_frames / seconds : 0.0;
  return f;
}

std::optional<WindowSize> size_to_keep(const std::optional<WindowSize>& kept, bool full_screen, double width,
                                       double height) {
  // While full screen, or below kMinWindowSize either way, the kept size stays; a larger size is
  // clamped to kMaxWindowSize in each direction.
  if (full_screen || width < kMinWindowSize || height < kMinWindowSize) return kept;
  return WindowSize{std::min(width, kMaxWindowSize), std::min(height, kMaxWindowSize)};
}

}  // namespace game
