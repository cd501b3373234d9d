// The output and microphone streams over ALSA. Each stream is opened non-blocking and served by a
// thread of its own that waits on the device and calls the callbacks of audio.cpp.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "game/audio.h"
#include "util.h"

namespace game {

namespace {

constexpr std::uint32_t kPreferredRate = 48000;
// These are the period and buffer asked for; configure takes whatever the device settles on
// nearest to them.
constexpr unsigned kPeriodMicros = 10'000;
constexpr unsigned kBufferMicros = 40'000;
// This is how long one wait on the device lasts before the stop flag is checked again, and also
// the pause after a failed recovery.
constexpr int kWaitMillis = 100;

std::string alsa_text(int err) { return snd_strerror(err); }

void print_line(const std::string& line) { util::diag("{}\n", line); }

// Closing on drop means every early return below releases the device.
struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

// ALSA's own diagnostics would go to standard error beside the program's messages; the failures
// reach the player through the program's texts instead.
void quiet_alsa_log(const char*, int, const char*, int, const char*, ...) {}

// ALSA's error handler is replaced once per process, before the first open. With SND_PCM_NONBLOCK,
// the open does not wait for a busy device, and later reads and writes return -EAGAIN instead of
// blocking, which the stream threads handle. A failure gives ALSA's negative code.
std::expected<Pcm, int> open_pcm(const std::string& name, snd_pcm_stream_t stream) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(&quiet_alsa_log); });
  snd_pcm_t* pcm = nullptr;
  const int err = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
  if (err < 0) return std::unexpected(err);
  return Pcm(pcm);
}

// Starts from the device's full configuration space and restricts it to interleaved read/write
// access, which snd_pcm_writei and snd_pcm_readi need. The owner frees the struct on each failure
// return.
std::expected<HwParams, int> any_params(snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* raw = nullptr;
  if (int err = snd_pcm_hw_params_malloc(&raw); err < 0) return std::unexpected(err);
  HwParams params(raw);
  if (int err = snd_pcm_hw_params_any(pcm, raw); err < 0) return std::unexpected(err);
  if (int err = snd_pcm_hw_params_set_access(pcm, raw, SND_PCM_ACCESS_RW_INTERLEAVED); err < 0)
    return std::unexpected(err);
  return params;
}

// Sets format, channels and rate (each the nearest the device takes) and a short buffer; the
// values it settled on are written back.
int configure(snd_pcm_t* pcm, snd_pcm_format_t format, unsigned& channels, unsigned& rate) {
  auto params = any_params(pcm);
  if (!params) return params.error();
  snd_pcm_hw_params_t* p = params->get();
  if (int err = snd_pcm_hw_params_set_format(pcm, p, format); err < 0) return err;
  if (int err = snd_pcm_hw_params_set_channels_near(pcm, p, &channels); err < 0) return err;
  if (int err = snd_pcm_hw_params_set_rate_near(pcm, p, &rate, nullptr); err < 0) return err;
  unsigned period = kPeriodMicros, buffer = kBufferMicros;
  // Their results are not checked: the device keeps whatever period and buffer sizes it settles
  // on.
  snd_pcm_hw_params_set_period_time_near(pcm, p, &period, nullptr);
  snd_pcm_hw_params_set_buffer_time_near(pcm, p, &buffer, nullptr);
  // Installing the parameters also prepares the stream.
  return snd_pcm_hw_params(pcm, p);
}

// The period the device settled on sizes each callback's buffer. 1024 frames is used when the
// period cannot be read or is zero.
snd_pcm_uframes_t period_frames(snd_pcm_t* pcm) {
  snd_pcm_uframes_t buffer = 0, period = 0;
  if (snd_pcm_get_params(pcm, &buffer, &period) < 0 || period == 0) return 1024;
  return period;
}

