// The game executable: everything happens in game::main.
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "game/app.h"
#include "util.h"

int main(int argc, char** argv) {
  // Before anything opens a file or the display connection.
  util::open_standard_streams();
  std::vector<std::string> args(argv, argv + argc);
  try {
    return game::main(args);
  } catch (const util::Fatal& e) {
    util::diag("internal error: {}\n", e.what());
    return 70;
  }
}
