/*
 * Builds the GTK window, runs its poll-style event loop and draws the combined picture with
 * OpenGL. on_realize creates the GpuState (shader program, empty vertex array, texture) and
 * publishes it in app.gpu, and on_unrealize frees it. redraw fills gpu.pending, and on_render
 * uploads that into the texture before drawing a quad into the viewport that fit_picture gives. GL
 * calls made outside render first make the area's context current. SIGTERM, SIGINT and SIGHUP are
 * routed through the GLib main context, so they end the loop on the main thread as closing the
 * window does.
 */
#include "game/window.h"

#include <epoxy/gl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "game/gtk_dialogs.h"
#include "util.h"

namespace game {

namespace {

// No vertex data is used: bits 0 and 1 of gl_VertexID pick x and y, so IDs 0..3 give (-1,-1),
// (1,-1), (-1,1), (1,1), a strip covering the viewport. uv flips y because the picture's rows run
// top to bottom while GL's y runs up: vertex 2 at (-1,1) gets uv (0,0).
constexpr const char* kVertexShader = R"(#version 330 core
out vec2 uv;
void main() {
  vec2 p = vec2((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? 1.0 : -1.0);
  uv = vec2((p.x + 1.0) / 2.0, (1.0 - p.y) / 2.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Samples whatever texture is bound to unit 0, which on_render sets as the sampler's unit.
constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 uv;
out vec4 colour;
uniform sampler2D picture;
void main() { colour = texture(picture, uv); }
)";

// A compile error ends the program with the driver's info log, cut to the 1024-byte buffer.
GLuint compile(GLenum kind, const char* text) {
  const GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    util::fatal(fmt::format("blit shader: {}", log));
  }
  return s;
}

// The shaders are deleted right after linking; the program keeps them attached, so later only the
// program needs deleting, as on_unrealize does.
GLuint link_blit_program() {
  const GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader), fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
  const GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  glLinkProgram(p);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) util::fatal("blit shader program does not link");
  return p;
}

// The texture of the combined picture; its content is undefined until the next upload.
void make_texture(GpuState& gpu, std::uint32_t width, std::uint32_t height) {
  // The texture is deleted and made anew rather than resized in place; the caller must have the
  // area's GL context current.
  if (gpu.texture) glDeleteTextures(1, &gpu.texture);
  glGenTextures(1, &gpu.texture);
  glBindTexture(GL_TEXTURE_2D, gpu.texture);
  // Storage is allocated without data; the next pending upload in on_render fills it at exactly
  // texture_width x texture_height.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, nullptr);
  // Only level 0 exists; no mipmaps are built.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // Only magnification follows the smooth setting; shrinking below the picture's size always
  // filters linearly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, gpu.smooth ? GL_LINEAR : GL_NEAREST);
  gpu.texture_width = width;
  gpu.texture_height = height;
  // A pending picture is dropped because it was sized for the old texture; uploading it would read
  // the wrong number of pixels.
  gpu.pending.clear();
}

// Narrowed to 32 bits; the value is the N of the picture's 384N x 256N size.
std::uint32_t resolution_of(const App& app) { return static_cast<std::uint32_t>(current_resolution(app)); }

void on_realize(GtkGLArea* area, gpointer data) {
  auto& app = *static_cast<App*>(data);
  gtk_gl_area_make_current(area);
  if (gtk_gl_area_get_error(area)) util::fatal("the window's OpenGL context could not be made");
  // The state is built fully before it is stored in app.gpu, so the handlers that return early on
  // a null gpu never see it half made.
  auto gpu = std::make_shared<GpuState>();
  gpu->program = link_blit_program();
  // An empty vertex array object is still bound for drawing, since a core 3.3 context does not
  // draw without one; positions come from gl_VertexID.
  glGenVertexArrays(1, &gpu->vertex_array);
  gpu->smooth = app.values.smooth_window_scaling;
  const auto n = resolution_of(app);
  // The initial texture follows the current resolution, e.g. N = 2 gives 768 x 512.
  make_texture(*gpu, kPictureWidth * n, kPictureHeight * n);
  app.gpu = std::move(gpu);
}

void on_unrealize(GtkGLArea* area, gpointer data) {
  auto& app = *static_cast<App*>(data);
  if (!app.gpu) return;
  // The context is made current so the deletions act on the area's own objects; app.gpu is reset
  // last, so later callers find no GPU state.
  gtk_gl_area_make_current(area);
  glDeleteTextures(1, &app.gpu->texture);
  glDeleteVertexArrays(1, &app.gpu->vertex_array);
  glDeleteProgram(app.gpu->program);
  app.gpu.reset();
}

void on_resize(GtkGLArea*, gint width, gint height, gpointer data) {
  auto& app = *static_cast<App*>(data);
  if (!app.gpu) return;
  // Clamped to 1 so fit_picture and the viewport never work with a zero size.
  app.gpu->width = static_cast<std::uint32_t>(std::max(width, 1));
  app.gpu->height = static_cast<std::uint32_t>(std::max(height, 1));
}

gboolean on_render(GtkGLArea*, GdkGLContext*, gpointer data) {
  auto& app = *static_cast<App*>(data);
  // redraw runs first so that a picture composed for this draw is uploaded in the same call;
  // app.gpu exists because GTK realizes the area before it renders.
  redraw(app);
  auto& gpu = *app.gpu;
  if (!gpu.pending.empty()) {
    glBindTexture(GL_TEXTURE_2D, gpu.texture);
    // An alignment of 4 matches rows of 32-bit pixels, so any width uploads without row padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The whole texture is replaced in one call, so pending must hold texture_width x
    // texture_height pixels.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(gpu.texture_width),
                    static_cast<GLsizei>(gpu.texture_height), GL_RGBA, GL_UNSIGNED_BYTE, gpu.pending.data());
    gpu.pending.clear();
  }
  // The full-area viewport comes first so the clear blackens the whole area, including the bars
  // fit_picture leaves.
  glViewport(0, 0, static_cast<GLsizei>(gpu.width), static_cast<GLsizei>(gpu.height));
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (gpu.has_picture) {
    // E.g. a 1920 x 1080 area: the scale is min(5, 4.21875) = 4.21875, giving a 1620 x 1080
    // picture at x 150, y 0.
    const Viewport v = fit_picture(gpu.width, gpu.height);
    glViewport(static_cast<GLint>(std::lround(v.x)), static_cast<GLint>(std::lround(v.y)),
               static_cast<GLsizei>(std::lround(v.width)), static_cast<GLsizei>(std::lround(v.height)));
    glUseProgram(gpu.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, gpu.texture);
    glUniform1i(glGetUniformLocation(gpu.program, "picture"), 0);
    glBindVertexArray(gpu.vertex_array);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
  }
  glFlush();
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& app = *static_cast<App*>(data);
  close_requested(app);
  return TRUE;  // the window is destroyed when the loop has ended
}

