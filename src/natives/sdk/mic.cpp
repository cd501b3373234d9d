// Microphone requests and automatic sampling.
#include "natives/sdk/mic.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/machine.h"
#include "natives/game/memory.h"

namespace sdk {

namespace {

constexpr double kBusHz = 33'513'982.0;
// Caps the samples one run writes; because the carry at the end subtracts the full due count,
// samples beyond the cap are dropped, not owed to the next run.
constexpr std::uint64_t kMaxSamplesPerRun = 65'536;
// The longest request is 7 words; words that keep coming without ending a message are not one, so the
// partial message is dropped here rather than held without bound.
constexpr std::size_t kMaxMessageWords = 16;

// Does nothing until the game has registered a tag-9 callback through PXI_SetFifoRecvCallback; the
// callback gets the tag, the reply and 0.
void notify_game(runtime::Machine& machine, ext::Host& host, std::uint32_t reply) {
  const auto callback = machine.pxi_callbacks.find(kMicTag);
  if (callback == machine.pxi_callbacks.end()) return;
  const std::uint32_t words[] = {kMicTag, reply, 0};
  natives::call_guest_pointer(machine, host, callback->second, words, 3);
}

// Joins the low halves of two words: join(0x1234, 0xABCD5678) is 0x12345678, and any upper bits of
// hi shift out.
std::uint32_t join(std::uint32_t hi, std::uint32_t lo) { return hi << 16 | (lo & 0xFFFF); }

void handle_message(runtime::Machine& machine, ext::Host& host, const std::vector<std::uint32_t>& w) {
  MicState& mic = machine.mic;
  // The command is bits 8-14 of the first word: 0x01004103 gives command 0x41, and 0x03 as its
  // mode byte.
  const std::uint32_t command = (w[0] >> 8) & 0x7F;
  switch (command) {
    case 0x40: {
      mic.wants_microphone = true;
      // While sampling runs, the running sampler's last sample is reused so the input is not drawn
      // twice; otherwise one sample is drawn at 8000 Hz. Bits 0-1 pick the type.
      const std::uint16_t s = mic.running ? mic.last_sample : next_mic_sample(8000, mic);
      ram::write(machine.bus, kMicSingleSampleAddress, convert_mic_sample(s, w[0] & 3), 2);
      break;
    }
    case 0x41:
      // A start message shorter than seven words changes nothing but is still answered below.
      if (w.size() >= 7) {
        mic.buffer = join(w[1], w[2]);
        mic.size = join(w[3], w[4]);
        // Clamped to at least 1, because run_mic_sampling divides by the period.
        mic.period = std::max(join(w[5], w[6]), 1u);
        mic.mode = w[0] & 0xFF;
        ram::write32(machine.bus, kMicLastSampleAddress, mic.buffer);
        mic.running = true;
        mic.due_carry = 0;
        mic.offset = 0;
        mic.wants_microphone = true;
        // Counting starts now, so time before the start owes no samples.
        mic.last_update_tick = machine.ticks;
      }
      break;
    case 0x42:
      mic.running = false;
      break;
    case 0x43:
      // A period change is ignored unless sampling is running.
      if (w.size() >= 3 && mic.running) mic.period = std::max(join(w[1], w[2]), 1u);
      break;
    default:
      break;
  }
  // Every message is answered, known command or not: command 0x41 gets reply 0xC100.
  notify_game(machine, host, command << 8 | 0x8000);
}

// The whole samples owed, saturated: a due count too large for 64 bits (or not a number) cannot wrap.
std::uint64_t whole_samples(double due) {
  // Written as a negation so that NaN also yields 0, since every comparison with NaN is false.
  if (!(due > 0)) return 0;
  if (due >= 18'446'744'073'709'551'615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(due);
}

}  // namespace

// Type 0 is the signed high byte offset to unsigned (0x8000 gives 0x00, 0x0000 gives 0x80), type 1
// flips the sign bit of the top 12 bits, type 2 is the plain high byte and type 3 keeps the top 12
// bits.
std::uint16_t convert_mic_sample(std::uint16_t sample, std::uint32_t type) {
  switch (type & 3) {
    case 0:
      return static_cast<std::uint16_t>(((static_cast<std::int16_t>(sample) >> 8) + 0x80) & 0xFF);
    case 1:
      return static_cast<std::uint16_t>((sample & 0xFFF0) ^ 0x8000);
    case 2:
      return static_cast<std::uint16_t>(sample >> 8);
    default:
      return static_cast<std::uint16_t>(sample & 0xFFF0);
  }
}

void receive_mic_word(runtime::Machine& machine, ext::Host& host, std::uint32_t word) {
  // Bit 25 starts a new message and drops any partial one; a message already 16 words long is
  // dropped too, so the buffer never holds more than 16.
  if ((word & 0x02000000) != 0 || machine.mic_message.size() >= kMaxMessageWords) machine.mic_message.clear();
  machine.mic_message.push_back(word);
  if ((word & 0x01000000) == 0) return;
  // Moved out and cleared before handling, so handling, which enters the game's callback, works on
  // its own copy and the member starts empty.
  const std::vector<std::uint32_t> message = std::move(machine.mic_message);
  machine.mic_message.clear();
  handle_message(machine, host, message);
}

std::uint16_t next_mic_sample(double rate, MicState& state) {
  std::uint16_t s = 0;
  if (state.live_input) {
    runtime::MicBuffer& input = *state.live_input;
    const std::lock_guard lock(input.mutex);
    // Input older than half a second (input_rate / 2 samples, at least 1) is discarded first, so a
    // slow reader does not fall ever further behind.
    const std::size_t keep = std::max<std::size_t>(state.input_rate / 2, 1);
    while (input.samples.size() > keep) input.samples.pop_front();
    // Input samples owed per output sample plus the carried fraction: 48000 Hz input drawn at 8000
    // Hz owes 6 per draw.
    const double due = state.input_rate / rate + state.input_carry;
    const std::uint64_t n = whole_samples(due);
    const std::size_t held = input.samples.size();
    // With fewer samples held than due, nothing is consumed, the carry stays and the sample is 0.
    if (n <= held) {
      // At least one sample is averaged even when n is 0 (input slower than output), yet only n
      // are erased, so the same sample is read again.
      const std::size_t m = std::min<std::size_t>(std::max<std::uint64_t>(n, 1), held);
      float sum = 0;
      for (std::size_t i = 0; i < m; ++i) {
        const float v = input.samples[i];
        sum += std::isfinite(v) ? v : 0.0f;  // a broken input sample counts as silence
      }
      input.samples.erase(input.samples.begin(), input.samples.begin() + static_cast<std::ptrdiff_t>(n));
      state.input_carry = due - static_cast<double>(n);
      // The clamped mean scales to signed 16 bits: 0.5 becomes 16383.
      if (m != 0) s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(sum / static_cast<float>(m), -1.0f, 1.0f) * 32767));
    }
  }
  state.last_sample = s;
  state.samples_used.push_back(s);
  return s;
}

