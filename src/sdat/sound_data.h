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
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace sdat {

struct Bank;  // a parsed SBNK bank: its instruments by program number
struct Wave;  // one decoded wave: samples, loop and rate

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

class SoundData {
 public:
  void put_bank(std::uint32_t address, BankEntry entry);
  void put_archive(std::uint32_t address, std::vector<std::uint32_t> waves);
  void put_wave(std::uint32_t address, WaveEntry entry);
  bool has_wave(std::uint32_t address) const;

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
};

}  // namespace sdat