// Prints, from a thread of its own, the underruns the output callback noted.
class UnderrunPrinter {
 public:
  // thread_ is declared last, so the log, mutex and flag that run uses are built before the thread
  // starts.
  explicit UnderrunPrinter(std::shared_ptr<UnderrunLog> log) : log_(std::move(log)), thread_([this] { run(); }) {}
  // stop_ is set under the mutex so the thread cannot check the predicate, miss the notify and
  // then sleep a whole interval.
  ~UnderrunPrinter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  // Wakes every 200 ms or on stop. Each wake empties the log oldest first, then reports the
  // dropped count. A stop wakes it for one last print, so underruns noted up to the stream's end
  // still appear.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const bool stopping = wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; });
      for (const auto& entry : log_->take()) print_line(underrun_message(entry));
      if (std::uint64_t n = log_->take_dropped()) print_line(fmt::format("audio ran dry {} more times", n));
      if (stopping) return;
    }
  }

  std::shared_ptr<UnderrunLog> log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// Waits until the device can take or give data; false when the stream should stop.
bool wait_ready(snd_pcm_t* pcm, const std::atomic<bool>& stop) {
  while (!stop.load(std::memory_order_relaxed)) {
    // snd_pcm_wait gives a positive value when ready, 0 on timeout and a negative code on an error
    // such as an xrun. Errors are recovered by preparing the stream again, and a failed recovery
    // pauses instead of spinning. A prepared stream is reported ready on timeout, because playback
    // only starts once data is written.
    const int r = snd_pcm_wait(pcm, kWaitMillis);
    if (r > 0) return true;
    if (r < 0 && snd_pcm_recover(pcm, r, 1) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMillis));
    if (r == 0 && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) return true;  // not started yet
  }
  return false;
}

class AlsaOutput final : public OutputStream {
 public:
  // printer_ takes state_.underruns, so state_ must be built before it, as the member order
  // ensures. buffer_ holds one period of interleaved samples, and the thread starts only after it
  // is sized.
  AlsaOutput(Pcm pcm, OutputState state)
      : pcm_(std::move(pcm)), state_(std::move(state)), printer_(state_.underruns) {
    buffer_.assign(period_frames(pcm_.get()) * state_.channels, 0.0f);
    thread_ = std::thread([this] { run(); });
  }
  // Joining first keeps buffer_ and the device alive for the thread. Members then go in reverse
  // order: the printer joins its own thread and prints the last underruns, and the PCM closes
  // last.
  ~AlsaOutput() override {
    stop_ = true;
    thread_.join();
  }

 private:
  // Each turn fills one period from the queue and writes all of it. While the stream runs, it
  // waits until a whole period fits, so the queue is not drained early. Example: with frames 480
  // and avail 200, it goes back to waiting. A stream that is not running yet is fed at once, which
  // starts it.
  void run() {
    snd_pcm_t* pcm = pcm_.get();
    const auto frames = static_cast<snd_pcm_uframes_t>(buffer_.size() / state_.channels);
    while (wait_ready(pcm, stop_)) {
      const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
      if (avail < 0) {
        recover(static_cast<int>(avail));
        continue;
      }
      if (static_cast<snd_pcm_uframes_t>(avail) < frames && snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING) continue;
      audio_callback(state_, buffer_);
      for (snd_pcm_uframes_t done = 0; done < frames && !stop_;) {
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm, buffer_.data() + done * state_.channels, frames - done);
        // On -EAGAIN the device is full, so the thread waits and retries the rest of the same
        // period. On any other error the rest of that period is discarded after recovery.
        if (n == -EAGAIN) {
          snd_pcm_wait(pcm, kWaitMillis);
        } else if (n < 0) {
          recover(static_cast<int>(n));
          break;
        } else {
          done += static_cast<snd_pcm_uframes_t>(n);
        }
      }
    }
    snd_pcm_drop(pcm);
  }
  // snd_pcm_recover prepares the stream again after an xrun or a suspend. Only when that fails is
  // the error printed, followed by a pause so the loop does not spin.
  void recover(int err) {
    if (snd_pcm_recover(pcm_.get(), err, 1) < 0) {
      print_line(audio_error_message(alsa_text(err)));
      std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMillis));
    }
  }

  Pcm pcm_;
  OutputState state_;
  UnderrunPrinter printer_;
  std::vector<float> buffer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class AlsaInput final : public InputStream {
 public:
  // Only the vector matching the format is sized, to one period of interleaved samples. target and
  // deliver switch on the same format, so they read the same vector.
  AlsaInput(Pcm pcm, MicFormat format, MicState state) : pcm_(std::move(pcm)), format_(format), state_(std::move(state)) {
    frames_ = period_frames(pcm_.get());
    const std::size_t samples = frames_ * state_.channels;
    if (format == MicFormat::I16) i16_.assign(samples, 0);
    if (format == MicFormat::U16) u16_.assign(samples, 0);
    if (format == MicFormat::F32) f32_.assign(samples, 0);
    thread_ = std::thread([this] { run(); });
  }
  ~AlsaInput() override {
    stop_ = true;
    thread_.join();
  }

 private:
  // Reads up to one period per wake. n counts frames, and times channels gives the samples handed
  // to the callback. -EAGAIN means no data has arrived yet.
  void run() {
    snd_pcm_t* pcm = pcm_.get();
    while (wait_ready(pcm, stop_)) {
      const snd_pcm_sframes_t n = snd_pcm_readi(pcm, target(), frames_);
      if (n == -EAGAIN) continue;
      if (n < 0) {
        if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
          print_line(mic_error_message(alsa_text(static_cast<int>(n))));
          std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMillis));
        }
        continue;
      }
      deliver(static_cast<std::size_t>(n) * state_.channels);
    }
    snd_pcm_drop(pcm);
  }
  void* target() {
    switch (format_) {
      case MicFormat::I16: return i16_.data();
      case MicFormat::U16: return u16_.data();
      case MicFormat::F32: return f32_.data();
    }
    return nullptr;
  }
  void deliver(std::size_t samples) {
    switch (format_) {
      case MicFormat::I16: mic_callback_i16(state_, std::span(i16_).first(samples)); break;
      case MicFormat::U16: mic_callback_u16(state_, std::span(u16_).first(samples)); break;
      case MicFormat::F32: mic_callback_f32(state_, std::span(f32_).first(samples)); break;
    }
  }

  Pcm pcm_;
  MicFormat format_;
  MicState state_;
  snd_pcm_uframes_t frames_ = 0;
  std::vector<std::int16_t> i16_;
  std::vector<std::uint16_t> u16_;
  std::vector<float> f32_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The sample formats the device offers, by ALSA's names, in ALSA's order.
