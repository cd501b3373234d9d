// The program's only window: the menu bar above a drawing area that shows the two DS screens side by
// side, each turned a quarter turn counter-clockwise (top screen on the left, touch screen on the
// right), scaled into the window with OpenGL. Also the once-a-second statistics in the title.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/app.h"
#include "video/ppu/picture.h"

namespace game {

// The combined picture of resolution N: 384N wide, 256N high.
inline constexpr std::uint32_t kPictureWidth = 384, kPictureHeight = 256;

// Composes the two screen pictures (each 256N x 192N) into the 384N x 256N picture, RGBA8 rows top
// to bottom: top-screen pixel (c, r) goes to column r, row 256N-1-c; the touch screen's to column
// 192N + r of the same row. Pictures of another size are a broken invariant.
std::vector<std::uint32_t> compose_screens(const ppu::Rgba8Picture& top, const ppu::Rgba8Picture& bottom,
                                           std::uint32_t n);

struct Viewport {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Viewport&) const = default;
};
// The picture centred in a W x H window at the largest scale that fits (not rounded to a whole
// number): black bars on two sides.
Viewport fit_picture(std::uint32_t window_width, std::uint32_t window_height);

// "Tandem+  (Nx, 3D on CPU|GPU)  game X ms/pass, display Y ms/frame, Z frames/s".
std::string title_text(std::uint64_t n, bool gpu_3d, double ms_per_pass, double ms_per_frame, double frames_per_second);

// The figures of one title update. None while the machine made no pass in the period: the title stays
// and the display figures keep adding up.
struct TitleFigures {
  double ms_per_pass = 0, ms_per_frame = 0, frames_per_second = 0;
};
std::optional<TitleFigures> title_figures(std::chrono::nanoseconds run_time, std::uint32_t passes,
                                          std::chrono::nanoseconds display_time, std::uint32_t displayed_frames,
                                          std::chrono::nanoseconds elapsed);

// The window size the settings keep after a resize to a logical size while (not) full screen.
std::optional<WindowSize> size_to_keep(const std::optional<WindowSize>& kept, bool full_screen, double width,
                                       double height);

// The window's blit: a texture of the combined picture drawn over the whole drawing area with the
// viewport above. Created when the drawing area first realises; it lives as long as the window.
struct GpuState {
  std::uint32_t texture = 0, program = 0, vertex_array = 0;
  std::uint32_t texture_width = 0, texture_height = 0;
  bool smooth = false;  // magnification filter linear (else nearest); minification is always linear
  // The drawing area's size in physical pixels, at least 1 x 1 each.
  std::uint32_t width = 1, height = 1;
  // The picture waiting to be uploaded at the next draw (empty when the texture is up to date).
  std::vector<std::uint32_t> pending;
  bool has_picture = false;  // the texture holds a picture (until it is made anew)
};

// Window operations the menus and the idle step use. Each does nothing before the window exists.
void request_redraw(App& app);
void end_event_loop(App& app);
void set_full_screen(App& app, bool on);
// Asks for an inner size of the drawing area in physical pixels (Actual Size).
void request_inner_size(App& app, std::uint32_t width, std::uint32_t height);
// Smooth window scaling on or off; the texture is made anew at width x height (its content is lost
// until the next redraw).
void set_blit_filter(App& app, bool smooth, std::uint32_t width, std::uint32_t height);
// A new resolution: the texture is made anew at width x height.
void resize_blit_texture(App& app, std::uint32_t width, std::uint32_t height);

// The redraw: renders the last frame (when there is one) into the two screen pictures, composes
// them into the GPU state's pending picture and updates the title's statistics. Called by the window
// when it draws.
void redraw(App& app);
// The close button: the machine is shut down in order, then the loop ends.
void close_requested(App& app);
// The presenter's resolution (the setting's before the presenter exists).
std::uint64_t current_resolution(const App& app);
// Takes the frames waiting in the channel when it begins, at most kMaxFramesPerStep of them (so a
// machine that sends faster than they are captured cannot hold the main thread), runs each through
// the presenter's capture step and keeps the last for the next redraw, which it requests. False when
// none was waiting.
inline constexpr std::size_t kMaxFramesPerStep = 8;
bool take_frames(App& app);
// What the loop runs when no idle step is plugged in: takes the waiting frames and asks for a redraw,
// or sleeps 1 ms when none came.
void default_idle(App& app);

// Makes the window (title "Tandem+", the saved or scaled size, the icon), runs the event loop until
// end_event_loop, then destroys the window. A window that cannot be made ends the program.
void run_event_loop(App& app);

}  // namespace game
