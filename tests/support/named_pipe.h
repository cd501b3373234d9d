// Named pipes in a test folder, and a bounded wait for work that must not block on them: a reader
// that opens a pipe waits in open() until a writer comes, so a fault there would hang the test for
// ever. After the wait the pipes get a writer each, which lets a blocked open() return.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace support {

inline bool make_pipe(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  return ::mkfifo(path.c_str(), 0600) == 0;
}

// Runs `work` on a thread; true when it ended within `wait` without anyone writing to the pipes.
inline bool ends_without_a_writer(const std::function<void()>& work, const std::vector<std::filesystem::path>& pipes,
                                  std::chrono::seconds wait = std::chrono::seconds(20)) {
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  std::thread worker([&] {
    work();
    done.set_value();
  });
  const bool in_time = ended.wait_for(wait) == std::future_status::ready;
  while (ended.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    for (const auto& pipe : pipes) {
      if (const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
    }
  }
  worker.join();
  return in_time;
}

}  // namespace support
