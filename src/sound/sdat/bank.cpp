// SBNK banks: the instrument table and the note parameters each instrument plays with.
#include <algorithm>
#include <unordered_map>

#include "bytes.h"
#include "sound/sdat/sound_data.h"

namespace sdat {

namespace {

// The instrument count is a u32 at 0x38, and the records follow it as u32 words from 0x3C.
constexpr std::uint64_t kCountOffset = 0x38;
constexpr std::uint64_t kRecordsOffset = 0x3C;
constexpr std::uint64_t kEntryBytes = 12;  // u16 type, then a note-parameter record
constexpr std::uint64_t kParamsBytes = 10;
constexpr int kSplitRegions = 8;

// Entries `count` of 12 bytes from `at`, each with its own type.
util::Result<std::vector<NoteParams>> read_entries(util::ByteView bank, std::uint64_t at, std::uint64_t count) {
  // Each 12-byte entry is a u16 type followed by a 10-byte parameter record at entry + 2. The
  // first read that fails ends the whole list with its error.
  std::vector<NoteParams> entries;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = at + i * kEntryBytes;
    auto type = bytes::read_u16(bank, entry);
    if (!type) return util::fail(type.error());
    auto params = read_note_params(bank, entry + 2, static_cast<std::uint8_t>(*type));
    if (!params) return util::fail(params.error());
    entries.push_back(*params);
  }
  return entries;
}

util::Result<Instrument> read_drum_set(util::ByteView bank, std::uint64_t at) {
  auto lowest = bytes::read_u8(bank, at);
  if (!lowest) return util::fail(lowest.error());
  auto highest = bytes::read_u8(bank, at + 1);
  if (!highest) return util::fail(highest.error());
  // Keys lowest..highest inclusive give the entry count: 36 and 40 give 5 entries. When highest is
  // below lowest, one entry is read.
  const std::uint64_t count = *highest >= *lowest ? *highest - *lowest + 1 : 1;
  auto entries = read_entries(bank, at + 2, count);
  if (!entries) return util::fail(entries.error());
  return DrumSet{static_cast<std::uint8_t>(*lowest), static_cast<std::uint8_t>(*highest), NoteTable(std::move(*entries))};
}

// The regions end at the first key 127; without one, every non-zero byte is a region.
std::size_t region_count(const std::vector<std::uint8_t>& keys) {
  // With keys {40, 60, 127, 0, …} the count is 3. With {40, 60, 0, 0, 0, 0, 0, 0} it is 2. Without
  // a 127, a non-zero byte after a zero is still counted.
  const auto top = std::find(keys.begin(), keys.end(), 127);
  if (top != keys.end()) return static_cast<std::size_t>(top - keys.begin()) + 1;
  return static_cast<std::size_t>(std::count_if(keys.begin(), keys.end(), [](std::uint8_t k) { return k != 0; }));
}

util::Result<Instrument> read_key_split(util::ByteView bank, std::uint64_t at) {
  std::vector<std::uint8_t> keys;
  for (std::uint64_t i = 0; i < kSplitRegions; ++i) {
    auto key = bytes::read_u8(bank, at + i);
    if (!key) return util::fail(key.error());
    keys.push_back(static_cast<std::uint8_t>(*key));
  }
  // Drops the key bytes past the region count, leaving one key per entry that is read.
  keys.resize(region_count(keys));
  // The entries start right after the eight key bytes, whatever the region count.
  auto entries = read_entries(bank, at + kSplitRegions, keys.size());
  if (!entries) return util::fail(entries.error());
  return KeySplit{std::move(keys), NoteTable(std::move(*entries))};
}

// A record word holds the type in its low byte and the instrument's byte offset in the upper 24
// bits: 0x00012301 is type 1 at 0x123.
util::Result<Instrument> read_instrument(util::ByteView bank, std::uint32_t record) {
  const auto type = static_cast<std::uint8_t>(record & 0xFF);
  const std::uint64_t at = record >> 8;
  if (type == 0) return EmptyInstrument{};
  // For types 1-5 the parameter record sits directly at the offset, with no leading type field.
  if (type >= 1 && type <= 5) {
    auto params = read_note_params(bank, at, type);
    if (!params) return util::fail(params.error());
    return SingleInstrument{*params};
  }
  if (type == 0x10) return read_drum_set(bank, at);
  if (type == 0x11) return read_key_split(bank, at);
  // Any other type is kept with only its type, and nothing at its offset is read.
  return OtherInstrument{type};
}

}  // namespace

util::Result<NoteParams> read_note_params(util::ByteView bank, std::uint64_t offset, std::uint8_t type) {
  if (!bytes::fits(bank, offset, kParamsBytes)) {
    // The first byte the read lacks is the offset itself when it lies past the end, else
    // bank.size(). Reading one byte there produces the "read past end" error for that offset.
    const std::uint64_t missing = std::max<std::uint64_t>(offset, bank.size());
    return util::fail(bytes::read_u8(bank, missing).error());
  }
  NoteParams p;
  p.wave = bytes::u16_at(bank, offset);
  p.archive = bytes::u16_at(bank, offset + 2);
  p.base_note = bank[offset + 4];
  p.attack = bank[offset + 5];
  p.decay = bank[offset + 6];
  p.sustain = bank[offset + 7];
  p.release = bank[offset + 8];
  p.pan = bank[offset + 9];
  p.type = type;
  return p;
}

util::Result<std::vector<Instrument>> parse_bank(util::ByteView bank) {
  auto count = bytes::read_u32(bank, kCountOffset);
  if (!count) return util::fail(count.error());
  std::vector<Instrument> instruments;
  // Drum sets and key splits by their record word (offset and type): a record that names one again
  // takes a copy of the first parse, which shares its note table.
  std::unordered_map<std::uint32_t, std::size_t> parsed;
  for (std::uint64_t n = 0; n < *count; ++n) {
    auto record = bytes::read_u32(bank, kRecordsOffset + 4 * n);
    if (!record) return util::fail(record.error());
    const std::uint8_t type = *record & 0xFF;
    // Only drum sets and key splits are remembered. A repeated single instrument is parsed again
    // each time.
    if (type == 0x10 || type == 0x11) {
      if (const auto it = parsed.find(*record); it != parsed.end()) {
        // The earlier instrument is copied into a local before push_back, so no element of the
        // vector is referenced while it may grow. The copy shares the first parse's NoteTable.
        Instrument again = instruments[it->second];
        instruments.push_back(std::move(again));
        continue;
      }
      // The index is recorded before parsing. If the parse fails, the whole bank fails, so the
      // entry is never reused.
      parsed.emplace(*record, instruments.size());
    }
    auto instrument = read_instrument(bank, *record);
    if (!instrument) return util::fail(instrument.error());
    instruments.push_back(std::move(*instrument));
  }
  return instruments;
}

}  // namespace sdat
