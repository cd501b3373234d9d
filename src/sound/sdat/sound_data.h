// The game's sound data as the sequence player uses it: parsed banks, the wave lists of wave archives
// and decoded waves, each cached by the guest address the game loaded it at. Starting a sequence fills
// the caches; the game's invalidate commands prune them when it reuses the memory. A player or voice
// that holds a bank or wave keeps it alive after its entry leaves a cache.
//
// The caches are shared between the sound processor's state and its synthesiser, both on the machine
// thread; each has its own lock, and no operation holds two at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "util.h"

namespace sdat {

// How one note of an instrument sounds: which wave (or PSG duty), its base note, envelope and pan.
// `type` is the instrument's type for a single instrument, the entry's own for drum sets and splits:
// 1 and 4 play a wave, 2 a square wave, 3 noise.
struct NoteParams {
  std::uint16_t wave = 0;
  std::uint16_t archive = 0;
  std::uint8_t base_note = 60;
  std::uint8_t attack = 0, decay = 0, sustain = 0, release = 0;
  std::uint8_t pan = 64;
  std::uint8_t type = 0;
};

// The note parameters of a drum set or key split. Read-only and shared: every instrument record that
// names the same offset of a bank holds the one parse of it, so a bank of many such records costs no
// more than its distinct entries.
class NoteTable {
 public:
  NoteTable() = default;
  explicit NoteTable(std::vector<NoteParams> entries)
      : entries_(std::make_shared<const std::vector<NoteParams>>(std::move(entries))) {}
  NoteTable(std::initializer_list<NoteParams> entries) : NoteTable(std::vector<NoteParams>(entries)) {}

  std::size_t size() const { return entries_ ? entries_->size() : 0; }
  const NoteParams& operator[](std::size_t i) const { return (*entries_)[i]; }

 private:
  std::shared_ptr<const std::vector<NoteParams>> entries_;
};

struct EmptyInstrument {};
struct SingleInstrument {
  NoteParams params;
};
struct DrumSet {
  std::uint8_t lowest = 0, highest = 0;
  NoteTable entries;  // key - lowest
};
struct KeySplit {
  std::vector<std::uint8_t> regions;  // the highest key of each region
  NoteTable entries;                  // one per region
};
struct OtherInstrument {
  std::uint8_t type = 0;
};
using Instrument = std::variant<EmptyInstrument, SingleInstrument, DrumSet, KeySplit, OtherInstrument>;

// A parsed SBNK bank: its instruments by program number.
struct Bank {
  std::vector<Instrument> instruments;
};

// One decoded wave: signed 16-bit samples, the loop in samples and the rate they play at.
struct Wave {
  bool looping = false;
  std::uint64_t loop_start = 0, loop_end = 0;
  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate = 0;
  std::uint8_t format = 0;  // 0 PCM8, 1 PCM16, anything else IMA-ADPCM
};

// The instruments of an SBNK file, or "read past end at {:#x}" with the first offset it lacks.
util::Result<std::vector<Instrument>> parse_bank(util::ByteView bank);
util::Result<NoteParams> read_note_params(util::ByteView bank, std::uint64_t offset, std::uint8_t type);

// A wave from its header and body; nothing when the bytes cannot hold the header.
std::optional<Wave> read_wave(util::ByteView wave);
// The bytes of samples read_wave makes of the same bytes, known before decoding (0 without a header).
std::uint64_t decoded_wave_bytes(util::ByteView wave);
// An IMA-ADPCM block: the 4-byte header (first predictor, step index) and its nibbles, low first.
std::vector<std::int16_t> decode_adpcm_wave(util::ByteView block);
// Two samples per byte, carrying the decoder's predictor and step index.
std::vector<std::int16_t> decode_adpcm(util::ByteView nibbles, std::int32_t& predictor, std::uint32_t& index);
std::vector<std::int16_t> pcm8_to_i16(util::ByteView data);
std::vector<std::int16_t> pcm16_to_i16(util::ByteView data);

using ArchiveLinks = std::array<std::optional<std::uint32_t>, 4>;

struct BankEntry {
  std::shared_ptr<const Bank> bank;
  std::uint64_t end = 0;  // bank address + file size
  ArchiveLinks archives;
};

struct WaveEntry {
  std::uint64_t end = 0;  // wave address + header + body
  std::shared_ptr<const Wave> wave;
};

// The first bytes of an archive that an invalidated range must touch to drop the archive's entry.
inline constexpr std::uint32_t kArchiveHeadBytes = 60;

// The most bytes of decoded samples the wave cache holds: far above what 4 MiB of guest data can
// legitimately need (IMA-ADPCM, the densest format, gives four bytes per stored byte), and a bound on
// what wave headers that overlap and claim the rest of main RAM can make it decode.
inline constexpr std::uint64_t kWaveCacheBudget = std::uint64_t{64} << 20;

class SoundData {
 public:
  void put_bank(std::uint32_t address, BankEntry entry);
  void put_archive(std::uint32_t address, std::vector<std::uint32_t> waves);
  void put_wave(std::uint32_t address, WaveEntry entry);
  bool has_wave(std::uint32_t address) const;
  // Whether a wave of `bytes` decoded bytes fits the cache's budget beside the waves it holds. The
  // first refusal since the cache last shrank prints "sound data: the wave cache holds 64 MiB of
  // samples; further waves are not decoded".
  bool wave_fits(std::uint64_t bytes);

  std::shared_ptr<const Bank> bank(std::uint32_t address) const;
  ArchiveLinks wave_archives(std::uint32_t bank_address) const;
  // The wave numbered `number` in the archive at `archive`, when both are cached.
  std::shared_ptr<const Wave> wave(std::uint32_t archive, std::uint32_t number) const;

  // Drops every bank, wave and archive head that overlaps [begin, end) (unsigned; empty when
  // begin >= end), one cache at a time in that order.
  void invalidate(std::uint32_t begin, std::uint32_t end);

  struct Sizes {
    std::size_t banks = 0, archives = 0, waves = 0;
  };
  Sizes sizes() const;

 private:
  mutable std::mutex bank_mutex_;
  std::unordered_map<std::uint32_t, BankEntry> banks_;
  mutable std::mutex archive_mutex_;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> archives_;
  mutable std::mutex wave_mutex_;
  std::unordered_map<std::uint32_t, WaveEntry> waves_;
  std::uint64_t wave_bytes_ = 0;  // decoded bytes of the waves held
  bool budget_reported_ = false;
};

}  // namespace sdat
