// The sound processor takes tag-7 words; the microphone's message assembly takes tag-9 words.
#include "natives/sdk/fifo_receivers.h"

#include "core/machine.h"
#include "natives/sdk/mic.h"
#include "sound/snd7/machine_sound.h"

namespace sdk::fifo {

void send_sound_word(runtime::Machine& machine, std::uint32_t word) {
  snd7::update_audio(machine, machine.ticks);
  if (word != 0) machine.sound.pending_lists.push_back(word);
  snd7::process_commands(machine);
}

void send_mic_word(runtime::Machine& machine, ext::Host& host, std::uint32_t word) {
  sdk::receive_mic_word(machine, host, word);
}

}  // namespace sdk::fifo
