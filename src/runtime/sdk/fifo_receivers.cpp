// Until the sound processor's entry points and the microphone's message assembly are part of the
// machine, the tag-7 word is queued for the sound processor without a render or a command run, and a
// tag-9 word is not taken by anyone. Only this file changes when they arrive.
#include "runtime/sdk/fifo_receivers.h"

#include "runtime/machine.h"

namespace sdk::fifo {

void send_sound_word(runtime::Machine& machine, std::uint32_t word) {
  if (word != 0) machine.sound.pending_lists.push_back(word);
}

void send_mic_word(runtime::Machine&, ext::Host&, std::uint32_t) {}

}  // namespace sdk::fifo
