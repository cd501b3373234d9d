// Synthetic NITRO sound data for tests: SBNK banks, SWAR wave archives, waves and SSEQ sequences laid out
// as the game loads them, and a way to put them into main RAM.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/ram.h"
#include "util.h"

namespace support {

// One note-parameter record (10 bytes).
struct NoteSpec {
  std::uint16_t wave = 0;
  std::uint16_t archive = 0;
  std::uint8_t base_note = 60;
  std::uint8_t attack = 0x7F, decay = 0x7F, sustain = 127, release = 0x7F, pan = 64;
};

// An instrument record's type and the bytes its offset points at.
struct BankInstrument {
  std::uint8_t type = 0;
  util::Bytes data;
};

BankInstrument single(std::uint8_t type, const NoteSpec& note);
BankInstrument drum_set(std::uint8_t lowest, std::uint8_t highest,
                        const std::vector<std::pair<std::uint16_t, NoteSpec>>& entries);
BankInstrument key_split(const std::array<std::uint8_t, 8>& regions,
                         const std::vector<std::pair<std::uint16_t, NoteSpec>>& entries);

// A whole SBNK file with its four wave-archive addresses.
util::Bytes sbnk(const std::vector<BankInstrument>& instruments, const std::array<std::uint32_t, 4>& archives = {});

// One wave: header and body. Loop start and length are in 32-bit words of body.
util::Bytes wave_bytes(std::uint8_t format, bool loop, std::uint16_t rate, std::uint16_t loop_start_words,
                       std::uint32_t length_words, const util::Bytes& body);
// A PCM16 wave of whole words from samples (padded with a zero sample to an even count).
util::Bytes pcm16_wave(const std::vector<std::int16_t>& samples, std::uint16_t rate, bool loop,
                       std::uint16_t loop_start_words = 0);

// A SWAR archive holding the waves, each entry an offset from the archive's start.
util::Bytes swar(const std::vector<util::Bytes>& waves);

// An SSEQ file around the sequence data (data offset 0x1C).
util::Bytes sseq(const util::Bytes& data);
inline constexpr std::uint32_t kSseqDataOffset = 0x1C;

// Copies the bytes into main RAM at `address`.
void put_bytes(ram::MemoryBus& bus, std::uint32_t address, util::ByteView bytes);

// A sine of `cycles` whole cycles over `count` samples at amplitude `amplitude`.
std::vector<std::int16_t> sine_samples(std::size_t count, double cycles, double amplitude = 20000);

}  // namespace support
