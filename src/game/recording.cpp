/*
 * Records a play session in a folder of its own under "recordings", beside the settings file,
 * holding a start.sav copy and an events.txt of text lines. The Recorder writes a header of output
 * rate and clock. After that, each line carries the pass number and one of: a changed input,
 * microphone samples, sleep, a fault or a reset. Lines are buffered and written to the descriptor
 * when the buffer fills, on a fault and on close. start_recording prunes old sessions before
 * making the new folder, and removes a folder it made if filling it fails.
 */
#include "game/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "util.h"

namespace game {

std::string join_mic_samples(std::span<const std::int16_t> samples) {
  std::string text;
  text.reserve(samples.size() * 4);
  // Each sample becomes four lowercase hex digits of its 16-bit pattern, with no separators: -1
  // gives "ffff" and 256 gives "0100".
  for (std::int16_t s : samples) fmt::format_to(std::back_inserter(text), "{:04x}", static_cast<std::uint16_t>(s));
  return text;
}

std::vector<std::filesystem::path> list_recordings(std::span<const std::filesystem::path> entries) {
  std::vector<std::filesystem::path> sessions;
  for (const auto& entry : entries) {
    std::error_code ec;
    // Only entries holding a regular events.txt count as sessions. An error while checking counts
    // as no session.
    if (std::filesystem::is_regular_file(entry / "events.txt", ec)) sessions.push_back(entry);
  }
  return sessions;
}

void prune_recordings(const std::filesystem::path& folder, std::size_t keep) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  auto sessions = list_recordings(entries);
  std::sort(sessions.begin(), sessions.end());
  // Keeps the last `keep` paths in sorted order and removes the earlier ones. With seven sessions
  // and keep 5, the first two go. Written as i + keep < size so that fewer sessions than keep
  // never underflows.
  for (std::size_t i = 0; i + keep < sessions.size(); ++i) (void)remove_tree(sessions[i]);
}

Recorder::Recorder(std::filesystem::path folder, int fd, std::uint32_t output_rate, std::int64_t rtc)
    : folder_(std::move(folder)), fd_(fd), last_rtc_(rtc) {
  buffer_.reserve(kBufferSize);
  line(fmt::format("rate {}", output_rate));
  line(fmt::format("rtc {}", rtc));
  // Written out at once: a run that crashes early still leaves a recording that can be replayed.
  flush();
}

Recorder::Recorder(Recorder&& other) noexcept
    : folder_(std::move(other.folder_)),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      pass_(other.pass_),
      last_rtc_(other.last_rtc_),
      last_pen_down_(other.last_pen_down_),
      last_touch_x_(other.last_touch_x_),
      last_touch_y_(other.last_touch_y_),
      last_keys_(other.last_keys_) {}

Recorder::~Recorder() { close(); }

