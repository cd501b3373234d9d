// The modal dialogs the shell shows on the main thread, as an interface: the desktop build plugs in
// its toolkit's dialogs, tests a scripted stand-in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace game {

struct FileFilter {
  std::string name;                     // "DS save"
  std::vector<std::string> extensions;  // without the dot: "sav", "SAV", ...
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // An error-level message with one OK button; returns when it is dismissed.
  virtual void message(std::string_view title, std::string_view text) = 0;
  // An information-level question with OK and Cancel; true for OK.
  virtual bool ok_cancel(std::string_view title, std::string_view text) = 0;
  // File choosers; none when cancelled.
  virtual std::optional<std::filesystem::path> open_file(std::string_view title, const FileFilter& filter) = 0;
  virtual std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view proposed_name) = 0;
};

// Prints "{title}: {text}" as a line on standard error, then shows the message.
void show_message(Dialogs& dialogs, std::string_view title, std::string_view text);

}  // namespace game
