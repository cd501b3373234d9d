/*
 * Prints each stage once, when its text differs from the previous call's. The first call always
 * prints, whatever its text.
 */
#include "game/progress.h"

#include <unistd.h>

#include <fmt/format.h>

#include "util.h"

namespace game {

void ProgressPrinter::operator()(std::string_view stage, std::uint64_t, std::uint64_t) {
  if (any_ && stage == last_) return;
  util::write_message(fd_, fmt::format("  {}\n", stage));
  last_ = stage;
  any_ = true;
}

void print_progress(std::string_view stage, std::uint64_t done, std::uint64_t total) {
  // A function-local static, so repeats are suppressed across every caller in the process.
  static ProgressPrinter printer(STDERR_FILENO);
  printer(stage, done, total);
}

}  // namespace game
