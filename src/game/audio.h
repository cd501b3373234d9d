// The shell's sound: the output callback that drains the machine's output queue into the sound
// card, the microphone callbacks that fill the microphone buffer, and the ALSA streams that call
// them, each on a thread of its own.
//
// The output callback runs on the audio thread and must never make it wait: it allocates nothing,
// holds the queue's lock only while it copies one buffer and never writes to a stream. An underrun
// is only noted in a small lock-free log there; another thread prints it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/audio_buffers.h"

namespace game {

using AudioClock = std::chrono::steady_clock;

// The player's volume in percent (0-100): written by the Volume menu, read by the output callback.
using VolumeCell = std::atomic<std::uint32_t>;

// The underruns the output callback noted and nobody has printed yet: a single-producer,
// single-consumer ring. Entries that do not fit are counted and left out.
class UnderrunLog {
 public:
  struct Entry {
    double at_seconds = 0;                   // since the stream opened
    std::optional<double> since_last_seconds;  // none for the first underrun of the stream
  };
  // Audio thread: never blocks, never allocates.
  void note(const Entry& entry) noexcept;
  // Any other thread: the entries noted since the last call, oldest first.
  std::vector<Entry> take();
  // Underruns that did not fit into the ring since the last call of take.
  std::uint64_t take_dropped() noexcept { return dropped_.exchange(0, std::memory_order_relaxed); }

 private:
  static constexpr std::size_t kSize = 64;
  std::array<Entry, kSize> ring_{};
  std::atomic<std::uint64_t> head_{0};  // next entry the reader takes
  std::atomic<std::uint64_t> tail_{0};  // next slot the writer fills
  std::atomic<std::uint64_t> dropped_{0};
};

// The message printed for one underrun.
std::string underrun_message(const UnderrunLog::Entry& entry);

// 2 × ⌊audio_ms × rate ÷ 1000⌋: whole stereo frames of two samples, computed in 64 bits.
std::uint64_t target_fill(std::uint64_t audio_ms, std::uint64_t rate);

struct OutputState {
  AudioClock::time_point start;
  std::optional<AudioClock::time_point> last_underrun;
  runtime::AudioQueueRef queue;
  std::shared_ptr<VolumeCell> volume;
  std::uint64_t target = 0;    // samples
  std::uint64_t channels = 2;  // of the output
  bool primed = false;
  std::shared_ptr<UnderrunLog> underruns;
  AudioClock::time_point (*now)() = &AudioClock::now;  // tests give a clock of their own
};

// Fills `out` (whole frames of state.channels samples) from the queue.
void audio_callback(OutputState& state, std::span<float> out) noexcept;

struct MicState {
  runtime::MicBufferRef buffer;
  std::uint64_t capacity = 0;  // one second of mono samples: the input rate
  std::uint64_t channels = 1;
};

void mic_callback_i16(MicState& state, std::span<const std::int16_t> input);
void mic_callback_u16(MicState& state, std::span<const std::uint16_t> input);
void mic_callback_f32(MicState& state, std::span<const float> input);

// The error callbacks' texts.
std::string audio_error_message(std::string_view error);
std::string mic_error_message(std::string_view error);

// ---- ALSA ----

// The names of the output devices ALSA's hints list, in its order; empty when it cannot list them.
std::vector<std::string> list_output_devices();

struct OutputConfig {
  std::string device;  // the ALSA name opened
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
};

// The device to play on: the first listed device named by the setting, else the default one (with
// "the output device {} is not there: the default plays" printed). Opens it to learn its rate and
// channel count. A failure gives a text for "no sound: {}".
std::expected<OutputConfig, std::string> choose_output(const std::optional<std::string>& setting);

// A started output stream: its own thread calls audio_callback until the stream is dropped, and
// another prints the underruns the callback noted.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
};

// Builds and starts the stream on the chosen device; a failure gives ALSA's text.
std::expected<std::unique_ptr<OutputStream>, std::string> start_output(const OutputConfig& config, OutputState state);

// The whole output at start-up: the device, the queue and the stream. Without a usable device there
// is no queue; when only the stream fails the queue and the device's rate are kept (nothing drains
// the queue then). Each failure prints "no sound: {}" and the game goes on silent.
struct AudioOutput {
  runtime::AudioQueueRef queue;
  std::uint32_t rate = 0;
  std::unique_ptr<OutputStream> stream;
};
AudioOutput open_audio_output(const std::optional<std::string>& setting, std::uint64_t audio_ms,
                              std::shared_ptr<VolumeCell> volume);

// A started microphone stream with the buffer it fills; dropping it stops the callbacks.
class InputStream {
 public:
  virtual ~InputStream() = default;
};

struct Microphone {
  std::unique_ptr<InputStream> stream;
  runtime::MicBufferRef buffer;
  std::uint32_t rate = 0;
};

// Opens the default capture device and prints "microphone: {} Hz", or prints "no microphone: {}"
// and gives the failure text.
std::expected<Microphone, std::string> open_microphone();

// The capture formats the microphone callbacks take, best first, and the choice among the formats a
// device offers; none of them gives the failure text naming the device's first format.
enum class MicFormat { I16, U16, F32 };
std::expected<MicFormat, std::string> choose_mic_format(std::span<const std::string> offered);

// Keeping the microphone open while the game wants it. The stream is opened when the setting is on,
// the game wants the microphone and no open has failed in this run; it is closed at once when the
// setting goes off, and two seconds after the game last wanted it, so that a game that samples in
// short bursts does not reopen the device every time.
struct MicUpkeep {
  static constexpr auto kLinger = std::chrono::seconds(2);
  bool open = false;
  bool failed = false;
  std::optional<AudioClock::time_point> last_wanted;
  enum class Step { Nothing, Open, Close };
  // What to do now; the caller reports the outcome of an Open with opened().
  Step step(bool enabled, bool game_wants, AudioClock::time_point now);
  void opened(bool ok) {
    open = ok;
    failed = !ok;
  }
};

}  // namespace game
