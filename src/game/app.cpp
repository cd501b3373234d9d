#include "game/app.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <thread>

#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include "extract/content.h"
#include "game/battery.h"
#include "game/first_run.h"
#include "game/audio.h"
#include "game/gtk_dialogs.h"
#include "game/idle.h"
#include "game/instance.h"
#include "game/machine_thread.h"
#include "game/menus.h"
#include "game/power_on.h"
#include "game/recording.h"
#include "game/shutdown.h"
#include "game/window.h"
#include "core/interp/cpu.h"
#include "present/gpu/gpu3d.h"
#include "present/present.h"
#include "natives/sdk/clock.h"
#include "natives/sdk/engine_image.h"
#include "util.h"

namespace game {

struct WorkerPool::Impl {
  // Names each worker thread when it first enters the pool.
  class Namer : public tbb::task_scheduler_observer {
   public:
    explicit Namer(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) { observe(true); }
    ~Namer() override { observe(false); }
    void on_scheduler_entry(bool worker) override {
      if (!worker) return;
      const int index = tbb::this_task_arena::current_thread_index();
      // Thread names hold at most 15 characters.
      const std::string name = present_thread_name(index < 0 ? 0 : static_cast<std::size_t>(index)).substr(0, 15);
      ::pthread_setname_np(::pthread_self(), name.c_str());
    }
  };
  explicit Impl(std::size_t workers) : arena(static_cast<int>(workers) + 1, 1), namer(arena) {}
  tbb::task_arena arena;
  Namer namer;
};

WorkerPool::WorkerPool(std::size_t workers) : workers_(workers), impl_(std::make_unique<Impl>(workers)) {}
WorkerPool::~WorkerPool() = default;

void WorkerPool::run(const std::function<void()>& job) { impl_->arena.execute([&] { job(); }); }

std::size_t present_worker_count(std::optional<std::size_t> cores) {
  const std::size_t n = cores.value_or(4);
  return n > 2 ? n - 2 : 1;
}

std::optional<std::size_t> available_cores() {
  // A machine with more possible processors than the fixed set holds (1,024) refuses it: the count of
  // online processors stands in there.
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  const unsigned all = std::thread::hardware_concurrency();
  return all ? std::optional<std::size_t>(all) : std::nullopt;
}

namespace {

// The graphics settings as the menus show them: what the player sees is what is kept, including
// what the command line changed for this run (--res, --smooth, --cpu) and a GPU choice that no GPU
// could honour.
void take_menu_values(const Menus& m, Settings& v) {
  v.resolution = m.checked_index(m.resolution).value_or(0) + 1;
  v.smooth_motion = m.checked(m.smooth_motion);
  v.texture_filtering = m.checked(m.texture_filtering);
  v.smooth_toon_shading = m.checked(m.smooth_toon_shading);
  v.outlines_at_ds_thickness = m.checked(m.outlines_at_ds_thickness);
  v.anti_aliasing = m.checked(m.anti_aliasing);
  v.enhanced_textures = m.checked(m.enhanced_textures);
  v.background_upscaling = m.checked_index(m.background_upscaling).value_or(1);
  v.texture_upscaling = m.checked_index(m.texture_upscaling).value_or(1);
  v.smooth_window_scaling = m.checked(m.smooth_window_scaling);
  v.gpu = m.checked(m.gpu_3d);
}

}  // namespace

void install_asset_indexes(present::Presenter& presenter, const std::filesystem::path& content) {
  auto textures = assetindex::read_textures(content);
  if (textures.empty())
    util::diag("no asset index (content/index/textures.json): dumps and mods use keys; "
               "`asset_index CONTENT` builds it\n");
  present::set_texture_index(presenter, std::move(textures));
  present::set_plane_index(presenter, assetindex::read_planes(content));
}

void write_settings(App& app) {
  // Before the window made the menus the player has changed nothing; the file stays as it is.
  if (!app.menus) return;
  Settings values = app.values;
  values.window = app.saved_size;
  take_menu_values(*app.menus, values);
  write_settings(app.settings, values, app.keys);
}

std::uint64_t current_resolution(const App& app) {
  return app.presenter ? app.presenter->scale : app.values.resolution;
}

void redraw(App& app) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  if (!app.last_frame || !app.presenter || !app.gpu) return;  // the window keeps what it showed
  std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture> screens;
  auto render = [&] { screens = present::render_frame(*app.presenter, app.last_frame->bus); };
  if (app.pool)
    app.pool->run(render);
  else
    render();
  if (app.gpu_3d_name && !app.presenter->gpu) {
    // The GPU failed during the frame and the presenter went on without it.
    app.gpu_3d_name.reset();
    if (app.menus) app.menus->set_checked(app.menus->gpu_3d, false);
  }
  const auto n = static_cast<std::uint32_t>(current_resolution(app));
  app.gpu->pending = compose_screens(screens.first, screens.second, n);
  app.gpu->has_picture = true;
  const auto now = Clock::now();
  app.display_time += now - start;
  ++app.displayed_frames;
  const auto elapsed = now - app.last_title_update;
  if (elapsed < std::chrono::seconds{1} || !app.shared) return;
  const GameStats stats = app.shared->take_stats();
  const auto figures = title_figures(stats.busy, stats.passes, app.display_time, app.displayed_frames, elapsed);
  if (!figures) return;  // a second without a pass: the next redraw tries again
  if (app.window)
    gtk_window_set_title(GTK_WINDOW(app.window),
                         title_text(n, app.gpu_3d_name.has_value(), figures->ms_per_pass, figures->ms_per_frame,
                                    figures->frames_per_second)
                             .c_str());
  app.display_time = {};
  app.displayed_frames = 0;
  app.last_title_update = now;
}

