// The sound processor's state inside the machine: the command lists the game has sent, the sixteen
// hardware channels, the synthesiser with its sequence players, the eight sound alarms, the cached
// sound data, the output queue and the time base that turns the machine's ticks into output frames.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/audio_buffers.h"
#include "sound/sdat/sound_data.h"
#include "sound/snd/synth.h"

namespace snd7 {

// The machine's tick rate is the bus clock / 64 = 16,756,991 / 32 ticks per second; the channels'
// sample clock is 16,756,991 Hz. Output frames are counted in exact fractions of these.
inline constexpr std::uint64_t kChannelClock = 16756991;
inline constexpr std::uint64_t kTicksPerSecondTimes32 = kChannelClock;
inline constexpr double kTicksPerSecond = 523655.96875;

inline constexpr int kChannels = 16;
inline constexpr int kAlarms = 8;

enum class SampleFormat : std::uint8_t { Pcm8 = 0, Pcm16 = 1, Adpcm = 2, AdpcmNoHeaderSkip = 3 };
enum class RepeatMode : std::uint8_t { Manual = 0, Loop = 1, OneShot = 2, OneShot3 = 3 };

struct SoundChannel {
  std::uint64_t decoded = 0;       // IMA-ADPCM nibbles decoded so far
  std::int32_t predictor = 0;      // IMA-ADPCM decoder sample
  std::uint32_t step_index = 0;    // IMA-ADPCM step index, 0 to 88
  double position = 0;             // read position in source samples
  std::uint32_t source = 0;        // guest address of the samples (of the 4-byte header for IMA-ADPCM)
  std::uint32_t loop_start = 0;    // in 32-bit words from the source
  std::uint32_t length = 0;        // in 32-bit words after the loop start
  bool loop_saved = false;         // the decoder state at the loop start has been saved
  std::int32_t saved_predictor = 0;
  std::uint32_t saved_index = 0;
  std::uint16_t timer = 0;         // sample period in 1/16,756,991 s; 0 counts as 1
  std::int16_t last_sample = 0;    // most recent IMA-ADPCM output
  std::uint8_t format = 0;         // SampleFormat
  std::uint8_t repeat = 0;         // RepeatMode
  std::uint8_t volume = 0;
  std::uint8_t volume_shift = 0;   // only the two low bits count
  std::uint8_t pan = 0;            // 0 left, 64 centre, 127 right
  bool set_up = false;
  bool active = false;
};

struct SoundAlarm {
  std::uint64_t due = 0;
  std::uint32_t delay = 0;   // ticks from START_TIMER to the first firing
  std::uint32_t period = 0;  // ticks between firings; 0 fires once
  std::uint8_t id = 0;       // the game's number for it, handed back in the callback
  bool enabled = false;
};

// What was last started on a sequence player, for the invalidate commands.
struct PlayerSource {
  bool in_use = false;
  std::uint32_t sequence = 0;
  std::uint32_t bank = 0;
};

struct SoundState {
  bool started = false;             // the first audio update has set the start of the timeline
  std::uint64_t last_update = 0;    // ticks up to which audio has been rendered
  std::vector<std::uint32_t> pending_lists;  // guest addresses of command lists sent on FIFO tag 7
  std::array<SoundChannel, kChannels> channels{};
  std::optional<snd::Synth> synth;  // made on first need
  std::array<PlayerSource, snd::kPlayers> players{};
  std::array<SoundAlarm, kAlarms> alarms{};
  std::shared_ptr<sdat::SoundData> sound_data;
  runtime::AudioQueueRef audio_queue;  // absent without an output stream
  // The part of an output frame due but not yet rendered, in 1/16,756,991 of a frame. Kept as an exact
  // count so that the frames of many updates add up to exactly the frames of their total time.
  std::uint64_t carried = 0;
  std::uint32_t shared_work = 0;    // guest address of the game's shared work area; 0 for none
  std::uint32_t output_rate = 32768;
  float gain = 1.0f;

  double carried_fraction() const { return static_cast<double>(carried) / kChannelClock; }
};

SoundState new_state();

// The synthesiser, made with the shared sound data and the current output rate when it is missing.
snd::Synth& ensure_synth(SoundState& state);

}  // namespace snd7
