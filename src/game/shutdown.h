// Ending a run in order (settings written, the machine thread's final save, the session recording
// removed when nobody needs it), starting the program again, the notices file, the lid, and the
// names of the presentation workers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "game/app.h"
#include "util.h"

namespace game {

// Writes the settings, tells the machine thread to stop (with or without its final save), waits for
// it, and deletes the session folder when the run had no fault and recordings are not kept. A second
// call only sets the stop flags again: it writes nothing and waits for nothing.
void shutdown_machine(App& app, bool skip_final_save);

// The same order over its steps: `request_stop`(skip) stores the stop under the input lock,
// `fault_reported` reads the flag after the thread has ended.
void shutdown_in_order(App& app, bool skip_final_save, const std::function<void(bool)>& request_stop,
                       const std::function<bool()>& fault_reported);

// Asks for a new run of the program once this one has released its window and audio output (the
// last step of game::main).
void restart_program(App& app);

// How the program starts again: the running program with the same arguments, and the built-in
// translation's switch for the engine passed on explicitly (TD_NO_PATCH set when English is off,
// cleared when it is on), so that switching English back on takes effect.
struct RestartCommand {
  std::filesystem::path program;
  std::vector<std::string> args;  // the program name first
  bool no_patch = false;
};
// None when the running program cannot be found.
std::optional<RestartCommand> restart_command(std::span<const std::string> args, bool english);
// Sets TD_NO_PATCH to "1" or clears it.
void set_no_patch(bool no_patch);
// Replaces this process by the command; returns only when that fails.
void exec_restart(const RestartCommand& command);

// Starts a helper program (the desktop's opener) without waiting for it; the helper is never left
// behind as a child of this process. False when it could not be started.
bool start_detached(const std::vector<std::string>& argv);

// THIRD_PARTY_NOTICES.txt beside the program (or in ../Resources), else written into the user
// folder from the text the program carries; none when neither works.
std::optional<std::filesystem::path> third_party_notices_path(const std::optional<std::filesystem::path>& user_folder);
// The text written there: the libraries the program is built with, their licences and the licence
// texts (third_party_notices.cpp).
std::string_view third_party_notices();

// Closed while the Close the Lid item is checked or the window is hidden.
bool lid_closed(const App& app);
// Passes lid_closed to the machine thread.
void update_lid(App& app);

// "present {index}": the name of a presentation worker thread.
std::string present_thread_name(std::size_t index);

}  // namespace game
