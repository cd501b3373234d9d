/*
 * Builds sound files byte by byte in growable buffers. put16 and put32 write little-endian and
 * extend the buffer as needed, and note and entry records are appended to form instrument data.
 * sbnk, swar and sseq each reserve a fixed header, fill in its fields, append the bodies and end
 * by storing the total size at offset 8. put_bytes then copies a finished file into bus memory.
 */
#include "support/sound_data.h"

#include <cmath>
#include <numbers>

namespace support {

namespace {

void put16(util::Bytes& b, std::size_t at, std::uint32_t v) {
  // Writing past the end resizes first, so callers may pass b.size() to append.
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(util::Bytes& b, std::size_t at, std::uint32_t v) {
  // Low half at `at`, high half at at + 2, which keeps the whole word little-endian.
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

void append_note(util::Bytes& b, const NoteSpec& n) {
  const std::size_t at = b.size();
  put16(b, at, n.wave);
  put16(b, at + 2, n.archive);
  // Wave and archive take four bytes and the six byte fields follow, 10 bytes in all.
  b.insert(b.end(), {n.base_note, n.attack, n.decay, n.sustain, n.release, n.pan});
}

void append_entries(util::Bytes& b, const std::vector<std::pair<std::uint16_t, NoteSpec>>& entries) {
  for (const auto& [type, note] : entries) {
    // Each entry is its 2-byte type then a 10-byte note, 12 bytes per entry.
    put16(b, b.size(), type);
    append_note(b, note);
  }
}

void magic(util::Bytes& b, const char* m) {
  // Overwrites the first four bytes, so the buffer must already hold at least four.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(m[i]);
}

}  // namespace

BankInstrument single(std::uint8_t type, const NoteSpec& note) {
  BankInstrument i{type, {}};
  append_note(i.data, note);
  return i;
}

BankInstrument drum_set(std::uint8_t lowest, std::uint8_t highest,
                        const std::vector<std::pair<std::uint16_t, NoteSpec>>& entries) {
  // The data opens with the lowest and highest key bytes, then the entries in the caller's order.
  BankInstrument i{0x10, {lowest, highest}};
  append_entries(i.data, entries);
  return i;
}

BankInstrument key_split(const std::array<std::uint8_t, 8>& regions,
                         const std::vector<std::pair<std::uint16_t, NoteSpec>>& entries) {
  // Eight region bytes lead the data, followed by the entries.
  BankInstrument i{0x11, util::Bytes(regions.begin(), regions.end())};
  append_entries(i.data, entries);
  return i;
}

util::Bytes sbnk(const std::vector<BankInstrument>& instruments, const std::array<std::uint32_t, 4>& archives) {
  // A 0x3C-byte header plus one 4-byte record per instrument; instrument data goes after all
  // records.
  util::Bytes b(0x3C + 4 * instruments.size(), 0);
  magic(b, "SBNK");
  for (int i = 0; i < 4; ++i) put32(b, 0x18 + 8 * i, archives[i]);
  put32(b, 0x38, static_cast<std::uint32_t>(instruments.size()));
  for (std::size_t n = 0; n < instruments.size(); ++n) {
    const auto offset = static_cast<std::uint32_t>(b.size());
    // The low byte holds the type and the bits above it the data's offset from the file start;
    // type 0 stores no offset. E.g. a lone instrument's data lands at 0x3C + 4 = 0x40, so type 1
    // gives 0x4001.
    put32(b, 0x3C + 4 * n, instruments[n].type | (instruments[n].type == 0 ? 0 : offset << 8));
    b.insert(b.end(), instruments[n].data.begin(), instruments[n].data.end());
  }
  while (b.size() % 4) b.push_back(0);
  // The size is stored after padding to a multiple of 4, so it includes the padding.
  put32(b, 8, static_cast<std::uint32_t>(b.size()));
  return b;
}

util::Bytes wave_bytes(std::uint8_t format, bool loop, std::uint16_t rate, std::uint16_t loop_start_words,
                       std::uint32_t length_words, const util::Bytes& body) {
  util::Bytes b(12, 0);
  b[0] = format;
  b[1] = loop ? 1 : 0;
  put16(b, 2, rate);
  // A fixed constant divided by the rate, with a rate of 0 taken as 1 so the division never is by
  // zero.
  put16(b, 4, static_cast<std::uint32_t>(16756991 / std::max<std::uint32_t>(rate, 1)));
  put16(b, 6, loop_start_words);
  put32(b, 8, length_words);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

util::Bytes pcm16_wave(const std::vector<std::int16_t>& samples, std::uint16_t rate, bool loop,
                       std::uint16_t loop_start_words) {
  util::Bytes body;
  for (const std::int16_t s : samples) put16(body, body.size(), static_cast<std::uint16_t>(s));
  // An odd sample count leaves 2 spare bytes, closed with a zero sample; e.g. 3 samples give 6
  // bytes, padded to 8, or 2 words, and with loop start 0 a length of 2.
  if (body.size() % 4) put16(body, body.size(), 0);
  const auto words = static_cast<std::uint32_t>(body.size() / 4);
  // The length counts only the words from the loop start on.
  return wave_bytes(1, loop, rate, loop_start_words, words - loop_start_words, body);
}

util::Bytes swar(const std::vector<util::Bytes>& waves) {
  util::Bytes b(0x3C + 4 * waves.size(), 0);
  magic(b, "SWAR");
  put32(b, 0x38, static_cast<std::uint32_t>(waves.size()));
  for (std::size_t n = 0; n < waves.size(); ++n) {
    while (b.size() % 4) b.push_back(0);
    // Each wave starts on a 4-byte boundary and its offset is from the archive start; nothing pads
    // the end after the last wave.
    put32(b, 0x3C + 4 * n, static_cast<std::uint32_t>(b.size()));
    b.insert(b.end(), waves[n].begin(), waves[n].end());
  }
  put32(b, 8, static_cast<std::uint32_t>(b.size()));
  return b;
}

util::Bytes sseq(const util::Bytes& data) {
  util::Bytes b(kSseqDataOffset, 0);
  magic(b, "SSEQ");
  put32(b, 0x18, kSseqDataOffset);
  b.insert(b.end(), data.begin(), data.end());
  put32(b, 8, static_cast<std::uint32_t>(b.size()));
  return b;
}

void put_bytes(ram::MemoryBus& bus, std::uint32_t address, util::ByteView bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) ram::write8(bus, address + static_cast<std::uint32_t>(i), bytes[i]);
}

std::vector<std::int16_t> sine_samples(std::size_t count, double cycles, double amplitude) {
  std::vector<std::int16_t> s(count);
  for (std::size_t i = 0; i < count; ++i)
    s[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * cycles * i / count)));
  return s;
}

}  // namespace support
