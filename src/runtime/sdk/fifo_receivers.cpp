// The sound processor takes tag-7 words. The microphone's message assembly is not part of the machine
// yet: until it is, a tag-9 word is taken by no one (and so no reply reaches the game); only this file
// changes when it arrives.
#include "runtime/sdk/fifo_receivers.h"

#include "runtime/machine.h"
#include "runtime/snd7/machine_sound.h"

namespace sdk::fifo {

void send_sound_word(runtime::Machine& machine, std::uint32_t word) {
  snd7::update_audio(machine, machine.ticks);
  if (word != 0) machine.sound.pending_lists.push_back(word);
  snd7::process_commands(machine);
}

void send_mic_word(runtime::Machine&, ext::Host&, std::uint32_t) {}

}  // namespace sdk::fifo
