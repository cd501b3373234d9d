// The machine's microphone state: the automatic sampling the game asked for, what the shell hands in
// (the live input and its rate) and what it takes out after each pass (the samples the game used,
// whether the game wants the microphone).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/audio_buffers.h"

namespace sdk {

struct MicState {
  bool running = false;                     // automatic sampling is on
  double due_carry = 0;                     // fraction of a sample owed to the game's buffer
  std::uint32_t buffer = 0;                 // guest address of the sampling buffer
  std::uint32_t size = 0;                   // its size in bytes
  std::uint32_t period = 1;                 // sampling period in bus cycles; never 0
  std::uint32_t mode = 0;                   // bits 0-1 sample type, bit 4 loop
  std::uint32_t offset = 0;                 // byte offset of the next sample in the buffer
  std::optional<std::uint64_t> last_update_tick;
  std::vector<std::uint16_t> samples_used;  // drawn from the input during the pass; the shell empties it
  runtime::MicBufferRef live_input;         // absent until the shell opens the microphone
  std::uint32_t input_rate = 0;             // Hz of the live input, set with it
  double input_carry = 0;                   // fraction of an input sample carried between draws
  std::uint16_t last_sample = 0;
  bool wants_microphone = false;            // the game asked for a sample or started sampling
};

}  // namespace sdk
