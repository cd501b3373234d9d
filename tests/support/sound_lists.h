// Sound command lists for tests: records laid out in main RAM as the game's sound library builds
// them, and a bus with a sound state that runs them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ram.h"
#include "sound/snd7/commands.h"
#include "sound/snd7/sound.h"
#include "sound/snd7/state.h"

namespace support {

inline constexpr std::uint32_t kListBase = 0x02100000;

// Writes the commands as one linked list from `at` (records back to back, the last one's next 0)
// and returns its address. Each command's own `next` is ignored.
std::uint32_t write_command_list(ram::MemoryBus& bus, const std::vector<snd7::Command>& commands,
                                 std::uint32_t at = kListBase);

inline snd7::Command cmd(std::uint32_t id, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
                         std::uint32_t a3 = 0) {
  return snd7::Command{.next = 0, .id = id, .a = {a0, a1, a2, a3}};
}

// The SETUP_CHANNEL_PCM words for one channel.
snd7::Command setup_pcm(std::uint32_t channel, std::uint16_t timer, std::uint32_t source, std::uint32_t length,
                        std::uint32_t volume, std::uint32_t shift, std::uint16_t loop_start, std::uint32_t pan,
                        std::uint32_t format, std::uint32_t repeat);

struct SoundRig {
  ram::MemoryBus bus;
  snd7::SoundState state = snd7::new_state();
  std::uint64_t frame = 0;
  std::uint64_t tick = 0;

  SoundRig();
  // Sends the commands as one list, the way the FIFO native does: render up to now, queue, run.
  // No commands is a word 0: only the rendering and the run of nothing queued.
  void send(const std::vector<snd7::Command>& commands);
};

}  // namespace support
