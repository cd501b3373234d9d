// Where the FIFO native hands the words of the two tags that lead anywhere: sound command lists (tag 7)
// and microphone messages (tag 9). The receivers belong to the sound processor and the microphone.
#pragma once

#include <cstdint>

#include "core/ext/native.h"

namespace sdk::fifo {

// Brings the sound processor up to the machine's tick count, queues a non-zero word (the guest address
// of a command list) and runs every pending list.
void send_sound_word(runtime::Machine& machine, std::uint32_t word);

// Hands the word to the microphone's message assembly on behalf of `host`.
void send_mic_word(runtime::Machine& machine, ext::Host& host, std::uint32_t word);

}  // namespace sdk::fifo
