// START_SEQ and PREPARE_SEQ from guest memory: sizing the sequence, loading the bank and its waves, and
// a short song from the command to the samples in the output queue.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sound/snd7/commands.h"
#include "sound/snd7/sound.h"
#include "support/sound_data.h"
#include "support/sound_lists.h"

namespace {

using support::cmd;

constexpr std::uint32_t kSeq = 0x02120000;
constexpr std::uint32_t kBank = 0x02130000;
constexpr std::uint32_t kArchive = 0x02140000;
constexpr double kRate = 32768;
constexpr double kTicksPerSecond = 523655.96875;

// One instrument: a looping one-cycle sine of 32 samples at 14,080 Hz, base note 69 (440 Hz).
void load_song_data(support::SoundRig& rig, const util::Bytes& song) {
  support::put_bytes(rig.bus, kSeq, support::sseq(song));
  support::put_bytes(rig.bus, kArchive, support::swar({support::pcm16_wave(support::sine_samples(32, 1), 14080, true)}));
  support::NoteSpec note{.wave = 0, .archive = 0, .base_note = 69};
  support::put_bytes(rig.bus, kBank, support::sbnk({support::single(1, note)}, {kArchive, 0, 0, 0}));
}

// Renders `seconds` of output in eighths of a second, draining the queue as the audio device would.
std::vector<float> render_seconds(support::SoundRig& rig, double seconds) {
  std::vector<float> mono;
  const auto step = static_cast<std::uint64_t>(kTicksPerSecond / 8);
  for (double t = 0; t < seconds; t += 0.125) {
    rig.tick += step;
    rig.send({});
    std::lock_guard lock(rig.state.audio_queue->mutex);
    auto& q = rig.state.audio_queue->samples;
    for (std::size_t i = 0; i + 1 < q.size(); i += 2) mono.push_back(q[i] + q[i + 1]);
    q.clear();
  }
  return mono;
}

// Starts of sound after at least 40 ms of silence, in seconds.
std::vector<double> onsets(const std::vector<float>& mono) {
  std::vector<double> found;
  std::size_t quiet = 1 << 20;
  for (std::size_t i = 0; i < mono.size(); ++i) {
    if (std::fabs(mono[i]) < 0.01f) {
      ++quiet;
      continue;
    }
    if (quiet > 0.04 * kRate) found.push_back(i / kRate);
    quiet = 0;
  }
  return found;
}

double frequency(const std::vector<float>& mono, double from, double to) {
  const auto a = static_cast<std::size_t>(from * kRate);
  const auto b = static_cast<std::size_t>(to * kRate);
  int crossings = 0;
  for (std::size_t i = a + 1; i < b; ++i)
    if ((mono[i - 1] < 0) != (mono[i] < 0)) ++crossings;
  return crossings / 2.0 / (to - from);
}

TEST(SoundSequence, StartSeqPlaysASongIntoTheOutputQueue) {
  support::SoundRig rig;
  rig.state.audio_queue = std::make_shared<runtime::AudioQueue>();
  // A4, A5 and E5, each 24 steps long with 24 steps of rest after it (48 steps = 96 ticks at tempo 120).
  load_song_data(rig, {0x81, 0, 69, 127, 24, 0x80, 24, 81, 127, 24, 0x80, 24, 76, 127, 24, 0x80, 24, 0xFF});
  rig.send({});  // the audio timeline starts here
  rig.send({cmd(snd7::kStartSeq, 0, kSeq + support::kSseqDataOffset, 0, kBank)});
  const std::vector<float> mono = render_seconds(rig, 1.75);
  const double note_seconds = 96 * 0.005209527175851559;
  const std::vector<double> starts = onsets(mono);
  ASSERT_EQ(starts.size(), 3u);
  for (int n = 0; n < 3; ++n) EXPECT_NEAR(starts[n], n * note_seconds, 0.012) << n;
  const std::array<double, 3> pitches = {440.0, 880.0, 440.0 * std::pow(2.0, 7.0 / 12)};
  for (int n = 0; n < 3; ++n)
    EXPECT_NEAR(frequency(mono, n * note_seconds + 0.02, n * note_seconds + 0.22), pitches[n], pitches[n] * 0.01) << n;
  // The song has ended: the player is gone and the queue hears silence.
  EXPECT_EQ(snd::player(*rig.state.synth, 0), nullptr);
  EXPECT_LT(std::fabs(mono.back()), 1e-6f);
}

TEST(SoundSequence, StartSeqLoadsTheBankAndDecodesEachWaveOnce) {
  support::SoundRig rig;
  load_song_data(rig, {0x80, 0x7F});
  rig.send({cmd(snd7::kStartSeq, 3, kSeq + support::kSseqDataOffset, 0, kBank)});
  const auto sizes = rig.state.sound_data->sizes();
  EXPECT_EQ(sizes.banks, 1u);
  EXPECT_EQ(sizes.archives, 1u);
  EXPECT_EQ(sizes.waves, 1u);
  EXPECT_TRUE(rig.state.players[3].in_use);
  EXPECT_EQ(rig.state.players[3].sequence, kSeq + support::kSseqDataOffset);
  EXPECT_EQ(rig.state.players[3].bank, kBank);
  const snd::SeqPlayer* player = snd::player(*rig.state.synth, 3);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->sequence->size(), 2u);  // sized by the SSEQ header
  EXPECT_FALSE(player->held);
  // A wave already cached is kept, not decoded again.
  const auto wave = rig.state.sound_data->wave(kArchive, 0);
  rig.send({cmd(snd7::kPrepareSeq, 4, kSeq + support::kSseqDataOffset, 0, kBank)});
  EXPECT_EQ(rig.state.sound_data->wave(kArchive, 0), wave);
  EXPECT_TRUE(snd::player(*rig.state.synth, 4)->held);
}

