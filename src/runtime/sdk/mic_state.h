// The machine's microphone state: what the shell hands in (the live input and its rate) and what it
// takes out after each pass (the samples the game used, whether the game wants the microphone).
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/audio_buffers.h"

namespace sdk {

struct MicState {
  runtime::MicBufferRef live_input;         // absent until the shell opens the microphone
  std::uint32_t input_rate = 0;             // Hz of the live input, set with it
  std::vector<std::uint16_t> samples_used;  // drawn from the input during the pass; the shell empties it
  bool wants_microphone = false;            // the game asked for a sample or started sampling
};

}  // namespace sdk
