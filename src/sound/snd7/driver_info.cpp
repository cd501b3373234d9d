// READ_DRIVER_INFO: the game polls a copy of the sound driver's channel, player and track records. The
// channel records are addressed as the sound processor's own memory holds them, so a track's voices
// show as a chain of those addresses.
#include "sound/snd7/commands.h"
#include "sound/snd7/guest_io.h"

namespace snd7 {

namespace {

// Stride between channel records, used both for the records in the block and for their addresses
// in the sound processor's memory.
constexpr std::uint64_t kChannelRecord = 0x54;
// Offset, inside a channel record, of the word that links to the next voice of the same track.
constexpr std::uint64_t kChannelNext = 0x50;
constexpr std::uint64_t kPlayerRecords = 0x540;
constexpr std::uint64_t kPlayerRecord = 0x24;
constexpr std::uint64_t kTrackRecords = 0x780;
constexpr std::uint64_t kTrackRecord = 0x40;
constexpr int kMaxTrackRecords = 32;
constexpr std::uint32_t kChannelMemory = 0x03800000;  // where the sound processor keeps its records
constexpr std::uint64_t kChannelBase = 0x11C0;
constexpr std::uint64_t kLockedMask = 0x11C4;

// Address at which the sound processor holds this voice's record. For example, voice 3 gives
// 0x03800000 + 3 × 0x54 = 0x038000FC.
std::uint32_t channel_record(std::uint8_t voice) {
  return kChannelMemory + static_cast<std::uint32_t>(kChannelRecord) * voice;
}

// Writes track record k at d + 0x780 + 0x40 × k. Its voices become a chain: the record stores the
// first voice's address at +0x3C, and each earlier voice's next word holds the following voice's
// address.
void write_track(ram::MemoryBus& bus, std::uint64_t d, int k, const snd::SeqTrack& track) {
  const std::uint64_t t = d + kTrackRecords + kTrackRecord * static_cast<std::uint64_t>(k);
  write_guest(bus, t + 2, track.program, 2);
  write_guest(bus, t + 4, track.volume, 1);
  write_guest(bus, t + 5, track.volume2, 1);
  write_guest(bus, t + 6, static_cast<std::uint8_t>(track.pitch_bend), 1);
  write_guest(bus, t + 7, track.bend_range, 1);
  write_guest(bus, t + 8, static_cast<std::uint8_t>(track.pan), 1);
  write_guest(bus, t + 0x13, static_cast<std::uint8_t>(track.transpose), 1);
  // A track whose voices are all skipped keeps a head of 0, an empty chain.
  std::uint32_t head = 0;
  const std::uint8_t* previous = nullptr;
  for (const std::uint8_t& v : track.voices) {
    if (v >= snd::kVoices) continue;
    // The last voice's next word is never written here, so it keeps the zero that
    // write_driver_info stored before any track was written.
    if (previous)
      write_guest(bus, d + kChannelRecord * *previous + kChannelNext, channel_record(v), 4);
    else
      head = channel_record(v);
    previous = &v;
  }
  write_guest(bus, t + 0x3C, head, 4);
}

}  // namespace

void write_driver_info(SoundState& state, ram::MemoryBus& bus, std::uint32_t block) {
  if (block == 0) return;
  const std::uint64_t d = block;
  const snd::Synth& synth = ensure_synth(state);
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    // Each channel record gets its own index and a cleared link. This must come before the tracks,
    // which write their links into these same records.
    write_guest(bus, d + kChannelRecord * c, c, 1);
    write_guest(bus, d + kChannelRecord * c + kChannelNext, 0, 4);
  }
  // Counts track records across all players. Once 32 are used, every later track gets no record.
  int written = 0;
  for (std::uint32_t p = 0; p < snd::kPlayers; ++p) {
    const std::uint64_t rec = d + kPlayerRecords + kPlayerRecord * p;
    const auto& player = synth.players[p];
    write_guest(bus, rec, player ? 1 : 0, 1);
    write_guest(bus, rec + 1, p, 1);
    for (int t = 0; t < snd::kTracks; ++t) {
      // 0xFF marks a track slot with no record: no player, no track, or all 32 records already
      // used.
      std::uint32_t k = 0xFF;
      if (player && player->tracks[t] && written < kMaxTrackRecords) {
        k = static_cast<std::uint32_t>(written);
        write_track(bus, d, written++, *player->tracks[t]);
      }
      write_guest(bus, rec + 8 + static_cast<std::uint64_t>(t), k, 1);
    }
  }
  write_guest(bus, d + kChannelBase, kChannelMemory, 4);
  write_guest(bus, d + kLockedMask, synth.locked_voices, 4);
}

}  // namespace snd7
