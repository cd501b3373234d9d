// File operations for the player's own files (settings, battery save, recordings): whole-file writes
// that a crash can never leave half done, size-bounded reads, a tree removal that never follows a
// symbolic link, and the lock that keeps two running copies of the program out of one user folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "util.h"

namespace game {

// The system calls the writers below go through. Tests replace single calls to make a write or a
// rename fail midway (each returns -1 with errno set, like the system call).
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
};
FileSystem& real_file_system();

// Writes `data` to a temporary sibling ("{name}.tmp"), flushes it to the disk and renames it over
// `path`: the file holds either its old or its new bytes, whatever happens in between. A failure is
// "{path}: {system error}"; the old file is then untouched and the temporary sibling removed.
util::Status write_file_durable(const std::filesystem::path& path, util::ByteView data,
                                FileSystem& fs = real_file_system());

struct ReadError {
  int code = 0;  // errno of the failure; EFBIG when the file is larger than allowed
  std::string text;  // the system's own text ("No such file or directory"), or the size refusal
};
// Reads a plain file whole when it holds at most `max_size` bytes; a larger file is refused from
// its size, before anything is read.
std::expected<util::Bytes, ReadError> read_file_bounded(const std::filesystem::path& path,
                                                        std::uint64_t max_size);

// Copies `from` (at most `max_size` bytes) to `to` through write_file_durable. A failure is
// "{path}: {system error}" naming the file that failed.
util::Status copy_file_durable(const std::filesystem::path& from, const std::filesystem::path& to,
                               std::uint64_t max_size, FileSystem& fs = real_file_system());

// The largest ROM a DS cartridge can hold (4 Gbit).
inline constexpr std::uint64_t kMaxRomSize = std::uint64_t{512} << 20;
// Refuses a chosen game file larger than any DS cartridge from its size alone, so it is never read:
// "{path}: {size} bytes is more than a DS game file can hold".
util::Status check_rom_size(const std::filesystem::path& path);

// Removes `path` with everything below it. A symbolic link, at the top or anywhere inside, is
// removed as a link: nothing it points to is ever touched. A missing path is no failure.
util::Status remove_tree(const std::filesystem::path& path);

// An exclusive lock on a folder, held while the object lives (flock on the folder itself, not
// inherited by child processes).
class FolderLock {
 public:
  FolderLock() = default;
  explicit FolderLock(int fd) : fd_(fd) {}
  FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class LockFailure { Busy, Unavailable };
struct LockError {
  LockFailure kind;
  std::string text;
};
// Takes the lock, trying again for up to `wait` while another process holds it (a restarted program
// waits for the one that started it to end). Busy: another process still holds it.
std::expected<FolderLock, LockError> lock_folder(const std::filesystem::path& folder,
                                                 std::chrono::milliseconds wait = std::chrono::milliseconds{0});

}  // namespace game
