// START_SEQ and PREPARE_SEQ. Loading the sequence bytes, the bank and its wave archives into the sound
// data and starting the player are the sequence player's part; until it is in place these commands
// are logged and start nothing.
#include "runtime/snd7/commands.h"

namespace snd7 {

void start_sequence_command(SoundState& /*state*/, const ram::MemoryBus& /*bus*/, const Command& /*command*/,
                            bool /*held*/) {}

}  // namespace snd7
