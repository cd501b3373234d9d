/*
 * Runs the shell's work on the GTK main thread and routes window events into the emulated input.
 * idle_step drains menu clicks into menu_action, polls the gamepad and shows a reported fault or
 * notice as a modal dialog. It then hands keys and touch to the shared input state. Key events go
 * through a KeyboardState kept beside the App. release_input raises a counter that makes that
 * state drop its held keys on the next key event. install_shell connects these functions to the
 * App's callbacks.
 */
#include "game/idle.h"

#include <gtk/gtk.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "game/audio.h"
#include "game/battery.h"
#include "game/gamepad.h"
#include "game/input.h"
#include "game/machine_thread.h"
#include "game/menu_bar.h"
#include "game/shutdown.h"
#include "game/window.h"
#include "present/present.h"
#include "util.h"

namespace game {

namespace {

constexpr const char* kProblemTitle = "Tandem+ hit a problem";
constexpr const char* kAboutText =
    "Tandem+ runs one Nintendo DS game natively from your own copy of it.\n\n"
    "Nintendo DS is a trademark of Nintendo. Tandem+ is not made or endorsed by Nintendo; the game and "
    "its contents belong to their owners. The libraries it is built with are named under Help, "
    "Third-Party Notices.";

// Counts release_input calls, so that the keyboard state beside the App forgets its held keys too.
std::atomic<std::uint64_t> g_releases{0};

// The keyboard state that lives beside the App: which physical keys hold which buttons.
struct InputSide {
  KeyboardState keyboard;
  // The g_releases value last acted on; a different current value means a release happened since.
  std::uint64_t releases_seen = 0;
};

// The fault text goes in parentheses, and the recording note is added only when a session folder
// exists.
std::string problem_text(const App& app, const std::string& fault) {
  std::string note;
  if (app.session_folder)
    note = fmt::format(
        "\n\nA recording of this session was kept in:\n{}\nSending it with a bug report lets the problem be "
        "replayed exactly.",
        app.session_folder->string());
  return fmt::format(
      "Part of the game stopped working, so the game may not respond as it should. Your save is kept as of its "
      "last write.\n\n({}){}",
      fault, note);
}

// A modal dialog: the key and button releases it swallowed never reach the window.
void modal(App& app, Dialogs& dialogs, std::string_view title, std::string_view text) {
  dialogs.message(title, text);
  release_input(app);
}

// Touch is sent only while the left button is held, the GPU window exists and the caller allows
// it. Keyboard and gamepad masks are ORed, so a button held on either counts.
void pass_input(App& app, bool touch_allowed) {
  std::optional<TouchPoint> touch;
  if (touch_allowed && app.mouse_held && app.gpu)
    touch = touch_point(app.gpu->width, app.gpu->height, app.cursor_x, app.cursor_y);
  // Without shared state nothing is sent, even though the touch was worked out.
  if (!app.shared) return;
  const auto keys = static_cast<std::uint16_t>(app.keyboard_mask | app.gamepad_mask);
  // All four fields change in one update, so pen_down and its coordinates always agree; a lifted
  // pen sends 0,0.
  app.shared->update_input([&](InputState& in) {
    in.keys = keys;
    in.pen_down = touch ? 1 : 0;
    in.touch_x = touch ? touch->x : 0;
    in.touch_y = touch ? touch->y : 0;
  });
}

// Restarting actions: the machine ends before the settings are written and the new run starts.
void restart(App& app) {
  shutdown_machine(app, false);
  restart_program(app);
  // Ending the loop comes last, after the new run has been started.
  end_event_loop(app);
}

// Gives the item's position in a fixed menu group, or nullopt. The position indexes the group's
// value table.
template <std::size_t N>
std::optional<std::size_t> index_in(const std::array<ItemId, N>& items, ItemId item) {
  for (std::size_t i = 0; i < N; ++i)
    if (items[i] == item) return i;
  return std::nullopt;
}

// Handles the radio groups and the output device list; false only when the item belongs to none of
// them.
bool list_action(App& app, Menus& m, ItemId item) {
  if (auto k = index_in(m.volume, item)) {
    m.radio(m.volume, *k);
    app.values.volume = VOLUME_STEPS[*k];
    if (app.volume_cell) app.volume_cell->store(VOLUME_STEPS[*k], std::memory_order_relaxed);
  } else if (auto c = index_in(m.clock, item)) {
    m.radio(m.clock, *c);
    app.values.clock_hours = CLOCK_OFFSETS[*c];
    // Hours become seconds: an offset of 2 gives 7200.
    clock_offset_seconds() = CLOCK_OFFSETS[*c] * 3600;
  } else if (auto r = index_in(m.resolution, item)) {
    m.radio(m.resolution, *r);
    // Menu positions count from 0, so position 2 means scale 3 and a blit texture three times the
    // picture's size.
    const std::uint64_t n = *r + 1;
    app.values.resolution = n;
    // The presenter is reconfigured and the texture resized only when the scale really changes.
    if (app.presenter && n != app.presenter->scale) {
      app.presenter->scale = n;
      apply_graphics_options(app);
      if (app.gpu) resize_blit_texture(app, static_cast<std::uint32_t>(kPictureWidth * n),
                                       static_cast<std::uint32_t>(kPictureHeight * n));
    }
  } else if (auto b = index_in(m.background_upscaling, item)) {
    m.radio(m.background_upscaling, *b);
    app.values.background_upscaling = *b;
    if (app.presenter)
      present::set_enhancement(*app.presenter, texcache::with_background_level(app.presenter->enhance, *b));
  } else if (auto t = index_in(m.texture_upscaling, item)) {
    m.radio(m.texture_upscaling, *t);
    app.values.texture_upscaling = *t;
    if (app.presenter)
      present::set_enhancement(*app.presenter, texcache::with_texture_level(app.presenter->enhance, *t));
  } else if (auto k2 = index_in(m.controls, item)) {
    // The slot and the keyboard state reach each other on the next key event, when key_changed
    // copies app.rebinding into the keyboard state.
    app.rebinding = *k2;
    m.set_label(item, rebinding_label(*k2));
  } else {
    // The device list is built at run time, so it is searched pair by pair (first is the item,
    // second the device). Exactly the clicked item ends up checked, and a restart happens only for
    // a different device.
    for (std::size_t d = 0; d < m.output_devices.size(); ++d) {
      if (m.output_devices[d].first != item) continue;
      for (std::size_t e = 0; e < m.output_devices.size(); ++e) m.set_checked(m.output_devices[e].first, e == d);
      if (m.output_devices[d].second != app.values.output) {
        app.values.output = m.output_devices[d].second;
        restart(app);
      }
      return true;
    }
    return false;
  }
  return true;
}

void show_folder(const std::optional<std::filesystem::path>& path) {
  if (path) start_detached({"xdg-open", path->string()});
}

}  // namespace

// Smooth motion prefers the live presenter's value, and gpu_renderer shows whether GPU 3D is
// actually running rather than what was saved.
MenuChoices menu_choices(const App& app) {
  const Settings& v = app.values;
  MenuChoices c;
  c.resolution = current_resolution(app);
  c.background_preset = v.background_upscaling;
  c.texture_preset = v.texture_upscaling;
  c.smooth_motion = app.presenter ? app.presenter->smooth_motion : v.smooth_motion;
  c.texture_filtering = v.texture_filtering;
  c.smooth_toon_shading = v.smooth_toon_shading;
  c.outlines_at_ds_thickness = v.outlines_at_ds_thickness;
  c.anti_aliasing = v.anti_aliasing;
  c.enhanced_textures = v.enhanced_textures;
  c.smooth_window_scaling = v.smooth_window_scaling;
  c.gpu_renderer = app.gpu_3d_name.has_value();
  c.keys = app.keys;
  c.english = v.english;
  c.keep_recordings = v.keep_recordings;
  c.gamepad = v.gamepad;
  c.mic = v.mic;
  c.output = v.output;
  c.clock_hours = v.clock_hours;
  c.volume = v.volume;
  c.output_devices = list_output_devices();
  return c;
}

// Copies the check items from the menus into both the settings and the presenter. Outline
// thickness follows the scale when checked (scale 3 gives 3), and is otherwise 1. Does nothing
// until both the menus and the presenter exist.
void apply_graphics_options(App& app) {
  if (!app.menus || !app.presenter) return;
  Menus& m = *app.menus;
  const std::uint64_t n = app.presenter->scale;
  present::DisplayOptions options;
  options.outline_thickness = m.checked(m.outlines_at_ds_thickness) ? n : 1;
  options.texture_filtering = m.checked(m.texture_filtering);
  options.smooth_toon = m.checked(m.smooth_toon_shading);
  options.enhanced_textures = m.checked(m.enhanced_textures);
  app.values.texture_filtering = options.texture_filtering;
  app.values.smooth_toon_shading = options.smooth_toon;
  app.values.outlines_at_ds_thickness = m.checked(m.outlines_at_ds_thickness);
  app.values.enhanced_textures = options.enhanced_textures;
  app.values.anti_aliasing = m.checked(m.anti_aliasing);
  present::reconfigure(*app.presenter, n, options, app.values.anti_aliasing);
}

// The App's masks clear at once. The keyboard state beside the App learns of it only on its next
// key event, through g_releases.
void release_input(App& app) {
  app.keyboard_mask = 0;
  app.mouse_held = false;
  g_releases.fetch_add(1, std::memory_order_relaxed);
}

void menu_action(App& app, Dialogs& dialogs, ItemId item) {
  if (!app.menus) return;
  Menus& m = *app.menus;
  // The item's checked state, taken as the new value of whichever setting it toggles.
  const bool on = m.checked(item);
  if (item == m.quit) {
    shutdown_machine(app, false);
    end_event_loop(app);
  } else if (item == m.import_save) {
    if (!app.save_path) return;
    // import_save is given a way to stop the machine itself. Any result but NothingDone restarts
    // the program.
    const auto result = import_save(*app.save_path, dialogs, [&] { shutdown_machine(app, false); });
    release_input(app);
    if (result != ImportResult::NothingDone) {
      restart_program(app);
      end_event_loop(app);
    }
  } else if (item == m.export_save) {
    if (app.save_path) export_save(*app.save_path, dialogs);
    release_input(app);
  } else if (item == m.english) {
    app.values.english = on;
    restart(app);
  } else if (item == m.keep_recordings) {
    app.values.keep_recordings = on;
  } else if (item == m.close_lid) {
    app.lid_item_checked = on;
    update_lid(app);
  } else if (item == m.use_microphone) {
    app.values.mic = on;
    if (app.shared) app.shared->update_input([&](InputState& in) { in.mic_enabled = on; });
  } else if (item == m.show_game_folder) {
    show_folder(app.user_folder);
  } else if (item == m.reset_keys) {
    app.keys = DEFAULT_KEYS;
    refresh_control_labels(m, app.keys);
  } else if (item == m.use_gamepad) {
    app.values.gamepad = on;
  } else if (item == m.about) {
    modal(app, dialogs, "About Tandem+", kAboutText);
  } else if (item == m.notices) {
    // Shows the notices file's folder when the path is found, and otherwise explains in a dialog.
    if (const auto path = third_party_notices_path(app.user_folder))
      show_folder(path);
    else
      modal(app, dialogs, "Third-Party Notices",
            "THIRD_PARTY_NOTICES.txt is not beside the program (a development build: tools/package/notices writes it).");
  } else if (item == m.full_screen) {
    set_full_screen(app, on);
  } else if (item == m.smooth_motion) {
    app.values.smooth_motion = on;
    if (app.presenter) app.presenter->smooth_motion = on;
  } else if (item == m.gpu_3d) {
    // enable_gpu gives a name on success. A failed switch-on unchecks the item again, and the
    // saved setting follows what really runs.
    if (app.presenter) app.gpu_3d_name = present::enable_gpu(*app.presenter, on);
    if (on && !app.gpu_3d_name) m.set_checked(item, false);
    app.values.gpu = app.gpu_3d_name.has_value();
  } else if (item == m.smooth_window_scaling) {
    app.values.smooth_window_scaling = on;
    const auto n = static_cast<std::uint32_t>(current_resolution(app));
    // The filter is applied at the current scale's texture size, for example 3 times the picture.
    if (app.gpu) set_blit_filter(app, on, kPictureWidth * n, kPictureHeight * n);
  } else if (item == m.texture_filtering || item == m.smooth_toon_shading || item == m.outlines_at_ds_thickness ||
             item == m.anti_aliasing || item == m.enhanced_textures) {
    apply_graphics_options(app);
  } else if (item == m.actual_size) {
    const auto n = static_cast<std::uint32_t>(current_resolution(app));
    if (app.gpu) request_inner_size(app, kPictureWidth * n, kPictureHeight * n);
  } else {
    // Every remaining item is a radio group or output device entry; list_action returns false for
    // any other item and nothing happens.
    list_action(app, m, item);
  }
}

void idle_step(App& app, Dialogs& dialogs) {
  // Once an action has ended the loop (Quit, a restart) its shutdown has written the settings and
  // nothing further is acted on.
  while (app.menus && app.menus->backend && !app.quit_requested) {
    const auto item = app.menus->backend->next_event();
    if (!item) break;
    menu_action(app, dialogs, *item);
    if (!app.quit_requested) write_settings(app);
  }
  // Polled every step even with the setting off, so connections stay current; poll then gives 0.
  if (app.gamepad) app.gamepad_mask = app.gamepad->poll(app.values.gamepad);
  // The atomic flag is read first, so take_fault is called only once a fault has been reported.
  if (app.shared && app.shared->fault_reported.load()) {
    if (const auto fault = app.shared->take_fault()) modal(app, dialogs, kProblemTitle, problem_text(app, *fault));
  }
  bool touch_allowed = true;
  if (app.shared) {
    if (const auto notice = app.shared->take_notice()) {
      modal(app, dialogs, "Tandem+", *notice);
      // On a step that showed a notice, no touch goes out.
      touch_allowed = false;
    }
  }
  pass_input(app, touch_allowed);
  // Sleeps 1 ms only when take_frames reports nothing taken, so the loop does not spin.
  if (!take_frames(app)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace {

void key_changed(App& app, InputSide& side, const GdkEventKey& e) {
  // Held keys are dropped lazily: the first key event after a release_input clears every key held
  // before it.
  if (side.releases_seen != g_releases.load(std::memory_order_relaxed)) {
    release_all(side.keyboard);
    side.releases_seen = g_releases.load(std::memory_order_relaxed);
  }
  KeyboardState& kb = side.keyboard;
  // The bindings and rebinding slot go in, key_event may change them, and they are copied back, so
  // the App keeps the stored copy.
  kb.bindings = app.keys;
  kb.rebinding = app.rebinding;
  const KeyEvent key{e.keyval, static_cast<char32_t>(gdk_keyval_to_unicode(e.keyval)), e.hardware_keycode,
                     e.type == GDK_KEY_PRESS, (e.state & GDK_CONTROL_MASK) != 0};
  // Saved before the call so the refused label can still name the control when key_event changes
  // kb.rebinding.
  const std::optional<std::size_t> was_rebinding = kb.rebinding;
  const KeyEffect effect = key_event(kb, key);
  app.keys = kb.bindings;
  app.rebinding = kb.rebinding;
  app.keyboard_mask = kb.mask;
  switch (effect) {
    case KeyEffect::None: break;
    case KeyEffect::LeaveFullScreen:
      if (app.menus) {
        set_full_screen(app, false);
        app.menus->set_checked(app.menus->full_screen, false);
      }
      break;
    case KeyEffect::LabelsChanged:
      if (app.menus) refresh_control_labels(*app.menus, app.keys);
      break;
    // Only a changed binding writes the settings; a label change alone does not.
    case KeyEffect::BindingChanged:
      if (app.menus) refresh_control_labels(*app.menus, app.keys);
      write_settings(app);
      break;
    case KeyEffect::BindingRefused:
      if (app.menus && was_rebinding) {
        // A key with no name is shown with an empty name.
        const auto name = key_name(key).value_or("");
        util::diag("{}\n", refused_label(*was_rebinding, name));
        app.menus->set_label(app.menus->controls[*was_rebinding], refused_label(*was_rebinding, name));
      }
      break;
  }
}

void pointer_moved(App& app) {
  if (!app.picture_area) return;
  GdkWindow* win = gtk_widget_get_window(app.picture_area);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(app.picture_area));
  if (!win || !seat) return;
  double x = 0, y = 0;
  gdk_window_get_device_position_double(win, gdk_seat_get_pointer(seat), &x, &y, nullptr);
  // The pointer's position in the window times the widget's scale factor: 100 at scale 2 becomes
  // 200.
  const double scale = gtk_widget_get_scale_factor(app.picture_area);
  app.cursor_x = x * scale;
  app.cursor_y = y * scale;
}

// Keys never count as taken here, so that GTK still runs the menu accelerators after us.
bool window_event(App& app, InputSide& side, GdkEvent* event) {
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: key_changed(app, side, event->key); return false;
    case GDK_MOTION_NOTIFY: pointer_moved(app); return false;
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      // Only the left button acts as the pen. Its press or release takes the pointer position at
      // that moment.
      if (event->button.button == 1) {
        pointer_moved(app);
        app.mouse_held = event->type == GDK_BUTTON_PRESS;
      }
      return false;
    case GDK_FOCUS_CHANGE:
      // Losing focus releases everything, since later key releases go to another window.
      if (!event->focus_change.in) release_input(app);
      return false;
    case GDK_WINDOW_STATE:
      // A minimised window counts as hidden, and update_lid is told.
      app.window_hidden = (event->window_state.new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
      update_lid(app);
      return false;
    default: return false;
  }
}

}  // namespace

namespace {
// Holds the opened input stream as a MicStream; it adds nothing beyond owning it.
class AlsaMicStream final : public MicStream {
 public:
  explicit AlsaMicStream(std::unique_ptr<InputStream> s) : stream_(std::move(s)) {}

 private:
  std::unique_ptr<InputStream> stream_;
};
}  // namespace

// The returned function opens the microphone each time it is called and gives nullopt when that
// fails.
std::function<std::optional<OpenedMic>()> microphone_opener() {
  return []() -> std::optional<OpenedMic> {
    auto mic = open_microphone();
    if (!mic) return std::nullopt;
    return OpenedMic{std::make_unique<AlsaMicStream>(std::move(mic->stream)), mic->buffer, mic->rate};
  };
}

void install_shell(App& app, std::shared_ptr<Dialogs> dialogs) {
  // A gamepad start failure is only reported; the shell runs without pads.
  if (auto pads = Gamepad::start())
    app.gamepad = std::shared_ptr<Gamepad>(std::move(*pads));
  else
    util::diag("no gamepad support: {}\n", pads.error());
  // Only the event callback holds side, so the keyboard state lives exactly as long as on_event.
  auto side = std::make_shared<InputSide>();
  // Menus are built from the current settings only once the window exists.
  app.on_window_created = [](App& a) {
    a.menus = std::make_shared<Menus>(build_menus(menu_choices(a)));
    attach_menu_bar(*a.menus, a.window, a.menu_bar_box);
  };
  app.on_event = [side](App& a, GdkEvent* e) { return window_event(a, *side, e); };
  // Capturing the shared pointer keeps the dialogs alive as long as the idle callback.
  app.idle = [dialogs](App& a) { idle_step(a, *dialogs); };
}

}  // namespace game
