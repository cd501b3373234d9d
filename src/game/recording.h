// Session recordings: every run writes what the game was given (the save it started from, the
// audio rate, the clock, and per pass the keys, touches, clock changes, microphone samples, sleeps,
// faults and resets) into a folder of its own under "recordings" beside the settings file, so that a
// bug report can replay the session. Only the 7 newest earlier sessions are kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "game/files.h"
#include "util.h"

namespace game {

inline constexpr std::size_t kKeptRecordings = 7;

// Each sample as exactly four lowercase hexadecimal digits of its 16-bit two's complement, no separator.
std::string join_mic_samples(std::span<const std::int16_t> samples);

// The entries whose events.txt is a regular file (links followed), in the order given.
std::vector<std::filesystem::path> list_recordings(std::span<const std::filesystem::path> entries);

// Deletes the oldest session folders of `folder` (by name, ascending) until at most `keep` remain.
// Entries without events.txt are neither counted nor touched; a link is removed as a link.
void prune_recordings(const std::filesystem::path& folder, std::size_t keep);

// The lines of events.txt for one run, buffered (1024 bytes) and written out when the buffer fills,
// after the first two lines, after a pass with faults and on close. A failed write is passed over: the recording may then be incomplete.
class Recorder {
 public:
  // Takes the open events.txt and writes its first two lines, "rate {}" and "rtc {}".
  Recorder(std::filesystem::path folder, int fd, std::uint32_t output_rate, std::int64_t rtc);
  Recorder(Recorder&& other) noexcept;
  Recorder& operator=(Recorder&&) = delete;
  Recorder(const Recorder&) = delete;
  ~Recorder();

  const std::filesystem::path& folder() const { return folder_; }

  // Before a pass: the input just handed to the game (keys word with bit 15 = lid closed).
  void input(std::uint16_t keys, std::uint16_t pen_down, std::uint16_t touch_x, std::uint16_t touch_y,
             std::int64_t rtc);
  // After the pass: what the game did in it; then the pass number advances.
  void pass(std::span<const std::int16_t> mic, bool sleep, std::span<const std::string> faults, bool reset);
  // Writes out the buffer and closes the file; the destructor does the same.
  void close();

 private:
  void line(std::string_view text);
  void flush();

  static constexpr std::size_t kBufferSize = 1024;
  std::filesystem::path folder_;
  int fd_ = -1;
  std::string buffer_;
  std::uint64_t pass_ = 0;
  std::int64_t last_rtc_ = 0;
  std::uint16_t last_pen_down_ = 0;
  std::uint16_t last_touch_x_ = 0, last_touch_y_ = 0;
  std::uint16_t last_keys_ = 0;
};

struct RecordingSetup {
  bool no_record = false;  // "--no-record" on the command line
  std::optional<std::filesystem::path> settings_path;
  util::ByteView start_save;   // the backup image as loaded
  std::uint32_t output_rate = 32768;
  std::int64_t rtc = 0;        // clock value of start-up (seconds)
  std::int64_t unix_seconds = 0;  // now; the session folder's name (0 before 1970)
};

struct RecordingStart {
  std::optional<Recorder> recorder;
  std::optional<std::filesystem::path> folder;
};

// Starts the run's recording: prunes old sessions, makes the session folder with start.sav and
// events.txt (the "rate" and "rtc" lines) and prints "recording this session: {}". A failure prints
// "no recording: {}"; the run goes on unrecorded and a session folder made for it is removed again.
RecordingStart start_recording(const RecordingSetup& setup, FileSystem& fs = real_file_system());

// For a start-up that fails after the recording began: closes it and removes its folder, so an
// empty session does not push a real one out of the seven kept.
void abandon_recording(RecordingStart& start);

}  // namespace game
