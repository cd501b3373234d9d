// The audio update: machine ticks become output frames, the channels are mixed into them and the
// result goes to the shell's output queue, which never holds more than a quarter second.
#include <algorithm>
#include <vector>

#include "sound/snd7/channel.h"
#include "sound/snd7/guest_io.h"
#include "sound/snd7/sound.h"

namespace snd7 {

namespace {

// Long stretches are rendered a piece at a time so that no buffer grows with the elapsed time.
constexpr std::uint64_t kChunkFrames = 4096;

// Caps the queue at a quarter second: rate/4 frames of two interleaved floats, so 48000 Hz gives
// 24000 floats. After appending, the oldest samples beyond the cap are dropped, keeping the newest
// audio. The queue is touched only under its mutex.
void append_to_queue(runtime::AudioQueue& queue, std::span<const float> samples, std::uint32_t rate) {
  const std::size_t cap = 2 * static_cast<std::size_t>(rate / 4);
  std::lock_guard lock(queue.mutex);
  queue.samples.insert(queue.samples.end(), samples.begin(), samples.end());
  if (queue.samples.size() > cap)
    queue.samples.erase(queue.samples.begin(),
                        queue.samples.begin() + static_cast<std::ptrdiff_t>(queue.samples.size() - cap));
}

}  // namespace

// The synth voices are rendered first and the active hardware channels are added on top. The
// master gain then scales the whole sum, and the multiply is skipped when the gain is exactly 1.
void render_frames(SoundState& state, const ram::MemoryBus& bus, std::span<float> out) {
  snd::render(ensure_synth(state), out);
  for (SoundChannel& channel : state.channels)
    if (channel.active) mix_channel(channel, bus, state.output_rate, out);
  if (state.gain != 1.0f)
    for (float& v : out) v *= state.gain;
}

// The first call only records the time and outputs nothing. A time at or before the last update is
// ignored.
void update_audio(SoundState& state, const ram::MemoryBus& bus, std::uint64_t t) {
  if (!state.started) {
    state.started = true;
    state.last_update = t;
    return;
  }
  if (t <= state.last_update) return;
  // frames = rate × elapsed / (16,756,991 / 32) + carried, with the remainder kept exactly.
  const unsigned __int128 due = static_cast<unsigned __int128>(state.output_rate) *
                                    (t - state.last_update) * 32 + state.carried;
  // The 128-bit product cannot overflow. The remainder carried to the next call keeps the frame
  // count from drifting.
  std::uint64_t frames = static_cast<std::uint64_t>(due / kChannelClock);
  state.carried = static_cast<std::uint64_t>(due % kChannelClock);
  state.last_update = t;
  std::vector<float> buffer;
  // The work is done in pieces of at most 4096 frames, so 10000 frames render as 4096, 4096 and
  // 1808. The buffer is zeroed each time because rendering adds into it. Voices and channels
  // advance even when there is no queue.
  while (frames != 0) {
    const std::uint64_t n = std::min(frames, kChunkFrames);
    buffer.assign(2 * n, 0.0f);
    render_frames(state, bus, buffer);
    if (state.audio_queue) append_to_queue(*state.audio_queue, buffer, state.output_rate);
    frames -= n;
  }
}

// Does nothing without a shared work address. Player bits go at +4 and channel bits at +8, while
// +0x0A is cleared. Each player p writes its local variables from w+0x24*p+0x20 and its tick
// count, cut to 32 bits, at +0x40. The globals go at +0x260.
void write_shared_work(SoundState& state, ram::MemoryBus& bus) {
  const std::uint64_t w = state.shared_work;
  if (w == 0) return;
  std::uint32_t channel_bits = 0;
  for (int c = 0; c < kChannels; ++c)
    if (state.channels[c].active) channel_bits |= 1u << c;
  const snd::Synth& synth = ensure_synth(state);
  std::uint32_t player_bits = 0;
  for (int p = 0; p < snd::kPlayers; ++p)
    if (synth.players[p]) player_bits |= 1u << p;
  // Voice v sets bit v, the same bit as hardware channel v, so the mask shows a bit when either of
  // the two is sounding.
  for (int v = 0; v < snd::kVoices; ++v)
    if (synth.voices[v].active) channel_bits |= 1u << (v % 16);
  write_guest(bus, w + 4, player_bits, 4);
  write_guest(bus, w + 8, channel_bits, 2);
  write_guest(bus, w + 0x0A, 0, 2);
  for (int p = 0; p < snd::kPlayers; ++p) {
    if (!synth.players[p]) continue;
    const snd::SeqPlayer& player = *synth.players[p];
    const std::uint64_t base = w + 0x24 * static_cast<std::uint64_t>(p);
    for (int i = 0; i < 16; ++i)
      write_guest(bus, base + 0x20 + 2 * i, static_cast<std::uint16_t>(player.local_vars[i]), 2);
    write_guest(bus, base + 0x40, static_cast<std::uint32_t>(player.tick_count), 4);
  }
  for (int i = 0; i < 16; ++i)
    write_guest(bus, w + 0x260 + 2 * i, static_cast<std::uint16_t>(synth.globals[i]), 2);
}

}  // namespace snd7