void Recorder::flush() {
  std::size_t done = 0;
  // Retries on EINTR and continues after short writes. On any other error, a zero-byte write or a
  // closed descriptor, it stops, and the unwritten rest is cleared with the buffer.
  while (fd_ >= 0 && done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void Recorder::close() {
  if (fd_ < 0) return;
  flush();
  ::close(fd_);
  fd_ = -1;
}

void Recorder::line(std::string_view text) {
  // Flushes before appending if the line would overflow the buffer. It flushes again afterwards
  // when a single line was longer than the whole buffer.
  if (buffer_.size() + text.size() + 1 > kBufferSize) flush();
  buffer_ += text;
  buffer_ += '\n';
  if (buffer_.size() > kBufferSize) flush();
}

void Recorder::input(std::uint16_t keys, std::uint16_t pen_down, std::uint16_t touch_x, std::uint16_t touch_y,
                     std::int64_t rtc) {
  // Keys are written in hex, only when they change.
  if (keys != last_keys_) {
    line(fmt::format("{} keys {:x}", pass_, keys));
    last_keys_ = keys;
  }
  const std::uint16_t down = pen_down != 0 ? 1 : 0;
  // A touch line is written when the pen goes down or moves while down, and "touch -" when it
  // lifts. The stored coordinates change only while the pen is down.
  if (down && (!last_pen_down_ || touch_x != last_touch_x_ || touch_y != last_touch_y_)) {
    line(fmt::format("{} touch {} {}", pass_, touch_x, touch_y));
    last_touch_x_ = touch_x;
    last_touch_y_ = touch_y;
  } else if (!down && last_pen_down_) {
    line(fmt::format("{} touch -", pass_));
  }
  last_pen_down_ = down;
  // The clock is compared with the last value written, which starts as the header's rtc.
  if (rtc != last_rtc_) {
    line(fmt::format("{} rtc {}", pass_, rtc));
    last_rtc_ = rtc;
  }
}

void Recorder::pass(std::span<const std::int16_t> mic, bool sleep, std::span<const std::string> faults, bool reset) {
  // Lines written by input and by pass for the same pass share pass_, which only this method
  // increments.
  if (!mic.empty()) line(fmt::format("{} mic {}", pass_, join_mic_samples(mic)));
  if (sleep) line(fmt::format("{} sleep", pass_));
  for (std::string fault : faults) {
    // Line breaks inside a fault become spaces, so each fault stays one line of events.txt.
    std::replace(fault.begin(), fault.end(), '\n', ' ');
    std::replace(fault.begin(), fault.end(), '\r', ' ');
    line(fmt::format("{} fault {}", pass_, fault));
  }
  // A fault is what a bug report needs most, and the program may not live to write its buffer.
  if (!faults.empty()) flush();
  if (reset) line(fmt::format("{} reset", pass_));
  ++pass_;
}

namespace {

util::Status fail_at(const std::filesystem::path& path, const std::error_code& ec) {
  return util::fail(fmt::format("{}: {}", path.string(), ec.message()));
}

// Steps that may fail once the session folder exists.
util::Result<Recorder> fill_session(const std::filesystem::path& session, const RecordingSetup& setup, FileSystem& fs) {
  // start.sav is written before events.txt is opened. events.txt is truncated if present and not
  // inherited across exec.
  if (auto s = util::write_file_atomic(session / "start.sav", setup.start_save, fs); !s) return std::unexpected(s.error());
  const std::filesystem::path events = session / "events.txt";
  const int fd = fs.open(events.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(fail_at(events, std::error_code(errno, std::generic_category())).error());
  return Recorder(session, fd, setup.output_rate, setup.rtc);
}

}  // namespace

RecordingStart start_recording(const RecordingSetup& setup, FileSystem& fs) {
  // No recording when recording is turned off, or when there is no settings path with a parent
  // folder.
  if (setup.no_record || !setup.settings_path || !setup.settings_path->has_parent_path()) return {};
  const std::filesystem::path folder = setup.settings_path->parent_path() / "recordings";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!ec) {
    // Listing first, so a folder that cannot be read fails here as it would in the pruning.
    std::filesystem::directory_iterator probe(folder, ec);
  }
  if (ec) {
    util::diag("no recording: {}\n", fail_at(folder, ec).error());
    return {};
  }
  prune_recordings(folder, kKeptRecordings);
  // Negative seconds are clamped to 0. An existing folder of that name gives made == false without
  // an error, so a later failure leaves that folder in place.
  const std::filesystem::path session = folder / std::to_string(std::max<std::int64_t>(setup.unix_seconds, 0));
  const bool made = std::filesystem::create_directory(session, ec);
  if (ec) {
    util::diag("no recording: {}\n", fail_at(session, ec).error());
    return {};
  }
  auto recorder = fill_session(session, setup, fs);
  if (!recorder) {
    util::diag("no recording: {}\n", recorder.error());
    if (made) (void)remove_tree(session);
    return {};
  }
  util::diag("recording this session: {}\n", session.string());
  RecordingStart start;
  start.recorder.emplace(std::move(*recorder));
  start.folder = session;
  return start;
}

void abandon_recording(RecordingStart& start) {
  // Flushes and closes the events file, then removes the folder and leaves start empty. A second
  // call finds both empty and does nothing.
  if (start.recorder) start.recorder->close();
  start.recorder.reset();
  if (start.folder) (void)remove_tree(*start.folder);
  start.folder.reset();
}

}  // namespace game
