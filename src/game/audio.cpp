// The output and microphone callbacks and the underrun log; the ALSA streams are in audio_alsa.cpp.
#include "game/audio.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace game {

// Producer side of the ring. Head and tail only ever grow, so tail minus head is the number of
// unread entries. At kSize unread, the entry is counted in dropped_ rather than overwriting one
// the reader has not taken yet. The release store of tail publishes the slot written just before
// it to the acquire load in take.
void UnderrunLog::note(const Entry& entry) noexcept {
  const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) >= kSize) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  ring_[tail % kSize] = entry;
  tail_.store(tail + 1, std::memory_order_release);
}

// Consumer side. The acquire load of tail makes every slot below it visible, and storing head =
// tail afterwards frees those slots for note. reserve allocates, so this stays off the audio
// thread. With head equal to tail the vector comes back empty.
std::vector<UnderrunLog::Entry> UnderrunLog::take() {
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  const std::uint64_t tail = tail_.load(std::memory_order_acquire);
  std::vector<Entry> out;
  out.reserve(tail - head);
  for (std::uint64_t i = head; i != tail; ++i) out.push_back(ring_[i % kSize]);
  head_.store(tail, std::memory_order_release);
  return out;
}

std::string underrun_message(const UnderrunLog::Entry& entry) {
  if (!entry.since_last_seconds) return fmt::format("audio ran dry at {:.1f} s", entry.at_seconds);
  return fmt::format("audio ran dry at {:.1f} s ({:.1f} s after the last time)", entry.at_seconds,
                     *entry.since_last_seconds);
}

// Example: 40 ms at 48000 Hz gives 1920000 / 1000 = 1920 frames, so a target of 3840 samples. When
// doubling would pass 64 bits the result is UINT64_MAX - 1, which is even, so the target still
// holds whole stereo frames.
std::uint64_t target_fill(std::uint64_t audio_ms, std::uint64_t rate) {
  // Both come from the command line and the device: a product past 64 bits saturates.
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(audio_ms, rate, &product)) product = UINT64_MAX;
  const std::uint64_t frames = product / 1000;
  return frames > UINT64_MAX / 2 ? UINT64_MAX - 1 : 2 * frames;
}

namespace {

double seconds(AudioClock::duration d) { return std::chrono::duration<double>(d).count(); }

// NaN from the synthesiser plays as silence rather than as whatever the clamp makes of it.
float shaped(float sample, float gain) {
  const float v = sample * gain;
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, -1.0f, 1.0f);
}

// Times are in seconds since the stream opened and since the previous underrun, and the first
// underrun of a stream has no gap. last_underrun is updated even when no log is attached.
void note_underrun(OutputState& state) noexcept {
  const auto now = state.now();
  UnderrunLog::Entry entry{seconds(now - state.start), std::nullopt};
  if (state.last_underrun) entry.since_last_seconds = seconds(now - *state.last_underrun);
  state.last_underrun = now;
  if (state.underruns) state.underruns->note(entry);
}

}  // namespace

void audio_callback(OutputState& state, std::span<float> out) noexcept {
  // A channel count of 0 is treated as 1 so the frame loop still advances. A missing volume cell
  // plays at 100 percent, which is a gain of 1.
  const std::uint64_t channels = state.channels == 0 ? 1 : state.channels;
  const float gain = static_cast<float>(state.volume ? state.volume->load(std::memory_order_relaxed) : 100) / 100.0f;
  std::deque<float>& q = state.queue->samples;
  std::lock_guard lock(state.queue->mutex);

  // Playback resumes only once the queue holds the whole target, so after start-up or any
  // underrun, silence is written while the queue refills. Example: with a target of 3840 and 3000
  // samples queued, primed stays false.
  if (!state.primed) state.primed = q.size() >= state.target;
  // Past four times the target, the oldest samples are dropped so the delay stays bounded, and the
  // guard keeps 4 × target from overflowing. The excess is rounded up to even so the front sample
  // stays a left one: with a target of 100 and 406 queued, 6 are dropped and 400 remain.
  if (state.target <= UINT64_MAX / 4 && q.size() > 4 * state.target) {
    std::uint64_t excess = q.size() - 4 * state.target;
    excess += excess & 1;  // whole stereo frames
    q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(excess, q.size())));
  }

  bool playing = state.primed;
  // Each turn writes one output frame, and a trailing partial frame of out is left untouched. When
  // fewer than two samples remain mid-buffer, one underrun is noted and the rest of this buffer is
  // silence, because playing stays false until a later call primes again.
  for (std::size_t at = 0; at + channels <= out.size(); at += channels) {
    float left = 0, right = 0;
    if (playing && q.size() < 2) {
      note_underrun(state);
      state.primed = false;
      playing = false;
    }
    if (playing) {
      left = q[0];
      right = q[1];
      q.pop_front();
      q.pop_front();
    } else {
      state.primed = false;
    }
    out[at] = shaped(left, gain);
    // The two queued samples go to the first two output channels. A mono output gets only the left
    // one, and channels past two are zeroed.
    if (channels > 1) out[at + 1] = shaped(right, gain);
    for (std::uint64_t c = 2; c < channels; ++c) out[at + c] = 0.0f;
  }
}

