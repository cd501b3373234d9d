#include "game/dialogs.h"

#include <cstdio>

#include <fmt/format.h>

namespace game {

void show_message(Dialogs& dialogs, std::string_view title, std::string_view text) {
  fmt::print(stderr, "{}: {}\n", title, text);
  dialogs.message(title, text);
}

}  // namespace game
