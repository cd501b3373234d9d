/*
 * Creates the synthesiser and looks up or stops its sequence players by slot. Stopping a player
 * empties its slot, then walks the voice numbers its tracks list, detaching each voice from its
 * owner and, when asked, sending it into release first.
 */
#include "snd/synth.h"

#include <utility>

namespace snd {

Synth new_synth(double output_rate, std::shared_ptr<sdat::SoundData> sound_data) {
  Synth synth;
  synth.sound_data = std::move(sound_data);
  synth.output_rate = output_rate;
  return synth;
}

SeqPlayer* player(Synth& synth, std::uint32_t p) {
  if (p >= kPlayers || !synth.players[p]) return nullptr;
  return &*synth.players[p];
}

void release_voice(SynthVoice& voice) {
  voice.envelope_state = EnvelopeState::Release;
  voice.priority = 1;
}

void stop_player(Synth& synth, std::uint32_t p, bool release) {
  if (p >= kPlayers || !synth.players[p]) return;
  // The player is moved out and its slot emptied before its voices are touched, so player()
  // already returns null for this slot while they are detached.
  const SeqPlayer old = std::move(*synth.players[p]);
  synth.players[p].reset();
  for (const auto& track : old.tracks) {
    if (!track) continue;
    for (const std::uint8_t v : track->voices) {
      // Voice numbers at or past kVoices are skipped rather than indexed.
      if (v >= kVoices) continue;
      SynthVoice& voice = synth.voices[v];
      if (release) release_voice(voice);
      voice.owner.reset();
    }
  }
}

}  // namespace snd
