// START_SEQ and PREPARE_SEQ: the sequence bytes are copied out of main RAM, the bank is parsed and the
// waves of its archives are decoded into the sound data, and the player starts (held when prepared).
#include <cstring>

#include "bytes.h"
#include "sound/snd7/commands.h"
#include "sound/snd7/guest_io.h"

namespace snd7 {

namespace {

// One past the last byte of main RAM, kept in 64 bits so that base plus size cannot wrap.
constexpr std::uint64_t kMainEnd = std::uint64_t{ram::kMainBase} + ram::kMainSize;
constexpr std::uint32_t kSeqHeaderBytes = 0x1C;
constexpr std::uint32_t kArchiveSearch = 0xFFFC;
constexpr std::uint32_t kUnsizedSequence = 0x10000;
constexpr std::uint32_t kMaxArchiveWaves = 4096;
constexpr std::uint64_t kWaveHeaderBytes = 12;

// The bytes [address, address + size) when all of them lie in main RAM.
std::optional<util::ByteView> main_bytes(const ram::MemoryBus& bus, std::uint64_t address, std::uint64_t size) {
  // Addresses below main RAM or past its end are refused. The subtraction is only reached once
  // address ≤ kMainEnd, so it cannot underflow.
  if (address < ram::kMainBase || address > kMainEnd || size > kMainEnd - address) return std::nullopt;
  const std::uint64_t offset = address - ram::kMainBase;
  // The RAM vector may be shorter than kMainSize, so the span is checked against its real size
  // too.
  if (offset + size > bus.main_ram.size()) return std::nullopt;
  return util::ByteView(bus.main_ram).subspan(offset, size);
}

bool has_magic(const ram::MemoryBus& bus, std::uint64_t address, const char (&magic)[5]) {
  const auto bytes = main_bytes(bus, address, 4);
  return bytes && std::memcmp(bytes->data(), magic, 4) == 0;
}

std::uint32_t main_u32(const ram::MemoryBus& bus, std::uint64_t address) {
  const auto bytes = main_bytes(bus, address, 4);
  if (!bytes) return 0;
  std::uint32_t v = 0;
  std::memcpy(&v, bytes->data(), 4);  // little-endian host
  return v;
}

// Where the sequence at s ends: its SSEQ file, else the archive holding it, else 64 KiB on.
std::uint64_t sequence_end(const ram::MemoryBus& bus, std::uint64_t s) {
  // Example: s = 0x02001000 with "SSEQ" at 0x02000FE4 and 0x1C at s − 4. The end is 0x02000FE4
  // plus the size word at s − 0x14. A size word below 0x1C gives an end before s, which the caller
  // refuses.
  if (s >= kSeqHeaderBytes && has_magic(bus, s - kSeqHeaderBytes, "SSEQ") && main_u32(bus, s - 4) == kSeqHeaderBytes)
    return s - kSeqHeaderBytes + main_u32(bus, s - 0x14);
  // Steps back 4 bytes at a time, up to 0xFFFC. It takes the nearest "SSAR" whose word at +0x18
  // equals the distance back, and ends at a plus that archive's size word.
  for (std::uint64_t back = 4; back <= kArchiveSearch && back <= s; back += 4) {
    const std::uint64_t a = s - back;
    if (has_magic(bus, a, "SSAR") && main_u32(bus, a + 0x18) == back) return a + main_u32(bus, a + 8);
  }
  // If this runs past main RAM, main_bytes fails and the command is dropped.
  return s + kUnsizedSequence;
}

// Zero and cached waves are skipped. Size = (u16 at +6 + u32 at +8) × 4 + 12, so 0x10 and 0x100
// give 1100 bytes. It is checked with wave_fits before decoding.
void load_wave(sdat::SoundData& data, const ram::MemoryBus& bus, std::uint32_t w) {
  if (w == 0 || data.has_wave(w)) return;
  const auto header = main_bytes(bus, w, kWaveHeaderBytes);
  if (!header) return;
  const std::uint64_t size =
      (std::uint64_t{bytes::u16_at(*header, 6)} + bytes::u32_at(*header, 8)) * 4 + kWaveHeaderBytes;
  const auto body = main_bytes(bus, w, size);
  if (!body || !data.wave_fits(sdat::decoded_wave_bytes(*body))) return;
  auto wave = sdat::read_wave(*body);
  if (!wave) return;
  data.put_wave(w, {.end = w + size, .wave = std::make_shared<const sdat::Wave>(std::move(*wave))});
}

void load_archive(sdat::SoundData& data, const ram::MemoryBus& bus, std::uint32_t x) {
  if (!has_magic(bus, x, "SWAR")) return;
  // The cap keeps a corrupt count from sizing a huge table.
  const std::uint32_t count = std::min(main_u32(bus, std::uint64_t{x} + 0x38), kMaxArchiveWaves);
  std::vector<std::uint32_t> waves = read_wave_archive(bus, x, count);
  for (const std::uint32_t w : waves) load_wave(data, bus, w);
  // The archive's list is stored even when some of its waves failed to load.
  data.put_archive(x, std::move(waves));
}

}  // namespace

// Entries sit at archive + 0x3C. Values from 1 to 0x01FFFFFF are taken as offsets and made
// absolute; 0 and larger values stay as read. Reads past the address space give 0.
std::vector<std::uint32_t> read_wave_archive(const ram::MemoryBus& bus, std::uint32_t archive, std::uint32_t count) {
  std::vector<std::uint32_t> waves(count);
  for (std::uint32_t n = 0; n < count; ++n) {
    std::uint32_t entry = read_guest(bus, std::uint64_t{archive} + 0x3C + 4 * std::uint64_t{n}, 4);
    if (entry >= 1 && entry <= 0x01FFFFFF) entry += archive;
    waves[n] = entry;
  }
  return waves;
}

// a[0] is the player and a[1] the sequence; a[2] goes straight to the synthesiser; a[3] is the
// bank. Every refusal comes before any sound data or player changes.
void start_sequence_command(SoundState& state, const ram::MemoryBus& bus, const Command& command, bool held) {
  const std::uint32_t p = command.a[0];
  const std::uint32_t s = command.a[1];
  const std::uint32_t bank_address = command.a[3];
  if (p >= snd::kPlayers) return;
  const std::uint64_t end = sequence_end(bus, s);
  if (end < s) return;
  const auto sequence = main_bytes(bus, s, end - s);
  if (!sequence) return;
  if (!has_magic(bus, bank_address, "SBNK")) return;
  const std::uint64_t bank_size = main_u32(bus, std::uint64_t{bank_address} + 8);
  const auto bank_bytes = main_bytes(bus, bank_address, bank_size);
  if (!bank_bytes) return;
  auto instruments = sdat::parse_bank(*bank_bytes);
  if (!instruments) return;
  sdat::SoundData& data = *state.sound_data;
  sdat::ArchiveLinks archives;
  // The bank's four archive words sit at +0x18, 8 bytes apart. Zero slots keep their default link.
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t x = main_u32(bus, std::uint64_t{bank_address} + 0x18 + 8 * i);
    if (x == 0) continue;
    archives[i] = x;
    load_archive(data, bus, x);
  }
  data.put_bank(bank_address, {.bank = std::make_shared<const sdat::Bank>(sdat::Bank{std::move(*instruments)}),
                               .end = bank_address + bank_size,
                               .archives = archives});
  state.players[p] = {.in_use = true, .sequence = s, .bank = bank_address};
  // The player gets its own copy, so later writes to guest RAM do not change a playing sequence.
  auto copy = std::make_shared<const std::vector<std::uint8_t>>(sequence->begin(), sequence->end());
  snd::start_sequence(ensure_synth(state), p, std::move(copy), command.a[2], bank_address, held);
}

}  // namespace snd7
