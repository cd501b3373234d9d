// Small helpers every layer shares: results with fixed message texts, the stop for broken internal
// invariants, digests and hashes, text conversions, JSON forms and whole-file reads and writes.
#pragma once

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
std::uint64_t fnv1a64(ByteView data);

// Each byte is one character whose code point is the byte's value.
std::string latin1_to_utf8(ByteView data);
// UTF-8 as it stands, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(ByteView data);

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keys come out sorted (nlohmann's default object is ordered by key).
std::string json_pretty(const nlohmann::json& value);   // two-space indent
std::string json_compact(const nlohmann::json& value);  // no white space
// Parses without throwing; a failure carries the parser's own error text.
Result<nlohmann::json> parse_json(std::string_view text);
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
// Writes the whole file (truncating).
Status write_file(const std::filesystem::path& path, ByteView data);
// Writes to a temporary sibling, flushes it to the disk and renames it into place, so neither a
// crash nor a power loss leaves half a file.
Status write_file_atomic(const std::filesystem::path& path, ByteView data);
// Writes a file that must never be replaced: the data goes to a unique temporary sibling that is then
// linked into place only when nothing exists at the path, so no half-written file is ever seen there
// and two writers cannot interleave. True when written, false when something was there already.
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

// "{:#x}" as the program's messages use it: 0x and lowercase digits, no padding.
std::string hex(std::uint64_t value);

}  // namespace util