// A player who logs out, closes the terminal or presses Control+C there gets what closing the
// window gives: the final save, the settings, the recording dealt with, status 0.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

gboolean on_ending_signal(gpointer data) {
  auto& app = *static_cast<App*>(data);
  // G_SOURCE_CONTINUE keeps the handler installed, so a second signal during shutdown comes here
  // again; the quit_requested check keeps it from starting the close twice.
  app.ended_by_signal = true;
  // A signal that comes while a dialog waits (the import's chooser or its question) is delivered by
  // the dialog's own loop: the dialog is answered as cancelled so that its action does nothing and
  // returns, and the event loop then ends.
  dismiss_dialogs();
  if (!app.quit_requested) close_requested(app);
  return G_SOURCE_CONTINUE;
}

gboolean on_configure(GtkWidget* window, GdkEvent*, gpointer data) {
  auto& app = *static_cast<App*>(data);
  gint w = 0, h = 0;
  // The size read here is in logical units; size_to_keep ignores it while full screen and outside
  // the allowed range.
  gtk_window_get_size(GTK_WINDOW(window), &w, &h);
  app.saved_size = size_to_keep(app.saved_size, app.full_screen, w, h);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& app = *static_cast<App*>(data);
  // Tracked so on_configure does not keep the full-screen size as the window size.
  app.full_screen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean on_any_event(GtkWidget*, GdkEvent* event, gpointer data) {
  auto& app = *static_cast<App*>(data);
  // The plugged-in handler decides: TRUE stops GTK's further handling of the event, and with no
  // handler every event goes on as usual.
  return app.on_event && app.on_event(app, event) ? TRUE : FALSE;
}

// The icon: the two screens side by side, as the window shows them.
GdkPixbuf* make_icon() {
  // A 256 x 256 RGBA picture drawn pixel by pixel: bands 48 rows high at top and bottom, 16
  // columns wide at the sides and an 8-column divider at x 124..131 take the frame colour; the
  // rest takes one colour left of x 128 and another from there on.
  constexpr int kSize = 256;
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize);
  // A failed allocation gives no icon, and run_event_loop then sets none.
  if (!icon) return nullptr;
  // Rows may be padded, so pixels are addressed through the row stride rather than 4 x width.
  const int stride = gdk_pixbuf_get_rowstride(icon);
  guchar* px = gdk_pixbuf_get_pixels(icon);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      guchar* p = px + y * stride + x * 4;
      const bool frame = y < 48 || y >= 208 || x < 16 || x >= 240 || (x >= 124 && x < 132);
      const bool right = x >= 128;
      p[0] = frame ? 40 : (right ? 90 : 230);
      p[1] = frame ? 40 : (right ? 170 : 120);
      p[2] = frame ? 48 : (right ? 240 : 60);
      p[3] = 255;
    }
  }
  return icon;
}

}  // namespace

void request_redraw(App& app) {
  // Only queues a render; the draw itself happens in on_render when the loop delivers it.
  if (app.picture_area) gtk_gl_area_queue_render(GTK_GL_AREA(app.picture_area));
}

// Only sets a flag; the loop sees it after the events being delivered, so the window outlives this
// call.
void end_event_loop(App& app) { app.quit_requested = true; }

