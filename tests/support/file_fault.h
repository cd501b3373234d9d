// Makes the program's file steps (writes, renames, removals, flushes) fail on cue for one test,
// and records the steps taken, so tests can show that a failure midway loses nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "util.h"

namespace support {

class FileFaults {
 public:
  // Decides for each step whether it fails; true makes it fail with an I/O error.
  using Rule = std::function<bool(util::FileStep, const std::filesystem::path&)>;

  explicit FileFaults(Rule rule = {}) : rule_(std::move(rule)) {
    util::set_file_fault([this](util::FileStep step, const std::filesystem::path& path) {
      steps.emplace_back(step, path);
      if (rule_ && rule_(step, path)) return std::make_error_code(std::errc::io_error);
      return std::error_code{};
    });
  }
  ~FileFaults() { util::set_file_fault({}); }
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;

  void set(Rule rule) { rule_ = std::move(rule); }

  // Every step asked about so far, in order.
  std::vector<std::pair<util::FileStep, std::filesystem::path>> steps;

 private:
  Rule rule_;
};

// A rule failing the n-th step of a kind (counting from 1), and with `after` every later one too.
inline FileFaults::Rule fail_nth(util::FileStep kind, int n, bool after = false) {
  return [kind, n, after, seen = 0](util::FileStep step, const std::filesystem::path&) mutable {
    if (step != kind) return false;
    ++seen;
    return seen == n || (after && seen > n);
  };
}

// A rule failing every step of a kind whose path's last part begins with `prefix`.
inline FileFaults::Rule fail_named(util::FileStep kind, std::string prefix) {
  return [kind, prefix = std::move(prefix)](util::FileStep step, const std::filesystem::path& path) {
    return step == kind && path.filename().string().rfind(prefix, 0) == 0;
  };
}

}  // namespace support