std::vector<std::string> offered_formats(snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
  // Every format number ALSA defines is tested against the configuration space, and formats
  // without a name are skipped.
  std::vector<std::string> names;
  for (int f = 0; f <= SND_PCM_FORMAT_LAST; ++f) {
    const auto format = static_cast<snd_pcm_format_t>(f);
    if (snd_pcm_hw_params_test_format(pcm, params, format) == 0)
      if (const char* name = snd_pcm_format_name(format)) names.emplace_back(name);
  }
  // The callbacks' formats go first so that a device offering one of them is never refused.
  std::ranges::stable_partition(names, [](const std::string& n) { return n == "S16_LE" || n == "U16_LE" || n == "FLOAT_LE"; });
  return names;
}

snd_pcm_format_t alsa_format(MicFormat f) {
  switch (f) {
    case MicFormat::I16: return SND_PCM_FORMAT_S16_LE;
    case MicFormat::U16: return SND_PCM_FORMAT_U16_LE;
    case MicFormat::F32: return SND_PCM_FORMAT_FLOAT_LE;
  }
  return SND_PCM_FORMAT_S16_LE;
}

// The offered formats are read from a fresh configuration space before configure fixes one.
// channels starts at 1 and rate at kPreferredRate; the values the device settles on then set the
// mono buffer's capacity (one second: the rate) and the frame averaging. Any failure drops pcm,
// which closes the device.
std::expected<Microphone, std::string> try_open_microphone() {
  auto pcm = open_pcm("default", SND_PCM_STREAM_CAPTURE);
  if (!pcm) return std::unexpected("no input device");
  auto params = any_params(pcm->get());
  if (!params) return std::unexpected(alsa_text(params.error()));
  const auto offered = offered_formats(pcm->get(), params->get());
  auto format = choose_mic_format(offered);
  if (!format) return std::unexpected(format.error());
  unsigned channels = 1, rate = kPreferredRate;
  if (int err = configure(pcm->get(), alsa_format(*format), channels, rate); err < 0)
    return std::unexpected(alsa_text(err));
  if (int err = snd_pcm_start(pcm->get()); err < 0) return std::unexpected(alsa_text(err));
  Microphone mic;
  mic.buffer = std::make_shared<runtime::MicBuffer>();
  mic.rate = rate;
  mic.stream = std::make_unique<AlsaInput>(std::move(*pcm), *format, MicState{mic.buffer, rate, channels});
  return mic;
}

}  // namespace

