// Small helpers every layer shares: results with fixed message texts, the stop for broken internal
// invariants, digests and hashes, text conversions, JSON forms and whole-file reads and writes.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

namespace util {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A failure is a value carrying a short fixed message text; the caller decides what to do with it.
template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Thrown only for a broken internal invariant. The machine thread catches it and ends the game;
// anywhere else it ends the program.
class Fatal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fatal(std::string message);

std::array<std::uint8_t, 20> sha1(ByteView data);
// FNV-1a 64 over the bytes, continuing from `hash` (the offset basis starts a fresh hash): the texture,
// plane and sprite keys and the plane index's hashes.
inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
std::uint64_t fnv1a64(ByteView data, std::uint64_t hash = kFnvOffsetBasis);

// Each byte is one character whose code point is the byte's value.
std::string latin1_to_utf8(ByteView data);
// UTF-8 as it stands, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(ByteView data);
// Valid UTF-8 text with each control character (U+0000 to U+001F, U+007F to U+009F) written as "\x"
// and two lowercase hexadecimal digits, for text taken from a file that goes into a message: a NUL
// would cut the message short in a dialog, and a terminal would act on the others.
std::string escape_controls(std::string_view text);

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keys come out sorted (nlohmann's default object is ordered by key).
std::string json_pretty(const nlohmann::json& value);   // two-space indent
std::string json_compact(const nlohmann::json& value);  // no white space
// Parses without throwing; a failure carries the parser's own error text.
Result<nlohmann::json> parse_json(std::string_view text);
// False when an object or array of the text lies more than `limit` levels deep (the outermost is
// level 1); the text is walked without building it, and stops at the first such level.
bool json_nesting_within(std::string_view text, std::size_t limit);
// A JSON value that is a non-negative integer, as unsigned 64 bits; none for anything else
// (negative numbers, fractions, strings, ...).
std::optional<std::uint64_t> json_uint(const nlohmann::json& value);

// A name taken from outside that is to become one path component: refuses empty names, "." and
// "..", and names holding "/", "\" or NUL.
bool safe_component(std::string_view name);
// A relative path of safe components joined by "/" (no leading "/", no empty component).
bool safe_relative_path(std::string_view path);

// Failures of the file functions below read "cannot open {path}: {reason}" and the like, the reason
// being the system's own text ("No space left on device").
Result<Bytes> read_file(const std::filesystem::path& path);
// As read_file, but a failure carries only the system's own error text ("No such file or
// directory"), for messages that put their own prefix before it.
Result<Bytes> read_file_os(const std::filesystem::path& path);
// Opens a plain file for reading without ever waiting in open() (a named pipe would wait there until
// a writer came); reads from the descriptor block as usual. A folder is refused with EISDIR, a pipe,
// device or socket with EINVAL; the failure is the errno. The caller closes the descriptor.
struct PlainFile {
  int fd = -1;
  std::uint64_t size = 0;  // as the file's status gave it when opened
};
std::expected<PlainFile, int> open_plain_file(const std::filesystem::path& path);
// Writes the whole file (truncating).
Status write_file(const std::filesystem::path& path, ByteView data);

// The system calls the durable writer goes through. Tests replace single calls to make a write or a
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

// The durable writer of every file that must survive a crash (saves, settings, markers): writes
// `data` to a temporary sibling ("{name}.tmp", or a cut and unique name where that would pass the
// folder's limit on name length), flushes it to the disk and renames it over `path`,
// so the file holds either its old or its new bytes whatever happens in between. A path that is a
// symbolic link is followed: the link's target is replaced and the link stays. A failure is
// "{path}: {system error}"; the old file is then untouched and the temporary sibling removed.
Status write_file_atomic(const std::filesystem::path& path, ByteView data, FileSystem& fs = real_file_system());
// Writes a file that must never be replaced: the data goes to a unique temporary sibling (within the
// folder's limit on name length whatever the final name) that is then linked into place only when
// nothing exists at the path, so no half-written file is ever seen there and two writers cannot
// interleave. True when written, false when something was there already. A failure names the path.
Result<bool> write_file_new(const std::filesystem::path& path, ByteView data);

// The steps of the folder swaps (extraction, translation) whose failure must lose nothing.
// Failures read "{path}: {reason}".
Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes the path with everything in it; nothing there is no failure.
Status remove_tree(const std::filesystem::path& path);
// Flushes everything written on the folder's file system, the folder's own entries included, so
// that a folder about to be moved into place never holds files that a power loss would empty.
Status sync_folder(const std::filesystem::path& folder);

// A new empty folder beside `path` named "{name}.old-XXXXXX" (a fresh unique tail), for the old
// folder of a swap to be renamed onto: it can never be a folder of the player's.
Result<std::filesystem::path> aside_folder(const std::filesystem::path& path);

// Tests make a file step fail midway: the fault is asked before each step with the step and its
// (first) path, and a non-zero code makes the step fail with that reason. Empty: no faults.
enum class FileStep { Write, Rename, Remove, Sync };
using FileFault = std::function<std::error_code(FileStep, const std::filesystem::path&)>;
void set_file_fault(FileFault fault);

// Messages on standard error (diagnostics) and standard output (the tools' reports). No message may
// end the program or cut short what it reports on: a text that cannot be written (the stream closed,
// the reader of its pipe gone, a full disk) is dropped, and nothing here throws. A text goes out in
// as few system writes as the system allows, so the lines of two threads stay whole.
void write_message(int fd, std::string_view text) noexcept;
template <class... Args>
void diag(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    write_message(2, fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {  // out of memory for a message: the message is what goes
  }
}
template <class... Args>
void report(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    write_message(1, fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
  }
}
// A write into a pipe whose reader is gone fails with an error instead of ending the process (the
// default of the system's broken-pipe signal), so that the program goes on to its final steps.
void keep_running_on_broken_pipes() noexcept;
// Opens /dev/null onto each of the descriptors 0, 1 and 2 that is closed. Called first thing in an
// executable: a program started with a standard stream closed would otherwise hand that number to
// the next file or socket it opens (the display connection, a save), and every message meant for
// the stream would be written into it.
void open_standard_streams() noexcept;

// "{:#x}" as the program's messages use it: 0x and lowercase digits, no padding.
std::string hex(std::uint64_t value);

}  // namespace util
