#include "game/shutdown.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "game/files.h"
#include "game/recording.h"

namespace game {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> running_program() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::vector<char*> c_args(const std::vector<std::string>& args) {
  std::vector<char*> out;
  for (const auto& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

void shutdown_in_order(App& app, bool skip_final_save, const std::function<void(bool)>& request_stop,
                       const std::function<bool()>& fault_reported) {
  // A later call (the end of the loop after Quit) only repeats the stop: the settings and the
  // recording were dealt with by the first.
  const bool first = !std::exchange(app.shut_down, true);
  if (first) write_settings(app);
  request_stop(skip_final_save);
  if (auto join = std::exchange(app.join_machine_thread, {})) join();
  if (first && app.session_folder && !fault_reported() && !app.values.keep_recordings)
    (void)remove_tree(*app.session_folder);
}

void restart_program(App& app) {
  // A process told to end never starts a new one.
  if (!app.ended_by_signal) app.restart_requested = true;
}

std::optional<RestartCommand> restart_command(std::span<const std::string> args, bool english) {
  auto program = running_program();
  if (!program) return std::nullopt;
  return RestartCommand{*program, std::vector<std::string>(args.begin(), args.end()), !english};
}

void set_no_patch(bool no_patch) {
  if (no_patch)
    ::setenv("TD_NO_PATCH", "1", 1);
  else
    ::unsetenv("TD_NO_PATCH");
}

void exec_restart(const RestartCommand& command) {
  set_no_patch(command.no_patch);
  const std::vector<std::string> args =
      command.args.empty() ? std::vector<std::string>{command.program.string()} : command.args;
  auto argv = c_args(args);
  ::execv(command.program.c_str(), argv.data());
}

bool start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  auto args = c_args(argv);
  // The helper is started by a short-lived middle process, which this one reaps at once: the helper
  // then belongs to the system and never stays a zombie of the program.
  const pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    ::setsid();
    const pid_t helper = ::fork();
    if (helper == 0) {
      // The desktop's opener is not ours: it gets the system's usual broken-pipe behaviour back.
      (void)std::signal(SIGPIPE, SIG_DFL);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::_exit(helper < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<fs::path> third_party_notices_path(const std::optional<fs::path>& user_folder) {
  std::error_code ec;
  if (auto program = running_program()) {
    const fs::path dir = program->parent_path();
    for (const fs::path& p : {dir / "THIRD_PARTY_NOTICES.txt", dir / ".." / "Resources" / "THIRD_PARTY_NOTICES.txt"})
      if (fs::is_regular_file(p, ec)) return p;
  }
  if (!user_folder) return std::nullopt;
  fs::create_directories(*user_folder, ec);
  const fs::path p = *user_folder / "THIRD_PARTY_NOTICES.txt";
  if (!util::write_file_atomic(p, util::as_bytes(third_party_notices()))) return std::nullopt;
  return p;
}

bool lid_closed(const App& app) { return app.lid_item_checked || app.window_hidden; }

std::string present_thread_name(std::size_t index) { return fmt::format("present {}", index); }

}  // namespace game