namespace {

template <typename Sample, typename Convert>
void push_frames(MicState& state, std::span<const Sample> input, Convert convert) {
  if (state.channels == 0) return;
  std::lock_guard lock(state.buffer->mutex);
  std::deque<float>& q = state.buffer->samples;
  const float count = static_cast<float>(state.channels);
  for (std::size_t at = 0; at + state.channels <= input.size(); at += state.channels) {
    float sum = 0;
    for (std::uint64_t c = 0; c < state.channels; ++c) sum += convert(input[at + c]);
    q.push_back(sum / count);
  }
  if (q.size() > state.capacity) q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(q.size() - state.capacity));
}

constexpr float kI16Scale = 1.0f / 32768.0f;

}  // namespace

void mic_callback_i16(MicState& state, std::span<const std::int16_t> input) {
  push_frames(state, input, [](std::int16_t s) { return static_cast<float>(s) * kI16Scale; });
}

void mic_callback_u16(MicState& state, std::span<const std::uint16_t> input) {
  // Offset binary: 32768 maps to 0, 0 maps to -1, and 65535 to just under 1.
  push_frames(state, input, [](std::uint16_t s) { return static_cast<float>(static_cast<int>(s) - 32768) * kI16Scale; });
}

void mic_callback_f32(MicState& state, std::span<const float> input) {
  push_frames(state, input, [](float s) { return s; });
}

std::string audio_error_message(std::string_view error) { return fmt::format("audio stream error: {}", error); }
std::string mic_error_message(std::string_view error) { return fmt::format("microphone stream error: {}", error); }

// The choice follows kTaken's order, not the device's: a device offering FLOAT_LE before S16_LE
// still gets I16. With nothing offered, the error names "none".
std::expected<MicFormat, std::string> choose_mic_format(std::span<const std::string> offered) {
  static constexpr std::pair<const char*, MicFormat> kTaken[] = {
      {"S16_LE", MicFormat::I16}, {"U16_LE", MicFormat::U16}, {"FLOAT_LE", MicFormat::F32}};
  for (const auto& [name, format] : kTaken)
    if (std::ranges::find(offered, name) != offered.end()) return format;
  return std::unexpected(fmt::format("unsupported sample format {}", offered.empty() ? "none" : offered.front()));
}

// last_wanted is refreshed first so the current call counts. Turning the setting off forgets it
// and closes an open stream. An open stream closes once the game has not wanted it for kLinger. A
// closed one opens only if the game wants it and no open has failed, and only opened(true) clears
// failed.
MicUpkeep::Step MicUpkeep::step(bool enabled, bool game_wants, AudioClock::time_point now) {
  if (game_wants) last_wanted = now;
  if (!enabled) {
    last_wanted.reset();
    return open ? (open = false, Step::Close) : Step::Nothing;
  }
  if (open) {
    if (!game_wants && (!last_wanted || now - *last_wanted >= kLinger)) {
      open = false;
      return Step::Close;
    }
    return Step::Nothing;
  }
  return game_wants && !failed ? Step::Open : Step::Nothing;
}

}  // namespace game