// Every hint string is freed, and so is the list at the end; std::free ignores null. Devices whose
// IOID is Input are left out.
std::vector<std::string> list_output_devices() {
  std::vector<std::string> names;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return names;
  for (void** h = hints; *h != nullptr; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* io = snd_device_name_get_hint(*h, "IOID");
    // No IOID means the device plays and records.
    if (name != nullptr && (io == nullptr || std::string_view(io) == "Output")) names.emplace_back(name);
    std::free(name);
    std::free(io);
  }
  snd_device_name_free_hint(hints);
  return names;
}

// A setting that is not listed falls back to the default with a message rather than failing. Float
// stereo at kPreferredRate is asked for. The device is opened only to learn its rate and channels,
// and it closes when pcm leaves scope, before start_output opens it again.
std::expected<OutputConfig, std::string> choose_output(const std::optional<std::string>& setting) {
  OutputConfig config{"default", kPreferredRate, 2};
  if (setting) {
    const auto devices = list_output_devices();
    if (std::ranges::find(devices, *setting) != devices.end())
      config.device = *setting;
    else
      print_line(fmt::format("the output device {} is not there: the default plays", *setting));
  }
  auto pcm = open_pcm(config.device, SND_PCM_STREAM_PLAYBACK);
  if (!pcm) return std::unexpected(config.device == "default" ? std::string("no output device") : alsa_text(pcm.error()));
  unsigned channels = config.channels, rate = config.rate;
  if (int err = configure(pcm->get(), SND_PCM_FORMAT_FLOAT_LE, channels, rate); err < 0)
    return std::unexpected(alsa_text(err));
  config.channels = channels;
  config.rate = rate;
  return config;
}

// Opens the device again with the settled values. If it now settles differently, the stream is
// refused, because the target fill was computed from the first rate. An underrun log is created
// when the caller gave none, so the printer always has one.
std::expected<std::unique_ptr<OutputStream>, std::string> start_output(const OutputConfig& config, OutputState state) {
  auto pcm = open_pcm(config.device, SND_PCM_STREAM_PLAYBACK);
  if (!pcm) return std::unexpected(alsa_text(pcm.error()));
  unsigned channels = config.channels, rate = config.rate;
  if (int err = configure(pcm->get(), SND_PCM_FORMAT_FLOAT_LE, channels, rate); err < 0)
    return std::unexpected(alsa_text(err));
  if (channels != config.channels || rate != config.rate)
    return std::unexpected(fmt::format("the device changed to {} channels at {} Hz", channels, rate));
  if (!state.underruns) state.underruns = std::make_shared<UnderrunLog>();
  state.channels = channels;
  return std::make_unique<AlsaOutput>(std::move(*pcm), std::move(state));
}

// The queue exists only once a device is chosen, and the target fill is computed from that
// device's rate.
AudioOutput open_audio_output(const std::optional<std::string>& setting, std::uint64_t audio_ms,
                              std::shared_ptr<VolumeCell> volume) {
  AudioOutput out;
  auto config = choose_output(setting);
  if (!config) {
    print_line(fmt::format("no sound: {}", config.error()));
    return out;
  }
  out.queue = std::make_shared<runtime::AudioQueue>();
  out.rate = config->rate;
  OutputState state;
  state.start = AudioClock::now();
  state.queue = out.queue;
  state.volume = std::move(volume);
  state.target = target_fill(audio_ms, config->rate);
  state.channels = config->channels;
  auto stream = start_output(*config, std::move(state));
  if (stream)
    out.stream = std::move(*stream);
  else
    print_line(fmt::format("no sound: {}", stream.error()));
  return out;
}

std::expected<Microphone, std::string> open_microphone() {
  auto mic = try_open_microphone();
  if (mic)
    print_line(fmt::format("microphone: {} Hz", mic->rate));
  else
    print_line(fmt::format("no microphone: {}", mic.error()));
  return mic;
}

}  // namespace game
