/*
 * Logs the text to standard error first, then waits on the modal dialog.
 */
#include "game/dialogs.h"

#include <cstdio>

#include <fmt/format.h>

#include "util.h"

namespace game {

void show_message(Dialogs& dialogs, std::string_view title, std::string_view text) {
  util::diag("{}: {}\n", title, text);
  dialogs.message(title, text);
}

}  // namespace game
