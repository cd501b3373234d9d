/*
 * Keeps three caches keyed by guest address: parsed banks, the wave address lists of archives, and
 * decoded waves, each behind its own mutex. Lookups hand out shared pointers, which callers can
 * keep after an entry is erased. put_wave and invalidate keep wave_bytes_ equal to the sample
 * bytes of the held waves, and wave_fits checks new waves against kWaveCacheBudget. invalidate
 * drops entries whose stored end, or a 60-byte head for archives, overlaps the range.
 */
#include "sound/sdat/sound_data.h"

#include <utility>

#include <fmt/format.h>

#include "util.h"

namespace sdat {

namespace {

// [start, end) overlaps [begin, finish) in 64 bits, so no range wraps.
bool overlaps(std::uint64_t start, std::uint64_t end, std::uint32_t begin, std::uint32_t finish) {
  // Half-open overlap: an entry [0x100, 0x140) and a range [0x140, 0x200) give 0x140 < 0x140
  // false, so the entry is kept.
  return start < finish && begin < end;
}

template <class Map, class EndOf>
void erase_overlapping(Map& map, std::uint32_t begin, std::uint32_t finish, EndOf end_of) {
  std::erase_if(map, [&](const auto& item) {
    return overlaps(item.first, end_of(item), begin, finish);
  });
}

std::uint64_t decoded_bytes(const WaveEntry& entry) {
  // Two bytes per 16-bit sample. An entry without a wave counts 0.
  return entry.wave ? 2 * std::uint64_t{entry.wave->samples.size()} : 0;
}

}  // namespace

void SoundData::put_bank(std::uint32_t address, BankEntry entry) {
  std::lock_guard lock(bank_mutex_);
  banks_.insert_or_assign(address, std::move(entry));
}

void SoundData::put_archive(std::uint32_t address, std::vector<std::uint32_t> waves) {
  std::lock_guard lock(archive_mutex_);
  archives_.insert_or_assign(address, std::move(waves));
}

void SoundData::put_wave(std::uint32_t address, WaveEntry entry) {
  std::lock_guard lock(wave_mutex_);
  // The new entry's bytes are added before an old entry's are subtracted. The total already
  // includes the old bytes, so the unsigned sum never goes below zero. Replacing 1000 samples with
  // 500 adds 1000, then subtracts 2000.
  wave_bytes_ += decoded_bytes(entry);
  const auto [it, fresh] = waves_.try_emplace(address);
  if (!fresh) wave_bytes_ -= decoded_bytes(it->second);
  it->second = std::move(entry);
}

bool SoundData::wave_fits(std::uint64_t bytes) {
  std::lock_guard lock(wave_mutex_);
  // Testing bytes against the budget first keeps kWaveCacheBudget − bytes from wrapping. With 60
  // MiB held, a 5 MiB wave fails because 60 exceeds 59.
  if (bytes <= kWaveCacheBudget && wave_bytes_ <= kWaveCacheBudget - bytes) return true;
  // The message prints once, until invalidate frees room and clears the flag.
  if (!budget_reported_) {
    budget_reported_ = true;
    util::diag("sound data: the wave cache holds {} MiB of samples; further waves are not decoded\n",
               kWaveCacheBudget >> 20);
  }
  return false;
}

bool SoundData::has_wave(std::uint32_t address) const {
  std::lock_guard lock(wave_mutex_);
  return waves_.contains(address);
}

std::shared_ptr<const Bank> SoundData::bank(std::uint32_t address) const {
  std::lock_guard lock(bank_mutex_);
  const auto it = banks_.find(address);
  return it == banks_.end() ? nullptr : it->second.bank;
}

ArchiveLinks SoundData::wave_archives(std::uint32_t bank_address) const {
  std::lock_guard lock(bank_mutex_);
  const auto it = banks_.find(bank_address);
  return it == banks_.end() ? ArchiveLinks{} : it->second.archives;
}

std::shared_ptr<const Wave> SoundData::wave(std::uint32_t archive, std::uint32_t number) const {
  std::uint32_t address = 0;
  {
    std::lock_guard lock(archive_mutex_);
    const auto it = archives_.find(archive);
    // An unknown archive or a wave number past its list gives null without touching the wave lock.
    if (it == archives_.end() || number >= it->second.size()) return nullptr;
    address = it->second[number];
  }
  // The archive lock is released at the closing brace above, so the wave lock is taken while no
  // other lock is held.
  std::lock_guard lock(wave_mutex_);
  const auto it = waves_.find(address);
  return it == waves_.end() ? nullptr : it->second.wave;
}

void SoundData::invalidate(std::uint32_t begin, std::uint32_t end) {
  {
    std::lock_guard lock(bank_mutex_);
    erase_overlapping(banks_, begin, end, [](const auto& item) { return item.second.end; });
  }
  {
    std::lock_guard lock(wave_mutex_);
    // The size before erasing tells whether anything left the cache, and only then is the report
    // flag cleared.
    const std::size_t before = waves_.size();
    std::erase_if(waves_, [&](const auto& item) {
      if (!overlaps(item.first, item.second.end, begin, end)) return false;
      wave_bytes_ -= decoded_bytes(item.second);
      return true;
    });
    // Room made: a refusal after this is news again.
    if (waves_.size() != before) budget_reported_ = false;
  }
  std::lock_guard lock(archive_mutex_);
  // An archive entry's range is only its first kArchiveHeadBytes, so writes further into the
  // archive leave its wave list cached.
  erase_overlapping(archives_, begin, end,
                    [](const auto& item) { return std::uint64_t{item.first} + kArchiveHeadBytes; });
}

SoundData::Sizes SoundData::sizes() const {
  // Each count is read under its own lock, so the three counts need not come from the same moment.
  Sizes s;
  {
    std::lock_guard lock(bank_mutex_);
    s.banks = banks_.size();
  }
  {
    std::lock_guard lock(archive_mutex_);
    s.archives = archives_.size();
  }
  std::lock_guard lock(wave_mutex_);
  s.waves = waves_.size();
  return s;
}

}  // namespace sdat
