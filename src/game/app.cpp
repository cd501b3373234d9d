#include "game/app.h"

#include <pthread.h>

#include <thread>

#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include "game/shutdown.h"
#include "game/window.h"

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

std::atomic<std::int64_t>& clock_offset() {
  static std::atomic<std::int64_t> offset{0};
  return offset;
}

void write_settings(App& app) {
  Settings values = app.values;
  values.window = app.saved_size;
  write_settings(app.settings, values, app.keys);
}

std::uint64_t current_resolution(const App& app) { return app.values.resolution; }

void redraw(App& app) {
  if (!app.last_frame) return;  // the window keeps what it showed
}

void default_idle(App&) { std::this_thread::sleep_for(std::chrono::milliseconds{1}); }

void close_requested(App& app) {
  shutdown_machine(app, false);
  end_event_loop(app);
}

}  // namespace game