void run_mic_sampling(runtime::Machine& machine, ext::Host& host) {
  MicState& mic = machine.mic;
  if (!mic.running) {
    mic.last_update_tick.reset();
    return;
  }
  const std::uint64_t now = machine.ticks;
  double cycles = 0;
  // Each tick is counted as 64 bus cycles: 10 ticks at period 32 owe 20 samples.
  if (mic.last_update_tick && now > *mic.last_update_tick) cycles = static_cast<double>(now - *mic.last_update_tick) * 64;
  mic.last_update_tick = now;
  const std::uint32_t period = std::max(mic.period, 1u);
  const double due = mic.due_carry + cycles / period;
  const std::uint64_t n = whole_samples(due);
  const std::uint64_t count = std::min(n, kMaxSamplesPerRun);
  // Period 2095 gives about 16000 Hz.
  const double rate = kBusHz / period;
  // Mode bit 0 selects two-byte samples, otherwise one byte; bit 4 wraps to the start instead of
  // stopping.
  const std::uint32_t step = (mic.mode & 1) != 0 ? 2 : 1;
  const bool loop = (mic.mode & 0x10) != 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // A sample is written only where it fits; a buffer too small for the next one is full.
    if (std::uint64_t{mic.offset} + step > mic.size) {
      mic.running = false;
      notify_game(machine, host, kMicBufferFullNotice);
      return;
    }
    const std::uint16_t value = convert_mic_sample(next_mic_sample(rate, mic), mic.mode & 3);
    const std::uint32_t at = mic.buffer + mic.offset;
    // A one-byte sample stores the low byte of the converted value, which for types 0 and 2 is the
    // whole sample.
    ram::write(machine.bus, at, step == 2 ? value : (value & 0xFF), step);
    ram::write32(machine.bus, kMicLastSampleAddress, at);
    if (loop) {
      mic.offset += step;
      // Wraps once the next sample would not fit: size 5 with step 2 writes at 0 and 2, then
      // returns to 0.
      if (std::uint64_t{mic.offset} + step > mic.size) mic.offset = 0;
    } else if (std::uint64_t{mic.offset} + 2 * step > mic.size) {
      // Without loop, sampling stops as soon as the sample just written leaves no room for
      // another, so full is reported in the same run.
      mic.running = false;
      notify_game(machine, host, kMicBufferFullNotice);
      return;
    } else {
      mic.offset += step;
    }
  }
  mic.due_carry = due - static_cast<double>(n);
}

}  // namespace sdk
