// The synthesiser: one pass (a frame's 8,753 ticks, about 802 stereo frames at 48 kHz) with sixteen
// sounding wave voices from a synthetic bank, half PCM16 and half IMA-ADPCM, through the audio update
// into the output queue; and START_SEQ loading a bank whose four wave archives hold 1 MiB of IMA-ADPCM
// data, decoded from scratch each time.
#include <random>

#include <benchmark/benchmark.h>

#include "sound/snd7/commands.h"
#include "sound/snd7/sound.h"
#include "support/sound_data.h"
#include "support/sound_lists.h"

namespace {

using support::cmd;

constexpr std::uint64_t kTicksPerPass = 8753;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kSeq = 0x02120000;
constexpr std::uint32_t kBank = 0x02130000;
constexpr std::uint32_t kArchives = 0x02200000;
constexpr std::uint32_t kArchiveStride = 0x48000;

// An IMA-ADPCM wave of `bytes` bytes of nibbles, looping over all of them.
util::Bytes adpcm_wave(std::mt19937& random, std::uint32_t bytes) {
  util::Bytes body = {0, 0, 20, 0};
  for (std::uint32_t i = 0; i < bytes; ++i) body.push_back(static_cast<std::uint8_t>(random()));
  return support::wave_bytes(2, true, 32000, 1, bytes / 4, body);
}

// Four archives of `waves` IMA-ADPCM waves of `bytes` each, and a bank of two instruments per archive:
// an IMA-ADPCM wave and a PCM16 one.
void load_bank(support::SoundRig& rig, int waves, std::uint32_t bytes) {
  std::mt19937 random(5);
  std::vector<support::BankInstrument> instruments;
  std::array<std::uint32_t, 4> links{};
  for (std::uint16_t a = 0; a < 4; ++a) {
    std::vector<util::Bytes> list;
    for (int w = 0; w < waves; ++w) list.push_back(adpcm_wave(random, bytes));
    list.push_back(support::pcm16_wave(support::sine_samples(2048, 37), 22050, true));
    links[a] = kArchives + a * kArchiveStride;
    support::put_bytes(rig.bus, links[a], support::swar(list));
    instruments.push_back(support::single(1, {.wave = 0, .archive = a, .base_note = 60, .release = 0x7F}));
    instruments.push_back(support::single(1, {.wave = static_cast<std::uint16_t>(waves), .archive = a}));
  }
  support::put_bytes(rig.bus, kBank, support::sbnk(instruments, links));
}

// Sixteen tracks, each holding one long note of its own instrument.
util::Bytes sixteen_notes() {
  util::Bytes seq = {0xFE, 0xFF, 0xFF};
  const std::uint32_t code = 3 + 15 * 5;
  for (std::uint8_t t = 1; t < 16; ++t) {
    const std::uint32_t at = code + 7 * t;
    seq.insert(seq.end(), {0x93, t, static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(at >> 8), 0});
  }
  for (std::uint8_t t = 0; t < 16; ++t)
    seq.insert(seq.end(), {0x81, static_cast<std::uint8_t>(t % 8), static_cast<std::uint8_t>(48 + 2 * t), 100,
                           0x83, 0xFF, 0x7F});
  return seq;
}

void BM_SynthPass(benchmark::State& bench) {
  support::SoundRig rig;
  rig.state.output_rate = kRate;
  rig.state.audio_queue = std::make_shared<runtime::AudioQueue>();
  load_bank(rig, 1, 0x8000);
  support::put_bytes(rig.bus, kSeq, support::sseq(sixteen_notes()));
  rig.send({cmd(snd7::kStartSeq, 0, kSeq + support::kSseqDataOffset, 0, kBank)});
  rig.tick += kTicksPerPass;
  snd7::update_audio(rig.state, rig.bus, rig.tick);
  int sounding = 0;
  for (const auto& v : rig.state.synth->voices) sounding += v.active && v.gain > 0;
  if (sounding != 16) {
    bench.SkipWithError("not all sixteen voices sound");
    return;
  }
  for (auto _ : bench) {
    rig.tick += kTicksPerPass;
    snd7::update_audio(rig.state, rig.bus, rig.tick);
  }
  bench.counters["voices"] = sounding;
}
BENCHMARK(BM_SynthPass)->Unit(benchmark::kMicrosecond);

void BM_StartSeqLoading1MiB(benchmark::State& bench) {
  support::SoundRig rig;
  load_bank(rig, 16, 0x4000);  // 4 archives × 16 waves × 16 KiB
  support::put_bytes(rig.bus, kSeq, support::sseq({0x80, 0x7F}));
  const snd7::Command start = cmd(snd7::kStartSeq, 0, kSeq + support::kSseqDataOffset, 0, kBank);
  for (auto _ : bench) {
    bench.PauseTiming();
    rig.state.sound_data->invalidate(0, 0xFFFFFFFF);
    bench.ResumeTiming();
    snd7::start_sequence_command(rig.state, rig.bus, start, false);
  }
  if (rig.state.sound_data->sizes().waves != 4 * 17) bench.SkipWithError("the waves were not all loaded");
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * 4 * 16 * 0x4000);
}
BENCHMARK(BM_StartSeqLoading1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

