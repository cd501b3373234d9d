/*
 * Lays sound command records into main RAM and drives a sound state with them. write_command_list
 * links the records, cmd and setup_pcm pack their argument words, and SoundRig::send renders audio
 * up to the current tick before it queues and runs a new list.
 */
#include "support/sound_lists.h"

#include "support/bus_fixture.h"

namespace support {

std::uint32_t write_command_list(ram::MemoryBus& bus, const std::vector<snd7::Command>& commands,
                                 std::uint32_t at) {
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::uint32_t record = at + static_cast<std::uint32_t>(i) * snd7::kCommandBytes;
    const bool last = i + 1 == commands.size();
    // The next word is at +0, the id at +4 and four arguments from +8; each next points to the
    // following record and the last is 0.
    ram::write32(bus, record, last ? 0 : record + snd7::kCommandBytes);
    ram::write32(bus, record + 4, commands[i].id);
    for (std::uint32_t k = 0; k < 4; ++k) ram::write32(bus, record + 8 + 4 * k, commands[i].a[k]);
  }
  return at;
}

snd7::Command setup_pcm(std::uint32_t channel, std::uint16_t timer, std::uint32_t source, std::uint32_t length,
                        std::uint32_t volume, std::uint32_t shift, std::uint16_t loop_start, std::uint32_t pan,
                        std::uint32_t format, std::uint32_t repeat) {
  return cmd(snd7::kSetupChannelPcm, (std::uint32_t{timer} << 16) | channel, source,
             length | (shift << 22) | (volume << 24), loop_start | (pan << 16) | (format << 24) | (repeat << 26));
}

SoundRig::SoundRig() : bus(blank_bus()) {}

void SoundRig::send(const std::vector<snd7::Command>& commands) {
  snd7::update_audio(state, bus, tick);
  // Every list is written at kListBase, so a later send overwrites the earlier records; an empty
  // command vector queues nothing.
  if (!commands.empty()) state.pending_lists.push_back(write_command_list(bus, commands));
  snd7::process_commands(state, bus, {.frame = frame, .tick = tick});
}

}  // namespace support