bool take_frames(App& app) {
  const std::size_t waiting = app.frames ? std::min(app.frames->waiting(), kMaxFramesPerStep) : 0;
  using Clock = std::chrono::steady_clock;
  std::size_t taken = 0;
  for (; taken < waiting; ++taken) {
    auto msg = app.frames->poll();
    if (!msg) break;
    const auto start = Clock::now();
    auto frame = std::make_shared<FrameMsg>(std::move(*msg));
    if (app.presenter) {
      auto capture = [&] { present::capture_frame(*app.presenter, frame->bus, frame->capture, frame->dispcapcnt,
                                                  frame->capture_before);
      };
      if (app.pool)
        app.pool->run(capture);
      else
        capture();
    }
    app.display_time += Clock::now() - start;
    app.last_frame = std::move(frame);
  }
  if (taken == 0) return false;
  if (app.gpu) request_redraw(app);
  return true;
}

void default_idle(App& app) {
  if (!take_frames(app)) std::this_thread::sleep_for(std::chrono::milliseconds{1});
}

void shutdown_machine(App& app, bool skip_final_save) {
  auto shared = app.shared;
  shutdown_in_order(
      app, skip_final_save,
      [&](bool skip) {
        if (shared)
          shared->update_input([&](InputState& in) {
            in.stop = true;
            in.skip_final_save = skip;
          });
      },
      [&] { return shared && shared->fault_reported.load(); });
}

void update_lid(App& app) {
  if (!app.shared) return;
  const bool closed = lid_closed(app);
  app.shared->update_input([&](InputState& in) { in.lid_closed = closed; });
}

void close_requested(App& app) {
  shutdown_machine(app, false);
  end_event_loop(app);
}

}  // namespace game

