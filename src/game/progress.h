// The progress lines the shell prints while the game's files are read from the ROM.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace game {

// Writes "  {stage}" as a line whenever the stage text changes; the counts are not shown.
class ProgressPrinter {
 public:
  // `fd` is the open descriptor the lines go to.
  explicit ProgressPrinter(int fd) : fd_(fd) {}
  void operator()(std::string_view stage, std::uint64_t done, std::uint64_t total);

 private:
  int fd_;
  std::string last_;
  bool any_ = false;
};

// The callback the shell hands to the extraction: one printer on standard error for the process.
void print_progress(std::string_view stage, std::uint64_t done, std::uint64_t total);

}  // namespace game
