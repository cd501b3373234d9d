/*
 * Works on raw POSIX descriptors. read_file_bounded reads a file opened by util::open_plain_file
 * into a buffer that grows up to max_size + 1 bytes, and copy_file_durable passes the result to
 * util::write_file_atomic. remove_tree and empty_folder delete with unlink and unlinkat, and enter
 * folders only through descriptors opened with O_NOFOLLOW. lock_folder polls a non-blocking flock
 * until the wait ends, and the FolderLock it returns owns the descriptor. Failures read "{path}:
 * {system text}".
 */
#include "game/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace game {

namespace {

// Turns an errno value into the system's text through the generic category.
std::string os_text(int code) { return std::error_code(code, std::generic_category()).message(); }

util::Status os_fail(const std::filesystem::path& path, int code) {
  return util::fail(fmt::format("{}: {}", path.string(), os_text(code)));
}

}  // namespace

std::expected<util::Bytes, ReadError> read_file_bounded(const std::filesystem::path& path,
                                                        std::uint64_t max_size) {
  // The limit is capped at 2^40 bytes, so max_size + 1 below can never wrap, even for a limit of
  // UINT64_MAX.
  max_size = std::min<std::uint64_t>(max_size, std::uint64_t{1} << 40);
  // A named pipe put where a player's file belongs is refused like a folder, never waited on.
  const auto file = util::open_plain_file(path);
  if (!file) return std::unexpected(ReadError{file.error(), os_text(file.error())});
  const int fd = file->fd;
  // The descriptor is closed on every return path, the error returns included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const std::uint64_t size = file->size;
  if (size > max_size)
    return std::unexpected(ReadError{EFBIG, fmt::format("{} bytes, more than {}", size, max_size)});
  // Reads on past the size fstat gave, up to one byte more than allowed, so a file that grew
  // meanwhile is still caught.
  util::Bytes data(static_cast<std::size_t>(size) + 1);
  std::size_t got = 0;
  while (got <= max_size) {
    // Buffer growth: with max_size 4096 and a fstat size of 4000, the buffer is 4001 bytes. If the
    // file has grown, the full buffer grows to min(4097, 8002) = 4097, the loop stops at got 4097
    // and the file is refused.
    if (got == data.size()) data.resize(std::min<std::uint64_t>(max_size + 1, 2 * data.size()));
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    // A read cut short by a signal is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ReadError{errno, os_text(errno)});
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_size)
    return std::unexpected(ReadError{EFBIG, fmt::format("{} bytes, more than {}", got, max_size)});
  // The buffer is cut to the bytes read, which also covers a file that shrank after fstat.
  data.resize(got);
  return data;
}

util::Status copy_file_durable(const std::filesystem::path& from, const std::filesystem::path& to,
                               std::uint64_t max_size, FileSystem& fs) {
  auto data = read_file_bounded(from, max_size);
  // Only read failures are worded here; write failures come from write_file_atomic as they are.
  if (!data) return util::fail(fmt::format("{}: {}", from.string(), data.error().text));
  return util::write_file_atomic(to, *data, fs);
}

util::Status check_rom_size(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return util::fail(fmt::format("{}: {}", path.string(), ec.message()));
  if (size > kMaxRomSize)
    return util::fail(fmt::format("{}: {} bytes is more than a DS game file can hold", path.string(), size));
  return {};
}

namespace {

// Empties the folder open at `dir_fd` (which this call closes) entry by entry, relative to the
// folder's own descriptor, so a link swapped in for a subfolder is never entered.
int empty_folder(int dir_fd) {
  // On success fdopendir takes over dir_fd and closedir releases it; on failure it must be closed
  // here.
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    const int code = errno;
    ::close(dir_fd);
    return code;
  }
  int first_error = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Unlinking is tried first. Unlinking a folder fails with EISDIR or EPERM depending on the
    // system, and only then is the entry treated as a subfolder.
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      // An entry that vanished meanwhile (ENOENT) is no error. Otherwise only the first error is
      // kept, and the remaining entries are still removed.
      if (errno != ENOENT && first_error == 0) first_error = errno;
      continue;
    }
    // O_NOFOLLOW makes the open fail if the entry is a symbolic link, so a link's target is never
    // entered. The recursion closes sub.
    const int sub = ::openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int code = sub < 0 ? errno : empty_folder(sub);
    if (code == 0 && ::unlinkat(dir_fd, entry->d_name, AT_REMOVEDIR) != 0) code = errno;
    if (code != 0 && first_error == 0) first_error = code;
  }
  ::closedir(dir);
  // Returns 0 when every entry went, or the first errno met.
  return first_error;
}

}  // namespace

util::Status remove_tree(const std::filesystem::path& path) {
  // A plain file or a symbolic link at the top is removed by this unlink alone, and a missing path
  // counts as done.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return os_fail(path, errno);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_fail(path, errno);
  if (const int code = empty_folder(fd); code != 0) return os_fail(path, code);
  // The top folder is removed by path once it has been emptied through its descriptor.
  if (::rmdir(path.c_str()) != 0) return os_fail(path, errno);
  return {};
}

// Closes its own descriptor first, then takes the other's and leaves it at -1, so only one object
// ever closes it.
FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<FolderLock, LockError> lock_folder(const std::filesystem::path& folder,
                                                 std::chrono::milliseconds wait) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(LockError{LockFailure::Unavailable, fmt::format("{}: {}", folder.string(), os_text(errno))});
  // From here the lock owns fd, so each error return below closes it.
  FolderLock lock(fd);
  const auto until = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    if (code == EINTR) continue;
    if (code != EWOULDBLOCK)
      return std::unexpected(LockError{LockFailure::Unavailable, fmt::format("{}: {}", folder.string(), os_text(code))});
    // With the default wait of 0 the deadline has already passed, so one failed attempt yields
    // Busy at once.
    if (std::chrono::steady_clock::now() >= until)
      return std::unexpected(LockError{LockFailure::Busy, fmt::format("{}: in use by another Tandem+", folder.string())});
    // Polls every 50 ms, so a blocked caller wakes up no more than about 50 ms after the wait
    // ends.
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
  }
  return lock;
}

}  // namespace game