void set_full_screen(App& app, bool on) {
  if (!app.window) return;
  if (on)
    gtk_window_fullscreen(GTK_WINDOW(app.window));
  else
    gtk_window_unfullscreen(GTK_WINDOW(app.window));
}

void request_inner_size(App& app, std::uint32_t width, std::uint32_t height) {
  if (!app.window || !app.picture_area) return;
  // The window's size is asked for in logical units; the drawing area gets what is left under the
  // menu bar, so the menu bar's height is added.
  const int scale = std::max(gtk_widget_get_scale_factor(app.window), 1);
  const int menu = app.menu_bar_box ? gtk_widget_get_allocated_height(app.menu_bar_box) : 0;
  // E.g. 1536 x 1024 physical pixels at scale 2 with a 30-unit menu bar asks for 768 x 542.
  gtk_window_resize(GTK_WINDOW(app.window), std::max(1, static_cast<int>(width) / scale),
                    std::max(1, static_cast<int>(height) / scale + menu));
}

void set_blit_filter(App& app, bool smooth, std::uint32_t width, std::uint32_t height) {
  // Before the area is realized there is no texture to remake, so nothing happens.
  if (!app.gpu || !app.picture_area) return;
  gtk_gl_area_make_current(GTK_GL_AREA(app.picture_area));
  app.gpu->smooth = smooth;
  make_texture(*app.gpu, width, height);
  // The new texture holds nothing yet, so on_render only clears to black until a picture is set
  // again.
  app.gpu->has_picture = false;
}

void resize_blit_texture(App& app, std::uint32_t width, std::uint32_t height) {
  // Keeps the current filter; when there is no GPU state, set_blit_filter returns at once.
  set_blit_filter(app, app.gpu ? app.gpu->smooth : false, width, height);
}

void run_event_loop(App& app) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) util::fatal("the window could not be made");
  app.window = window;
  gtk_window_set_title(GTK_WINDOW(window), "Tandem+");
  // The saved size wins; otherwise the picture at the window scale is used, e.g. scale 2 gives 768
  // x 512.
  const double w = app.saved_size ? app.saved_size->width : kPictureWidth * double(app.window_scale);
  const double h = app.saved_size ? app.saved_size->height : kPictureHeight * double(app.window_scale);
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(w), static_cast<int>(h));
  if (GdkPixbuf* icon = make_icon()) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  app.menu_bar_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  app.picture_area = gtk_gl_area_new();
  // OpenGL 3.3 matches the #version 330 core shaders.
  gtk_gl_area_set_required_version(GTK_GL_AREA(app.picture_area), 3, 3);
  gtk_gl_area_set_has_alpha(GTK_GL_AREA(app.picture_area), FALSE);
  gtk_widget_set_hexpand(app.picture_area, TRUE);
  gtk_widget_set_vexpand(app.picture_area, TRUE);
  // The drawing area takes focus and asks for button, motion and key events, which on_any_event
  // hands to the plugged-in handler.
  gtk_widget_set_can_focus(app.picture_area, TRUE);
  gtk_widget_add_events(app.picture_area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                              GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
  gtk_box_pack_start(GTK_BOX(box), app.menu_bar_box, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), app.picture_area, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  g_signal_connect(app.picture_area, "realize", G_CALLBACK(on_realize), &app);
  g_signal_connect(app.picture_area, "unrealize", G_CALLBACK(on_unrealize), &app);
  g_signal_connect(app.picture_area, "resize", G_CALLBACK(on_resize), &app);
  g_signal_connect(app.picture_area, "render", G_CALLBACK(on_render), &app);
  g_signal_connect(app.picture_area, "event", G_CALLBACK(on_any_event), &app);
  g_signal_connect(window, "event", G_CALLBACK(on_any_event), &app);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &app);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &app);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &app);

  // Runs before gtk_widget_show_all so that any widgets it adds are shown with the rest.
  if (app.on_window_created) app.on_window_created(app);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(app.picture_area);

  // The signals are taken by the loop's own context (GLib turns them into events), so the ending runs
  // on this thread like any other.
  std::vector<guint> signal_sources;
  for (const int sig : kEndingSignals) signal_sources.push_back(g_unix_signal_add(sig, on_ending_signal, &app));

  // Poll mode: deliver what is pending, then run the idle step, until the loop is asked to end.
  while (!app.quit_requested) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    // Checked again because a handler delivered above may have ended the loop; the idle step must
    // not run after that.
    if (app.quit_requested) break;
    // default_idle either takes frames or sleeps 1 ms, so this loop does not spin when nothing
    // arrives.
    if (app.idle)
      app.idle(app);
    else
      default_idle(app);
  }
  // The window is destroyed only after the loop, and the events the destruction raises are
  // delivered before the signal sources go.
  gtk_widget_destroy(window);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  // The signal sources are removed once no loop will run them.
  for (const guint source : signal_sources) g_source_remove(source);
  // Cleared so the window operations, which check these pointers, do nothing from now on.
  app.window = app.menu_bar_box = app.picture_area = nullptr;
}

}  // namespace game
