// The shell's dialogs as the desktop shows them: modal message boxes and file choosers of the
// window toolkit, on the calling (main) thread.
#pragma once

#include "game/dialogs.h"

namespace game {

class GtkDialogs : public Dialogs {
 public:
  void message(std::string_view title, std::string_view text) override;
  bool ok_cancel(std::string_view title, std::string_view text) override;
  std::optional<std::filesystem::path> open_file(std::string_view title, const FileFilter& filter) override;
  std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view proposed_name) override;
};

// Starts the toolkit once for the process (it needs a display); false when there is none.
bool start_toolkit();

// For a process that is ending: every dialog on the screen is answered as cancelled (its run returns
// as if the player had cancelled it) and every dialog asked for later returns at once the same way:
// no message waits, a question is declined, a chooser chooses nothing.
void dismiss_dialogs();

}  // namespace game
