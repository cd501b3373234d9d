// File operations for the player's own files (settings, battery save, recordings): whole-file writes
// that a crash can never leave half done, size-bounded reads, a tree removal that never follows a
// symbolic link, and the lock that keeps two running copies of the program out of one user folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "util.h"

namespace game {

// The durable writer and its system calls live in util (util::write_file_atomic); the shell's
// files go through them.
using util::FileSystem;
using util::real_file_system;

struct ReadError {
  int code = 0;  // errno of the failure; EFBIG when the file is larger than allowed
  std::string text;  // the system's own text ("No such file or directory"), or the size refusal
};
// Reads a plain file whole when it holds at most `max_size` bytes; a larger file is refused from
// its size, before anything is read. Anything but a plain file is refused without waiting: a folder
// with EISDIR, a named pipe, device or socket with EINVAL.
std::expected<util::Bytes, ReadError> read_file_bounded(const std::filesystem::path& path,
                                                        std::uint64_t max_size);

// Copies `from` (at most `max_size` bytes) to `to` through util::write_file_atomic. A failure is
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
