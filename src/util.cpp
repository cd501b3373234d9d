#include "util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace util {

void fatal(std::string message) { throw Fatal(std::move(message)); }

std::array<std::uint8_t, 20> sha1(ByteView data) {
  std::array<std::uint8_t, 20> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr) != 1 || len != 20)
    fatal("SHA-1 is not available");
  return out;
}

std::uint64_t fnv1a64(ByteView data, std::uint64_t hash) {
  for (const std::uint8_t b : data) {
    hash ^= b;
    hash *= kFnvPrime;
  }
  return hash;
}

namespace {
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

std::string latin1_to_utf8(ByteView data) {
  std::string out;
  out.reserve(data.size());
  for (std::uint8_t b : data) append_code_point(out, b);
  return out;
}

std::string utf8_lossy(ByteView d) {
  // Replaces each maximal invalid subsequence by one U+FFFD, the way common decoders do.
  std::string out;
  std::size_t i = 0;
  while (i < d.size()) {
    std::uint8_t b = d[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      std::uint8_t lower = k == 0 ? lo : std::uint8_t{0x80};
      std::uint8_t upper = k == 0 ? hi : std::uint8_t{0xBF};
      if (j >= d.size() || d[j] < lower || d[j] > upper) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(reinterpret_cast<const char*>(d.data() + i), need + 1);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i = j;
  }
  return out;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    // In valid UTF-8 the controls of U+0080 to U+009F are the pairs C2 80 to C2 9F.
    const bool c1 = b == 0xC2 && i + 1 < text.size() && static_cast<std::uint8_t>(text[i + 1]) <= 0x9F;
    if (b < 0x20 || b == 0x7F) {
      out += fmt::format("\\x{:02x}", b);
    } else if (c1) {
      out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(text[++i]));
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string json_pretty(const nlohmann::json& value) { return value.dump(2); }
std::string json_compact(const nlohmann::json& value) { return value.dump(); }

namespace {
// Takes every event of the parser's event interface and drops it; the readers below override what
// they look at.
struct DroppingSax : nlohmann::json_sax<nlohmann::json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }
};

// Keeps only the parser's error text.
struct JsonErrorText : DroppingSax {
  std::string error = "parse error";
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) override {
    error = ex.what();
    return false;
  }
};

// Stops at the first object or array deeper than the limit.
struct JsonDepth : DroppingSax {
  std::size_t depth = 0, limit = 0;
  bool deeper = false;
  bool open() {
    if (++depth <= limit) return true;
    deeper = true;
    return false;
  }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return --depth, true; }
};
}  // namespace

bool json_nesting_within(std::string_view text, std::size_t limit) {
  JsonDepth events;
  events.limit = limit;
  nlohmann::json::sax_parse(text, &events);
  return !events.deeper;
}

Result<nlohmann::json> parse_json(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) return value;
  // The failure once more, through the parser's event interface, for its own text.
  JsonErrorText events;
  nlohmann::json::sax_parse(text, &events);
  return fail(std::move(events.error));
}

