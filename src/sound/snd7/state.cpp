/*
 * Makes a sound state with empty sound data of its own. The synthesiser is built on first need
 * from that data and the output rate.
 */
#include "sound/snd7/state.h"

namespace snd7 {

SoundState new_state() {
  SoundState state;
  state.sound_data = std::make_shared<sdat::SoundData>();
  return state;
}

snd::Synth& ensure_synth(SoundState& state) {
  if (!state.synth) state.synth = snd::new_synth(state.output_rate, state.sound_data);
  return *state.synth;
}

}  // namespace snd7
