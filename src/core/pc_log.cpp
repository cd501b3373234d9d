#include "core/pc_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/machine.h"
#include "util.h"

namespace runtime {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string system_reason(int error) { return std::strerror(error); }

}  // namespace

util::Status write_pc_records(const std::filesystem::path& path, std::span<const interp::PcRecord> records) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return util::fail(system_reason(errno));
  fmt::memory_buffer text;
  const auto flush = [&]() -> bool {
    const bool ok = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    text.clear();
    return ok;
  };
  for (const interp::PcRecord& record : records) {
    fmt::format_to(std::back_inserter(text), "{:x}\n", fmt::join(record, " "));
    if (text.size() >= (1u << 20) && !flush()) return util::fail(system_reason(errno));
  }
  if (!flush()) return util::fail(system_reason(errno));
  if (std::fclose(file.release()) != 0) return util::fail(system_reason(errno));
  return {};
}

void write_pc_log(Machine& machine) {
  const bool present = machine.pc_log && machine.pc_log_path;
  std::vector<interp::PcRecord> records = present ? std::move(*machine.pc_log) : std::vector<interp::PcRecord>{};
  const std::string path = present ? std::move(*machine.pc_log_path) : std::string();
  machine.pc_log.reset();
  machine.pc_log_path.reset();
  machine.pc_log_finished = true;
  if (!present) return;
  if (const util::Status s = write_pc_records(path, records); !s) {
    util::diag("pclog: {}: {}\n", path, s.error());
    return;
  }
  util::diag("pclog: {} instructions -> {}\n", records.size(), path);
}

}  // namespace runtime

namespace runtime {

// A log whose end address was never reached is written when the machine goes away, so that a session
// that ends (or fails) inside the logged range still leaves its trace. A moved-from machine holds no
// records.
Machine::~Machine() {
  if (!pc_log || pc_log->empty() || !pc_log_path) return;
  try {
    write_pc_log(*this);
  } catch (...) {  // standard error itself failed; nothing more can be reported
  }
}

}  // namespace runtime
