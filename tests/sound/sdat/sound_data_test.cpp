/*
 * Exercises the sound-data readers on inputs built by the support helpers. parse_bank turns a bank
 * into one variant per instrument record: single, empty, drum set, key split or other. read_wave
 * decodes a wave in each sample format and reports its loop in samples. The PCM and ADPCM helpers
 * turn raw bytes into 16-bit samples. The checks also cover error strings with their offsets and
 * decoded_wave_bytes, whose size prediction must equal the real decode.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "sound/sdat/sound_data.h"
#include "support/sound_data.h"

namespace {

using support::NoteSpec;

TEST(SoundBank, ReadsEachInstrumentKindWithItsNoteParameters) {
  // Every field holds a different value, so a field read from the wrong place fails one of the
  // checks below.
  const NoteSpec a{.wave = 3, .archive = 1, .base_note = 48, .attack = 1, .decay = 2, .sustain = 3, .release = 4, .pan = 5};
  // Record types 0 and 0x22 have no body here. The parser is expected to map 0 to an empty
  // instrument and to keep 0x22 as the type of an other-instrument.
  const util::Bytes bank = support::sbnk({
      support::single(1, a),
      {0, {}},
      support::drum_set(36, 38, {{1, a}, {2, {.wave = 6}}, {3, {}}}),
      support::key_split({40, 60, 127, 0, 0, 0, 0, 0}, {{1, {.wave = 7}}, {4, {.wave = 8}}, {2, {.wave = 9}}}),
      {0x22, {}},
  });
  auto parsed = sdat::parse_bank(bank);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->size(), 5u);
  const auto& s = std::get<sdat::SingleInstrument>((*parsed)[0]).params;
  EXPECT_EQ(s.wave, 3);
  EXPECT_EQ(s.archive, 1);
  EXPECT_EQ(s.base_note, 48);
  EXPECT_EQ(s.attack, 1);
  EXPECT_EQ(s.decay, 2);
  EXPECT_EQ(s.sustain, 3);
  EXPECT_EQ(s.release, 4);
  EXPECT_EQ(s.pan, 5);
  // The record's type word, 1 for a single instrument, is carried into the note parameters.
  EXPECT_EQ(s.type, 1);
  EXPECT_TRUE(std::holds_alternative<sdat::EmptyInstrument>((*parsed)[1]));
  const auto& d = std::get<sdat::DrumSet>((*parsed)[2]);
  EXPECT_EQ(d.lowest, 36);
  EXPECT_EQ(d.highest, 38);
  ASSERT_EQ(d.entries.size(), 3u);
  EXPECT_EQ(d.entries[1].type, 2);
  EXPECT_EQ(d.entries[1].wave, 6);
  const auto& k = std::get<sdat::KeySplit>((*parsed)[3]);
  // Of the eight region bytes 40, 60, 127, 0, ..., three regions are kept, one for each of the
  // three entries.
  EXPECT_EQ(k.regions, (std::vector<std::uint8_t>{40, 60, 127}));
  ASSERT_EQ(k.entries.size(), 3u);
  EXPECT_EQ(k.entries[1].type, 4);
  EXPECT_EQ(k.entries[2].wave, 9);
  EXPECT_EQ(std::get<sdat::OtherInstrument>((*parsed)[4]).type, 0x22);
}

TEST(SoundBank, CountsKeySplitRegions) {
  struct Case {
    std::array<std::uint8_t, 8> regions;
    std::size_t count;
  };
  // The expected counts fix the rule. 40, 0, 60 gives 2, because a zero between regions does not
  // end the list. 127, 50 gives 1, because nothing after a 127 region counts. All zeros gives
  // none.
  for (const Case& c : {Case{{40, 60, 127, 0, 0, 0, 0, 0}, 3}, Case{{40, 0, 60, 0, 0, 0, 0, 0}, 2},
                        Case{{0, 0, 0, 0, 0, 0, 0, 0}, 0}, Case{{127, 50, 0, 0, 0, 0, 0, 0}, 1}}) {
    std::vector<std::pair<std::uint16_t, NoteSpec>> entries(c.count, {1, NoteSpec{}});
    auto parsed = sdat::parse_bank(support::sbnk({support::key_split(c.regions, entries)}));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(std::get<sdat::KeySplit>((*parsed)[0]).entries.size(), c.count);
  }
}

TEST(SoundBank, DrumSetWithHighestBelowLowestHasOneEntry) {
  // Lowest 50 with highest 40 must read one entry, not a negative or wrapped count.
  auto parsed = sdat::parse_bank(support::sbnk({support::drum_set(50, 40, {{1, {.wave = 2}}})}));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(std::get<sdat::DrumSet>((*parsed)[0]).entries.size(), 1u);
}

// Instrument records that name one drum set or key split share one parse of it, however many there are.
TEST(SoundBank, RecordsNamingOneOffsetShareItsEntries) {
  std::vector<std::pair<std::uint16_t, NoteSpec>> drums(128, {1, NoteSpec{.wave = 4}});
  util::Bytes bank = support::sbnk({support::drum_set(0, 127, drums),
                                    support::key_split({40, 127, 0, 0, 0, 0, 0, 0}, {{1, {}}, {2, {}}}),
                                    support::single(1, {}), support::single(1, {})});
  // Records 2 and 3 name the drum set and the key split again.
  std::copy_n(bank.begin() + 0x3C, 8, bank.begin() + 0x44);
  auto parsed = sdat::parse_bank(bank);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->size(), 4u);
  const auto& d0 = std::get<sdat::DrumSet>((*parsed)[0]);
  const auto& d2 = std::get<sdat::DrumSet>((*parsed)[2]);
  ASSERT_EQ(d2.entries.size(), 128u);
  EXPECT_EQ(d2.entries[127].wave, 4);
  // Equal addresses of the first entry show that both records share one parsed vector rather than
  // two equal copies.
  EXPECT_EQ(&d0.entries[0], &d2.entries[0]);
  const auto& k1 = std::get<sdat::KeySplit>((*parsed)[1]);
  const auto& k3 = std::get<sdat::KeySplit>((*parsed)[3]);
  ASSERT_EQ(k3.entries.size(), 2u);
  EXPECT_EQ(k3.entries[1].type, 2);
  EXPECT_EQ(&k1.entries[0], &k3.entries[0]);
}

TEST(SoundBank, FailsAtTheFirstMissingOffset) {
  const util::Bytes bank = support::sbnk({support::single(1, {})});
  // A 0x3B-byte bank cannot hold the four-byte read at 0x38. Errors give the offset in lowercase
  // hex.
  EXPECT_EQ(sdat::parse_bank(util::ByteView(bank).first(0x3B)).error(), "read past end at 0x38");
  // The record word is cut.
  EXPECT_EQ(sdat::parse_bank(util::ByteView(bank).first(0x3E)).error(), "read past end at 0x3c");
  // The note parameters of the single instrument are cut short.
  EXPECT_FALSE(sdat::parse_bank(util::ByteView(bank).first(bank.size() - 4)).has_value());
  // A drum set whose entries run off the end.
  const util::Bytes drums = support::sbnk({support::drum_set(0, 10, {{1, {}}})});
  // A drum set from 0 to 10 needs eleven entries but has one, so its entries run off the end.
  EXPECT_FALSE(sdat::parse_bank(drums).has_value());
}

TEST(SoundWave, DecodesEachFormatWithItsLoopInSamples) {
  struct Case {
    std::uint8_t format;
    std::uint16_t loop_start;
    std::uint32_t length;
    std::size_t samples;
    std::uint64_t loop_begin, loop_end;
  };
  // The body is (loop_start + length) * 4 bytes. Format 0 turns 12 bytes into 12 samples, looping
  // from 1 * 4 = 4 to 12. Format 1 turns the same bytes into 6 samples, looping from 2 to 6.
  for (const Case& c : {Case{0, 1, 2, 12, 4, 12}, Case{1, 1, 2, 6, 2, 6}, Case{2, 1, 10, 80, 0, 80},
                        Case{2, 0, 3, 16, 0, 24}, Case{7, 2, 1, 16, 8, 16}}) {
    const util::Bytes body((c.loop_start + c.length) * 4, 0x11);
    auto w = sdat::read_wave(support::wave_bytes(c.format, true, 22050, c.loop_start, c.length, body));
    ASSERT_TRUE(w.has_value());
    SCOPED_TRACE(c.format);
    EXPECT_EQ(w->samples.size(), c.samples);
    EXPECT_EQ(w->loop_start, c.loop_begin);
    EXPECT_EQ(w->loop_end, c.loop_end);
    EXPECT_EQ(w->sample_rate, 22050u);
    EXPECT_TRUE(w->looping);
  }
  // Eleven zero bytes are not accepted as a wave.
  EXPECT_FALSE(sdat::read_wave(util::Bytes(11, 0)).has_value());
}

// The wave cache weighs a wave before decoding it: the prediction is exactly what decoding gives, for
// every format, a body the header sizes, one cut short, an odd PCM16 body and no body at all.
TEST(SoundWave, DecodedSizeIsKnownBeforeDecoding) {
  for (const std::uint8_t format : {0, 1, 2, 7}) {
    // Each pair is the header's length and the number of body bytes actually stored after the
    // header.
    for (const auto& [length, stored] : {std::pair{5u, 20u}, {100u, 7u}, {0u, 9u}, {0u, 0u}, {1u, 3u}}) {
      const util::Bytes bytes = support::wave_bytes(format, false, 8000, 0, length, util::Bytes(stored, 0x5A));
      const auto w = sdat::read_wave(bytes);
      ASSERT_TRUE(w.has_value());
      // The prediction is two bytes for each decoded 16-bit sample.
      EXPECT_EQ(sdat::decoded_wave_bytes(bytes), 2 * w->samples.size()) << int{format} << " " << length << " " << stored;
    }
  }
  EXPECT_EQ(sdat::decoded_wave_bytes(util::Bytes(11, 0)), 0u);
}

TEST(SoundWave, BodyLongerThanTheBytesTakesWhatIsThere) {
  // The header claims 100 words, but only 6 bytes follow, which is 3 PCM16 samples. Looping stays
  // off as the header asked.
  auto w = sdat::read_wave(support::wave_bytes(1, false, 8000, 0, 100, util::Bytes(6, 0)));
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->samples.size(), 3u);
  EXPECT_FALSE(w->looping);
}

TEST(SoundWave, Pcm8ExtremesAndPcm16Values) {
  // PCM8 bytes are signed and shifted up 8 bits: 0x80 is -128 * 256 = -32768, 0x7F is 127 * 256 =
  // 32512, and 0xFF is -256. PCM16 is read as little-endian pairs, and the odd last byte is
  // dropped.
  EXPECT_EQ(sdat::pcm8_to_i16(util::Bytes{0x80, 0x7F, 0x00, 0xFF}), (std::vector<std::int16_t>{-32768, 32512, 0, -256}));
  EXPECT_EQ(sdat::pcm16_to_i16(util::Bytes{0x00, 0x80, 0xFF, 0x7F, 0x01}), (std::vector<std::int16_t>{-32768, 32767}));
}

TEST(SoundWave, AdpcmStepsFromTheHeaderAndClampsToTheFullRange) {
  // Predictor 0, index 0: nibble 7 adds 7/8 + 7 + 3 + 1 = 11 (step 7: 0 + 7 + 3 + 1), index +8.
  auto s = sdat::decode_adpcm_wave(util::Bytes{0, 0, 0, 0, 0x07});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], 11);        // 7>>3 = 0, +7, +3, +1
  EXPECT_EQ(s[1], 11 + 2);    // nibble 0 at index 8 (step 16): 16>>3 = 2
  // Near the floor the wave decoder reaches -32768 (the hardware channels stop at -32767).
  auto low = sdat::decode_adpcm_wave(util::Bytes{0x01, 0x80, 88, 0, 0xFF});
  // The predictor 0x01, 0x80 reads little-endian as -32767. Nibble F subtracts a large step from
  // it, and the result clamps at -32768.
  EXPECT_EQ(low[0], -32768);
  // Fewer than the four header bytes give no samples at all.
  EXPECT_TRUE(sdat::decode_adpcm_wave(util::Bytes{1, 2, 3}).empty());
  // The header's index is limited to 88.
  auto capped = sdat::decode_adpcm_wave(util::Bytes{0, 0, 200, 0, 0x00});
  // Index 200 is cut to 88. Nibble 0 adds step >> 3 to predictor 0, so the step at index 88 is
  // 32767.
  EXPECT_EQ(capped[0], 32767 >> 3);
}

}  // namespace
