// Microphone emulation: the requests the game sends over the inter-processor FIFO (tag 9), answered at
// once, and the automatic sampling into the game's buffer that the frame driver runs once per frame.
#pragma once

#include <cstdint>

#include "core/ext/native.h"
#include "natives/sdk/mic_state.h"

namespace runtime {
struct Machine;
}

namespace sdk {

inline constexpr std::uint32_t kMicTag = 9;
inline constexpr std::uint32_t kMicLastSampleAddress = 0x027FFF90;
inline constexpr std::uint32_t kMicSingleSampleAddress = 0x027FFF94;
inline constexpr std::uint32_t kMicBufferFullNotice = 0xD100;

// One tag-9 word the game sent: assembles the message and handles it when the word completes it. A
// partial message of 16 words that a 17th word does not start anew is dropped first.
void receive_mic_word(runtime::Machine& machine, ext::Host& host, std::uint32_t word);

// Writes the samples that fell due since the last run into the game's buffer.
void run_mic_sampling(runtime::Machine& machine, ext::Host& host);

// Draws the next sample at the output rate (Hz) from the live input, block-averaged; 0 without input.
std::uint16_t next_mic_sample(double rate, MicState& state);

// A 16-bit sample converted to the game's sample type (0-3).
std::uint16_t convert_mic_sample(std::uint16_t sample, std::uint32_t type);

}  // namespace sdk