// Wave headers that overlap, each claiming the rest of main RAM as its ADPCM body: what is decoded stays
// within the wave cache's budget, the rest is not decoded, and that is said once.
TEST(SoundSequence, WavesPastTheCacheBudgetAreNotDecoded) {
  support::SoundRig rig;
  constexpr std::uint32_t kWaves = 0x02380000;  // 512 KiB before the end of main RAM
  constexpr std::uint32_t kCount = 64;
  constexpr std::uint64_t kBudget = 64u << 20;
  util::Bytes archive(0x3C + 4 * kCount, 0);
  std::memcpy(archive.data(), "SWAR", 4);
  archive[0x38] = kCount;
  for (std::uint32_t n = 0; n < kCount; ++n) {
    const std::uint32_t at = kWaves + 16 * n;
    std::memcpy(archive.data() + 0x3C + 4 * n, &at, 4);
  }
  support::put_bytes(rig.bus, kArchive, archive);
  for (std::uint32_t n = 0; n < kCount; ++n) {
    const std::uint32_t at = kWaves + 16 * n;
    const std::uint32_t words = (0x02400000 - at - 12) / 4;  // the body runs to the end of main RAM
    util::Bytes header(12, 0);
    header[0] = 2;  // IMA-ADPCM: four decoded bytes per stored byte
    header[2] = 0x40;
    std::memcpy(header.data() + 8, &words, 4);
    support::put_bytes(rig.bus, at, header);
  }
  support::put_bytes(rig.bus, kSeq, support::sseq({0x80, 0x7F}));
  support::put_bytes(rig.bus, kBank, support::sbnk({support::single(1, {})}, {kArchive, 0, 0, 0}));
  testing::internal::CaptureStderr();
  rig.send({cmd(snd7::kStartSeq, 0, kSeq + support::kSseqDataOffset, 0, kBank)});
  rig.send({cmd(snd7::kStartSeq, 1, kSeq + support::kSseqDataOffset, 0, kBank)});
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rig.state.players[0].in_use);
  std::uint64_t decoded = 0;
  std::uint32_t missing = 0;
  for (std::uint32_t n = 0; n < kCount; ++n) {
    const auto wave = rig.state.sound_data->wave(kArchive, n);
    if (wave)
      decoded += 2 * wave->samples.size();
    else
      ++missing;
  }
  EXPECT_NE(rig.state.sound_data->wave(kArchive, 0), nullptr);
  EXPECT_GT(missing, 0u);
  EXPECT_LE(decoded, kBudget);
  EXPECT_GT(decoded, kBudget - (4u << 20));  // filled up to the last wave that fits
  EXPECT_EQ(log, "sound data: the wave cache holds 64 MiB of samples; further waves are not decoded\n");
}