namespace game {
namespace {

namespace fs = std::filesystem;

// Start-up failures end the process at once, without clean-up.
[[noreturn]] void fail_start(Dialogs* dialogs, std::string_view text) {
  if (dialogs)
    show_message(*dialogs, "Tandem+", text);
  else
    util::diag("{}\n", text);
  std::_Exit(1);
}

template <class T>
T or_fail(util::Result<T> r) {
  if (!r) fail_start(nullptr, r.error());
  return std::move(*r);
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", items[i]);
  return out + "]";
}

// The content folder of this run: the CONTENT argument as it stands (a folder), or the user folder's,
// made current first (a game file as the CONTENT argument is what gets read when it must be).
fs::path find_content(Args args, const std::optional<fs::path>& user, Dialogs& dialogs) {
  std::optional<fs::path> rom;
  if (auto arg = content_argument(args)) {
    std::error_code ec;
    // A name that leads nowhere is a mistyped argument, not a damaged content folder.
    if (!fs::exists(*arg, ec) && !ec) fail_start(&dialogs, fmt::format("{}: no such file or folder", *arg));
    if (!fs::is_regular_file(*arg, ec)) return fs::path(*arg);
    rom = fs::absolute(*arg, ec);
  }
  if (!user) fail_start(&dialogs, "There is no user folder to keep the game in (HOME / APPDATA is not set).");
  auto content = ensure_content(*user, dialogs, rom);
  if (!content) {
    if (content.error() == kNoGameFileChosen) std::_Exit(1);
    fail_start(&dialogs, content.error());
  }
  return *content;
}

// The upscaling presets of the settings, then each strength given on the command line over its field.
present::EnhanceParams enhancement(Args args, const Settings& values) {
  present::EnhanceParams p = texcache::with_texture_level(
      texcache::with_background_level(present::EnhanceParams{}, values.background_upscaling), values.texture_upscaling);
  p.texture_sharpness = or_fail(parse_float_option(args, "--tex-sharpness", p.texture_sharpness));
  p.texture_denoise = or_fail(parse_float_option(args, "--tex-denoise", p.texture_denoise));
  p.background_sharpness = or_fail(parse_float_option(args, "--bg-sharpness", p.background_sharpness));
  p.background_denoise = or_fail(parse_float_option(args, "--bg-denoise", p.background_denoise));
  return p;
}

present::Presenter make_presenter(Args args, const Settings& values, const fs::path& content,
                                  std::optional<std::string>& gpu_3d_name) {
  const auto res = or_fail(res_option(args)).value_or(values.resolution);
  const bool smooth = values.smooth_motion || has_flag(args, "--smooth");
  present::Presenter p = present::new_presenter(res, smooth);
  present::reconfigure(p, res,
                       {values.outlines_at_ds_thickness ? res : 1, values.texture_filtering,
                        values.smooth_toon_shading, values.enhanced_textures},
                       values.anti_aliasing);
  std::optional<fs::path> mods;
  if (auto m = or_fail(option_value(args, "--mods")))
    mods = fs::path(*m);
  else if (std::error_code ec; fs::is_directory(content / ".." / "patch" / "hires", ec))
    mods = content / ".." / "patch" / "hires";
  std::optional<fs::path> dumps;
  if (auto d = or_fail(option_value(args, "--dump-textures"))) dumps = fs::path(*d);
  present::set_folders(p, mods, dumps);
  install_asset_indexes(p, content);
  present::set_enhancement(p, enhancement(args, values));
  present::install_gpu(gpu3d::factory());
  if (values.gpu && !has_flag(args, "--cpu")) gpu_3d_name = present::enable_gpu(p, true);
  if (gpu_3d_name)
    util::diag("3D beyond the DS on the GPU: {}\n", *gpu_3d_name);
  else
    util::diag("3D beyond the DS on the CPU\n");
  return p;
}

// Runs the game until the window closes; the App is released before this returns. With a restart
// asked for: whether English is on for the new run.
std::optional<bool> run_game(Args args, const std::optional<fs::path>& user, SettingsFile settings, const Settings& values) {
  GtkDialogs dialogs;
  const fs::path content = find_content(args, user, dialogs);

  const auto files_failed = [&](const std::string& why) {
    fail_start(&dialogs, fmt::format("The game's files could not be opened ({}). Delete the content folder to read "
                                     "them again from your game file.",
                                     why));
  };
  auto engine = sdk::load_engine_image(content);
  if (!engine) files_failed(engine.error());
  // The scene flow's addresses come from the game's own code; a foreign or damaged code image fails
  // here, like any other unreadable game file, rather than inside the game later.
  auto flow_layout = rom::read_flow_layout(*engine);
  if (!flow_layout) files_failed(flow_layout.error());
  MachineRecord record;
  record.flow_layout = *std::move(flow_layout);
  record.machine = runtime::new_machine(std::move(*engine));
  auto& machine = *record.machine;

  std::optional<fs::path> profile;
  if (auto p = any_value(args, "--profile")) {
    profile = fs::path(*p);
    machine.instruction_counts.emplace(interp::kCountEntries, 0);
  }
  if (const auto& replaced = machine.bus.card.replaced_paths; !replaced.empty())
    util::diag("patch overlay: {} file(s) replaced: {}\n", replaced.size(), quoted_list(replaced));

  const auto save_option = or_fail(option_value(args, "--save"));
  const std::optional<fs::path> save_path = find_save_path(save_option, content, dialogs);
  // The machine thread writes only a save that was loaded (or is new); Import and Export still work
  // on the path of one that was refused, so the player can replace it.
  std::optional<fs::path> write_path;
  if (save_path) {
    LoadedSave loaded = load_save(*save_path, dialogs);
    machine.backup = std::move(loaded.image);
    write_path = loaded.write_path;
  }

  // Released after the App, as the window and menus may still use the volume cell until then.
  std::unique_ptr<OutputStream> audio_stream;
  App app;
  app.args.assign(args.begin(), args.end());
  app.window_scale = or_fail(scale_option(args));
  app.keys = read_key_bindings(settings.object);
  app.values = values;
  app.saved_size = values.window;
  app.volume_cell = std::make_shared<std::atomic<std::uint32_t>>(values.volume);
  if (!has_flag(args, "--mute")) {
    AudioOutput out = open_audio_output(values.output, or_fail(audio_ms_option(args)), app.volume_cell);
    if (out.queue) {
      machine.sound.audio_queue = out.queue;
      machine.sound.output_rate = out.rate;
    }
    audio_stream = std::move(out.stream);
  }

  clock_offset_seconds() = values.clock_hours * 3600;
  const std::int64_t clock = sdk::local_time_seconds() + values.clock_hours * 3600;
  machine.clock = sdk::civil_time_from_seconds(clock);

  RecordingSetup rec;
  rec.no_record = has_flag(args, "--no-record");
  rec.settings_path = settings.path;
  rec.start_save = machine.backup;
  rec.output_rate = machine.sound.output_rate;
  rec.rtc = clock;
  rec.unix_seconds = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  RecordingStart recording = start_recording(rec);

  for (const auto& m : power_on(machine, record.host)) util::diag("power on stopped: {}\n", m);

  app.presenter = std::make_shared<present::Presenter>(make_presenter(args, values, content, app.gpu_3d_name));
  app.settings = std::move(settings);
  app.save_path = save_path;
  app.session_folder = recording.folder;
  app.user_folder = user;

  app.shared = std::make_shared<SharedState>();
  app.shared->update_input([&](InputState& in) { in.mic_enabled = values.mic; });
  auto [sender, receiver] = frame_channel();
  app.frames = std::make_shared<FrameReceiver>(std::move(receiver));
  auto thread = std::make_shared<MachineThread>(MachineThreadInput{std::move(record), write_path, app.shared,
                                                                   std::move(sender), profile,
                                                                   std::move(recording.recorder)},
                                                MachineThreadEnv{nullptr, {}, microphone_opener(), nullptr});
  app.join_machine_thread = [thread] { thread->join(); };

  app.pool = std::make_shared<WorkerPool>(present_worker_count(available_cores()));

  install_shell(app, std::make_shared<GtkDialogs>());
  run_event_loop(app);
  // A loop that ended without a shutdown (it cannot, but the thread must never outlive the App).
  shutdown_machine(app, false);
  if (!app.restart_requested) return std::nullopt;
  return app.values.english;
}

}  // namespace

int main(Args args) {
  // A closed standard error or a reader of it that went away must not end the run before its final
  // save: the lines are dropped instead.
  util::keep_running_on_broken_pipes();
  if (wants_help(args)) {
    util::diag("{}\n", kUsage);
    return 0;
  }
  const auto user = config_dir();
  SettingsFile settings = read_settings_file(settings_path(args, user));
  const Settings values = read_settings(settings.object);
  // The engine reads the patch folder's switch from the environment: decided here, before any other
  // thread exists, and passed on explicitly to a restarted run.
  if (!values.english) set_no_patch(true);
  if (!start_toolkit()) fail_start(nullptr, "no display to show the game on");

  std::optional<FolderLock> lock;
  if (user) {
    std::error_code ec;
    std::filesystem::create_directories(*user, ec);
    GtkDialogs dialogs;
    auto held = lock_user_folder(*user, std::chrono::milliseconds{0}, dialogs);
    if (!held) std::_Exit(1);
    lock = std::move(*held);
  }
  const auto restart_english = run_game(args, user, std::move(settings), values);
  if (restart_english) {
    // Everything of this run is released; the folder is unlocked for the new run.
    if (auto command = restart_command(args, *restart_english)) {
      lock.reset();
      std::fflush(nullptr);
      exec_restart(*command);
    }
  }
  return 0;
}

}  // namespace game
