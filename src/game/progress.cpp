#include "game/progress.h"

#include <fmt/format.h>

namespace game {

void ProgressPrinter::operator()(std::string_view stage, std::uint64_t, std::uint64_t) {
  if (any_ && stage == last_) return;
  fmt::print(out_, "  {}\n", stage);
  std::fflush(out_);
  last_ = stage;
  any_ = true;
}

void print_progress(std::string_view stage, std::uint64_t done, std::uint64_t total) {
  static ProgressPrinter printer(stderr);
  printer(stage, done, total);
}

}  // namespace game