TEST(SoundSequence, SequenceSizeRules) {
  support::SoundRig rig;
  load_song_data(rig, {0x80, 0x7F});
  // Inside an SSAR archive whose data offset reaches exactly the sequence: sized by the archive.
  constexpr std::uint32_t kSsar = 0x02150000;
  util::Bytes ssar(0x40, 0);
  std::memcpy(ssar.data(), "SSAR", 4);
  ssar[8] = 0x48;     // archive size
  ssar[0x18] = 0x40;  // data offset
  support::put_bytes(rig.bus, kSsar, ssar);
  rig.send({cmd(snd7::kStartSeq, 0, kSsar + 0x40, 0, kBank)});
  ASSERT_NE(snd::player(*rig.state.synth, 0), nullptr);
  EXPECT_EQ(snd::player(*rig.state.synth, 0)->sequence->size(), 8u);
  // Nothing around it: 64 KiB.
  rig.send({cmd(snd7::kStartSeq, 1, 0x02300000, 0, kBank)});
  EXPECT_EQ(snd::player(*rig.state.synth, 1)->sequence->size(), 0x10000u);
  // 64 KiB that would run past main RAM: nothing starts.
  rig.send({cmd(snd7::kStartSeq, 2, 0x023F8000, 0, kBank)});
  EXPECT_EQ(snd::player(*rig.state.synth, 2), nullptr);
  EXPECT_FALSE(rig.state.players[2].in_use);
}

TEST(SoundSequence, BadBanksAndWavesStartNothingOrStaySilent) {
  support::SoundRig rig;
  load_song_data(rig, {0x80, 0x7F});
  rig.send({cmd(snd7::kStartSeq, 0, kSeq + support::kSseqDataOffset, 0, kBank + 4)});
  EXPECT_FALSE(rig.state.players[0].in_use);
  EXPECT_EQ(snd::player(*rig.state.synth, 0), nullptr);
  // A bank whose instruments run off its end does not parse.
  util::Bytes cut = support::sbnk({support::single(1, {})});
  cut[8] = 0x40;  // file size cuts the note parameters
  support::put_bytes(rig.bus, 0x02160000, cut);
  rig.send({cmd(snd7::kStartSeq, 0, kSeq + support::kSseqDataOffset, 0, 0x02160000)});
  EXPECT_FALSE(rig.state.players[0].in_use);
  // An archive entry that is an offset from the archive, and one that is already an address.
  util::Bytes archive(0x44, 0);
  std::memcpy(archive.data(), "SWAR", 4);
  archive[0x38] = 2;
  archive[0x3C] = 0x44;
  const std::uint32_t absolute = 0x02170000;
  std::memcpy(archive.data() + 0x40, &absolute, 4);
  const util::Bytes first = support::pcm16_wave({1, 2, 3, 4}, 8000, false);
  archive.insert(archive.end(), first.begin(), first.end());
  support::put_bytes(rig.bus, kArchive, archive);
  support::put_bytes(rig.bus, absolute, support::pcm16_wave({5, 6, 7, 8}, 8000, false));
  EXPECT_EQ(snd7::read_wave_archive(rig.bus, kArchive, 2), (std::vector<std::uint32_t>{kArchive + 0x44, absolute}));
  support::put_bytes(rig.bus, kBank, support::sbnk({support::single(1, {})}, {kArchive, 0, 0, 0}));
  rig.send({cmd(snd7::kStartSeq, 0, kSeq + support::kSseqDataOffset, 0, kBank)});
  const auto second = rig.state.sound_data->wave(kArchive, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->samples, (std::vector<std::int16_t>{5, 6, 7, 8}));
  EXPECT_EQ(rig.state.sound_data->wave(kArchive, 0)->samples, (std::vector<std::int16_t>{1, 2, 3, 4}));
}

}  // namespace
