// The application state of a run: everything game::main sets up and then hands to the window's event
// loop, which owns it until the loop ends. The window, the blit objects and the menus are made when
// the loop first runs; the handlers that react to input, the menus and the idle step plug in through
// the hooks at the end.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/command_line.h"
#include "game/input.h"
#include "game/settings.h"

// The toolkit's types, declared here so that users of the App need not include the toolkit.
typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;

namespace present {
struct Presenter;
}

namespace game {

struct SharedState;   // the state the main thread and the machine thread share
struct FrameMsg;      // one frame's display copy, sent by the machine thread
class FrameReceiver;  // the receiving end of the frame channel
struct GpuState;      // the window's blit objects (window.h)
class Menus;          // the menu bar model
class Gamepad;        // the gamepad library's handle

// The presentation worker pool: jobs run one at a time while the caller waits; their inner parallel
// work spreads over the workers, each named by present_thread_name.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs the job inside the pool and returns when it is done.
  void run(const std::function<void()>& job);
  std::size_t workers() const { return workers_; }

 private:
  struct Impl;
  std::size_t workers_;
  std::unique_ptr<Impl> impl_;
};

// Workers for a machine of `cores` processor cores (none: unknown, taken as 4): two fewer than the
// cores, at least one.
std::size_t present_worker_count(std::optional<std::size_t> cores);
// The processor cores the calling thread may run on (its affinity mask, as nproc counts them; a
// process started under taskset gets fewer than the machine has); none when the system does not say.
std::optional<std::size_t> available_cores();

// Start-up's asset index step: both indexes of the content folder go into the presenter; without a
// texture index a line says that keys name the dumps and mods, and how to build the index.
void install_asset_indexes(present::Presenter& presenter, const std::filesystem::path& content);

// Twelve binding names in DS button order; an empty name: the button has no key.

struct App {
  // Presentation. The presenter's own resolution is the one in force; values.resolution is the setting.
  std::shared_ptr<present::Presenter> presenter;

  // The window size the settings file keeps: the last logical inner size that was not full screen.
  // Set from the settings at start when both numbers are there.
  std::optional<WindowSize> saved_size;

  // Every setting but the key bindings, as in force now. Menu actions change these; the settings
  // writer writes them (write_settings below).
  Settings values;

  // Input.
  std::optional<std::size_t> rebinding;
  KeyBindings keys;
  std::uint16_t keyboard_mask = 0, gamepad_mask = 0;
  double cursor_x = 0, cursor_y = 0;
  bool mouse_held = false;
  std::uint32_t window_scale = kDefaultScale;

  // Frames.
  std::shared_ptr<FrameReceiver> frames;
  std::shared_ptr<FrameMsg> last_frame;  // rendering writes into it for the duration of a redraw
  std::shared_ptr<Gamepad> gamepad;

  // The settings file as read at start, rewritten by write_settings.
  SettingsFile settings;

  // Paths.
  std::optional<std::filesystem::path> save_path, session_folder, user_folder;

  // Menu and window.
  std::shared_ptr<Menus> menus;
  std::shared_ptr<GpuState> gpu;  // none until the window exists
  std::optional<std::string> gpu_3d_name;

  // Statistics for the title.
  std::chrono::nanoseconds display_time{0};
  std::uint32_t displayed_frames = 0;
  std::chrono::steady_clock::time_point last_title_update = std::chrono::steady_clock::now();

  // Shared with other threads.
  std::shared_ptr<SharedState> shared;
  std::shared_ptr<WorkerPool> pool;
  std::shared_ptr<std::atomic<std::uint32_t>> volume_cell;
  // Waits for the machine thread to end; empty once taken (shutdown takes it once).
  std::function<void()> join_machine_thread;

  // Flags.
  bool lid_item_checked = false;
  bool window_hidden = false;
  // Set by the actions that restart the program: once the event loop has ended and the window and
  // the audio output are released, game::main replaces the process by a new run of the program.
  bool restart_requested = false;
  // Set by an ending signal (SIGTERM, SIGINT, SIGHUP): the run ends for good, and an action that was
  // waiting on a dialog at the time asks for no restart.
  bool ended_by_signal = false;
  // Set by the first shutdown: the settings are written and the machine thread waited for once.
  bool shut_down = false;

  // The command line of this run, the program name first (a restart passes it on).
  std::vector<std::string> args;

  // The window's widgets, made when the loop first runs: the top-level window, the box above the
  // picture that holds the menu bar, and the drawing area of the picture.
  GtkWidget* window = nullptr;
  GtkWidget* menu_bar_box = nullptr;
  GtkWidget* picture_area = nullptr;
  bool full_screen = false;
  bool quit_requested = false;  // the loop ends after the current step

  // Hooks for the input, menu and idle handlers.
  // Called once right after the window is made and before it is shown: builds the menu bar into
  // menu_bar_box.
  std::function<void(App&)> on_window_created;
  // Called for every input event of the window (keys, pointer, focus, window state) before the
  // window's own handling; true when it took the event.
  std::function<bool(App&, GdkEvent*)> on_event;
  // The idle step: called over and over while the loop runs and no event waits. It paces itself
  // (a short sleep when there is nothing to do). Without one the loop only takes and draws frames.
  std::function<void(App&)> idle;
};

// Rewrites the settings file from the App's values and key bindings, the graphics settings as the
// menus show them (the window size kept is the last one that was not full screen). Nothing before
// the menus exist.
void write_settings(App& app);

// The executable's entry: the start-up sequence, the event loop, and a restart when one was asked
// for. Returns the process's exit status.
int main(Args args);

}  // namespace game
