// The sound command lists with the sound data they name in guest RAM: a sequence, a bank with a drum
// set and a key split, and a wave archive, laid out well-formed at fixed addresses and then changed
// byte by byte as the input says. No list and no data may break the sound processor's bounds, and the
// output stays finite. Input: a count byte, that many commands of 18 bytes (id byte, a byte whose bits
// 0-3 make arguments 0-3 addresses into the sound data, four little-endian words), then changes of
// three bytes (a little-endian 16-bit offset in 4-byte units into the data, a byte to store).
#include <cmath>
#include <cstdint>
#include <vector>

#include "sound/snd7/commands.h"
#include "sound/snd7/sound.h"
#include "support/sound_data.h"
#include "support/sound_lists.h"

namespace {

constexpr std::uint32_t kData = 0x02120000;  // sequence here, the bank and the archive after it
constexpr std::uint32_t kBank = kData + 0x10000;
constexpr std::uint32_t kArchive = kData + 0x20000;
constexpr std::uint32_t kDataSize = 0x30000;
constexpr std::uint64_t kTicksPerStep = 523656 / 16;  // a sixteenth of a second of sound
constexpr std::size_t kCommandBytes = 18;

std::uint32_t word_at(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

void put_sound_data(ram::MemoryBus& bus) {
  using support::NoteSpec;
  // Two tracks: the first loops a note and a call twice, then plays a drum and ends; the second
  // plays the key split's instrument and jumps back forever.
  support::put_bytes(bus, kData, support::sseq({
                                     0xFE, 0x03, 0x00,              // tracks 0 and 1
                                     0x93, 0x01, 0x21, 0x00, 0x00,  // track 1 at 0x21
                                     0xE1, 0x78, 0x00,              // tempo 120
                                     0x81, 0x00,                    // instrument 0
                                     0xD4, 0x02,                    // loop twice
                                     0x3C, 0x7F, 0x18,              // note 60, 24 steps
                                     0x95, 0x1D, 0x00, 0x00,        // call 0x1D
                                     0xFC,                          // loop end
                                     0x81, 0x01,                    // instrument 1: the drum set
                                     0x25, 0x7F, 0x0C,              // note 37
                                     0xFF,                          // end
                                     0x40, 0x7F, 0x0C,              // 0x1D: note 64
                                     0xFD,                          // return
                                     0x81, 0x02,                    // 0x21: instrument 2, the key split
                                     0x45, 0x60, 0x30,              // note 69, 48 steps
                                     0x80, 0x0C,                    // rest
                                     0x94, 0x21, 0x00, 0x00,        // jump to 0x21
                                 }));
  const std::vector<std::int16_t> sine = support::sine_samples(32, 1);
  support::put_bytes(bus, kArchive,
                     support::swar({support::pcm16_wave(sine, 14080, true),
                                    support::wave_bytes(2, true, 11025, 1, 8, util::Bytes(32, 0x37)),
                                    support::wave_bytes(0, false, 8000, 0, 4, util::Bytes(16, 0x40))}));
  const NoteSpec a{.wave = 0, .archive = 0, .base_note = 69};
  const NoteSpec b{.wave = 1, .archive = 0, .base_note = 60};
  const NoteSpec c{.wave = 2, .archive = 1, .base_note = 48};
  support::put_bytes(bus, kBank,
                     support::sbnk({support::single(1, a), support::drum_set(36, 38, {{1, a}, {1, b}, {1, c}}),
                                    support::key_split({40, 60, 127, 0, 0, 0, 0, 0}, {{1, a}, {1, b}, {1, c}}),
                                    support::single(2, b)},
                                   {kArchive, kArchive, 0, 0}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  support::SoundRig rig;
  rig.state.audio_queue = std::make_shared<runtime::AudioQueue>();
  put_sound_data(rig.bus);
  const std::size_t count = 1 + data[0] % 8;
  std::size_t at = 1;
  std::vector<snd7::Command> commands;
  for (std::size_t i = 0; i < count && at + kCommandBytes <= size; ++i, at += kCommandBytes) {
    snd7::Command c{.next = 0, .id = data[at] % 34u, .a = {}};
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint32_t w = word_at(data + at + 2 + 4 * k);
      c.a[k] = (data[at + 1] >> k) & 1 ? kData + w % kDataSize : w;
    }
    commands.push_back(c);
  }
  for (; at + 3 <= size; at += 3) {
    const std::uint32_t offset = (std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8) * 4 % kDataSize;
    ram::write8(rig.bus, kData + offset, data[at + 2]);
  }
  rig.send({});
  rig.send(commands);
  for (int step = 0; step < 8; ++step) {
    rig.tick += kTicksPerStep;
    rig.send({});
    const std::lock_guard lock(rig.state.audio_queue->mutex);
    for (const float s : rig.state.audio_queue->samples)
      if (!std::isfinite(s)) __builtin_trap();
    rig.state.audio_queue->samples.clear();
  }
  return 0;
}