std::optional<std::uint64_t> json_uint(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

bool safe_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool safe_relative_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (!safe_component(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

namespace {

FileFault& file_fault() {
  static FileFault fault;
  return fault;
}

std::error_code injected(FileStep step, const std::filesystem::path& path) {
  const FileFault& fault = file_fault();
  return fault ? fault(step, path) : std::error_code{};
}

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

std::unexpected<std::string> failed(std::string_view what, const std::filesystem::path& path, int code) {
  return fail(fmt::format("{} {}: {}", what, path.string(), errno_text(code)));
}

std::unexpected<std::string> failed_at(const std::filesystem::path& path, const std::error_code& ec) {
  return fail(fmt::format("{}: {}", path.string(), ec.message()));
}

// Writes the whole buffer to an open descriptor; the errno of the failing call, or 0.
int write_all(int fd, ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// What failed ("cannot open", "cannot create", "cannot write", ...) and its errno.
struct FileFailure {
  std::string_view what;
  int code;
};
std::optional<FileFailure> write_whole_to(const std::filesystem::path& path, ByteView data) {
  if (auto ec = injected(FileStep::Write, path)) return FileFailure{"cannot write", ec.value()};
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return FileFailure{"cannot create", errno};
  int code = write_all(fd, data);
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) return FileFailure{"cannot write", code};
  return std::nullopt;
}

Status write_whole(const std::filesystem::path& path, ByteView data) {
  if (auto f = write_whole_to(path, data)) return failed(f->what, path, f->code);
  return {};
}

}  // namespace

void set_file_fault(FileFault fault) { file_fault() = std::move(fault); }

void write_message(int fd, std::string_view text) noexcept {
  // The caller's errno may still be wanted after its message.
  const int saved = errno;
  (void)write_all(fd, as_bytes(text));
  errno = saved;
}

void keep_running_on_broken_pipes() noexcept { (void)std::signal(SIGPIPE, SIG_IGN); }

void open_standard_streams() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, and every lower one is open by now: the stream's own.
    (void)::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

namespace {

// Opens a plain file for reading. A named pipe would block in open() until a writer came, so the file
// is opened without waiting and its type checked before anything is read; a folder, a pipe or a device
// is refused (EISDIR, EINVAL). The file's status goes to `st`; on failure -1, with what failed and its
// errno in `failure`.
int open_plain_file(const std::filesystem::path& path, struct stat& st, FileFailure& failure) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failure = {"cannot open", errno};
    return -1;
  }
  int code = 0;
  if (::fstat(fd, &st) != 0)
    code = errno;
  else if (!S_ISREG(st.st_mode))
    code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    code = errno;
  if (code != 0) {
    ::close(fd);
    failure = {"cannot read", code};
    return -1;
  }
  return fd;
}

}  // namespace

std::expected<PlainFile, int> open_plain_file(const std::filesystem::path& path) {
  struct stat st {};
  FileFailure failure{};
  const int fd = open_plain_file(path, st, failure);
  if (fd < 0) return std::unexpected(failure.code);
  return PlainFile{fd, static_cast<std::uint64_t>(st.st_size)};
}

Result<Bytes> read_file(const std::filesystem::path& path) {
  struct stat st {};
  FileFailure failure{};
  const int fd = open_plain_file(path, st, failure);
  if (fd < 0) return failed(failure.what, path, failure.code);
  Bytes data(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = n < 0 ? errno : EIO;  // a file that shrank while read
      ::close(fd);
      return failed("cannot read", path, code);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return data;
}

Result<Bytes> read_file_os(const std::filesystem::path& path) {
  auto os_error = [] { return errno_text(errno); };
  struct stat st {};
  FileFailure failure{};
  const int fd = open_plain_file(path, st, failure);
  if (fd < 0) return fail(errno_text(failure.code));
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    std::string text = os_error();
    ::close(fd);
    return fail(std::move(text));
  }
  Bytes data;
  // The file's size as a hint, so that a large file is not copied over and over while it grows.
  if (const auto size = static_cast<std::uint64_t>(st.st_size); size < (std::uint64_t{1} << 32))
    data.reserve(static_cast<std::size_t>(size));
  std::uint8_t chunk[65536];
  while (true) {
    std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
    data.insert(data.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  if (std::ferror(f)) {
    std::string text = os_error();
    std::fclose(f);
    return fail(std::move(text));
  }
  std::fclose(f);
  return data;
}

Status write_file(const std::filesystem::path& path, ByteView data) { return write_whole(path, data); }

int FileSystem::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileSystem::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int FileSystem::fsync(int fd) { return ::fsync(fd); }
int FileSystem::close(int fd) { return ::close(fd); }
int FileSystem::rename(const char* from, const char* to) { return ::rename(from, to); }

FileSystem& real_file_system() {
  static FileSystem fs;
  return fs;
}

namespace {

// Small writes keep a crash between two of them from ever mattering: only the rename publishes.
constexpr std::size_t kWriteChunk = 64 * 1024;

int write_chunks(FileSystem& fs, int fd, ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t want = std::min(kWriteChunk, data.size() - done);
    const ssize_t got = fs.write(fd, data.data() + done, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    done += static_cast<std::size_t>(got);
  }
  return 0;
}

// The file a write to `path` lands in: a symbolic link (or a chain of them) is followed to its
// target, so that the player's link to a save kept elsewhere stays a link. A link that cannot be
// read, or a loop, is left to the write itself to report.
std::filesystem::path link_target(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec)) || ec) return p;
    const std::filesystem::path target = std::filesystem::read_symlink(p, ec);
    if (ec) return p;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p;
}

// The temporary sibling a file is written to before it is put in place: "{name}.tmp", or with `unique`
// "{name}.{pid}-{n}.tmp", unique among the threads and processes writing the same folder. A name that
// would pass the folder's limit on name length (a final name near it) is cut at a character boundary
// and always made unique, since two cut names may start alike.
std::filesystem::path temporary_sibling(const std::filesystem::path& target, bool unique) {
  static std::atomic<std::uint64_t> counter{0};
  const std::filesystem::path folder = target.parent_path();
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const std::size_t max_name = limit > 0 ? static_cast<std::size_t>(limit) : 255;
  std::string name = target.filename().string();
  if (!unique && name.size() + 4 <= max_name) return folder / (name + ".tmp");
  const std::string tail = fmt::format(".{}-{}.tmp", ::getpid(), counter.fetch_add(1));
  if (name.size() + tail.size() > max_name) {
    std::size_t keep = max_name > tail.size() ? max_name - tail.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;  // not inside a UTF-8 character
    name.resize(keep);
  }
  return folder / (name + tail);
}

// After a rename the folder entry itself must reach the disk; a folder that cannot be flushed
// (some file systems refuse) still holds the new file, so a failure here is not reported.
void flush_folder(FileSystem& fs, const std::filesystem::path& folder) {
  if (injected(FileStep::Sync, folder)) return;
  const int fd = fs.open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  fs.fsync(fd);
  fs.close(fd);
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, ByteView data, FileSystem& fs) {
  const std::filesystem::path target = link_target(path);
  const std::filesystem::path tmp = temporary_sibling(target, false);
  auto fail_with = [&](int code) { return fail(fmt::format("{}: {}", path.string(), errno_text(code))); };
  if (auto ec = injected(FileStep::Write, tmp)) return fail_with(ec.value());
  const int fd = fs.open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail_with(errno);
  int code = write_chunks(fs, fd, data);
  if (code == 0 && fs.fsync(fd) != 0) code = errno;
  if (fs.close(fd) != 0 && code == 0) code = errno;
  if (code == 0)
    if (auto ec = injected(FileStep::Rename, tmp)) code = ec.value();
  if (code == 0 && fs.rename(tmp.c_str(), target.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(tmp.c_str());
    return fail_with(code);
  }
  flush_folder(fs, target.parent_path());
  return {};
}

Result<bool> write_file_new(const std::filesystem::path& path, ByteView data) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return false;
  // Unique among the threads and processes that may write the same folder at once.
  const std::filesystem::path tmp = temporary_sibling(path, true);
  if (auto f = write_whole_to(tmp, data)) {
    std::filesystem::remove(tmp, ec);
    return failed(f->what, path, f->code);  // named after the file being made, not the temporary one
  }
  // link() refuses an existing target, where rename() would replace it.
  int code = 0;
  if (auto injected_ec = injected(FileStep::Rename, tmp))
    code = injected_ec.value();
  else if (::link(tmp.c_str(), path.c_str()) != 0)
    code = errno;
  std::filesystem::remove(tmp, ec);
  if (code == EEXIST) return false;
  if (code != 0) return failed("cannot create", path, code);
  return true;
}

Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec = injected(FileStep::Rename, from);
  if (!ec) std::filesystem::rename(from, to, ec);
  if (ec) return failed_at(from, ec);
  return {};
}

Status remove_tree(const std::filesystem::path& path) {
  std::error_code ec = injected(FileStep::Remove, path);
  if (!ec) std::filesystem::remove_all(path, ec);
  if (ec) return failed_at(path, ec);
  return {};
}

Result<std::filesystem::path> aside_folder(const std::filesystem::path& path) {
  std::string name = path.string() + ".old-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return failed_at(name, std::error_code(errno, std::generic_category()));
  return std::filesystem::path(name);
}

Status sync_folder(const std::filesystem::path& folder) {
  if (auto ec = injected(FileStep::Sync, folder)) return failed_at(folder, ec);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed_at(folder, std::error_code(errno, std::generic_category()));
  int code = ::syncfs(fd) == 0 && ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (code != 0) return failed_at(folder, std::error_code(code, std::generic_category()));
  return {};
}

std::string hex(std::uint64_t value) { return fmt::format("{:#x}", value); }

}  // namespace util
