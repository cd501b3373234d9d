// The sound processor's state inside the machine. This holds what the rest of the machine touches
// today: the command lists the game has sent, the output queue and rate, and the master gain.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/audio_buffers.h"

namespace snd7 {

struct SoundState {
  std::vector<std::uint32_t> pending_lists;  // guest addresses of command lists sent on FIFO tag 7
  runtime::AudioQueueRef audio_queue;        // absent without an output stream
  std::uint32_t output_rate = 32768;
  float gain = 1.0f;
};

inline SoundState new_state() { return SoundState{}; }

}  // namespace snd7
