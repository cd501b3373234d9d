// One pass of the sound processor: a frame's 8,753 ticks rendered at 48 kHz (about 802 stereo frames)
// with all sixteen hardware channels playing looped samples, half PCM16 and half IMA-ADPCM, into the
// output queue; and the same pass with 200 command lists sent on FIFO tag 7 spread over it, each
// rendering up to its time first. items_per_second counts output frames.
#include <random>

#include <benchmark/benchmark.h>

#include "sound/snd7/sound.h"
#include "support/sound_lists.h"

namespace {

using support::cmd;

constexpr std::uint64_t kTicksPerPass = 8753;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kSamples = 0x02100000;
constexpr std::uint32_t kWordsPerSample = 0x2000;  // 32 KiB of data per channel

support::SoundRig playing_rig() {
  support::SoundRig rig;
  rig.state.output_rate = kRate;
  rig.state.audio_queue = std::make_shared<runtime::AudioQueue>();
  std::mt19937 random(7);
  for (std::uint32_t a = kSamples; a < kSamples + 16 * 4 * kWordsPerSample; a += 4)
    ram::write32(rig.bus, a, static_cast<std::uint32_t>(random()));
  std::vector<snd7::Command> setup;
  for (std::uint32_t c = 0; c < 16; ++c) {
    const std::uint32_t source = kSamples + c * 4 * kWordsPerSample;
    const bool adpcm = c % 2 == 1;
    if (adpcm) ram::write32(rig.bus, source, 0x00200000);  // predictor 0, step index 32
    // Sample rates from about 16 kHz to 44 kHz.
    const auto timer = static_cast<std::uint16_t>(16756991 / (16000 + 1800 * c));
    setup.push_back(support::setup_pcm(c, timer, source, kWordsPerSample - 2, 100, 0, 1, 16 + 6 * c,
                                       adpcm ? 2 : 1, 1));
  }
  setup.push_back(cmd(snd7::kStartTimer, 0xFFFF));
  setup.push_back(cmd(snd7::kSharedWork, 0x02080000));
  rig.send(setup);
  return rig;
}

void BM_SoundPass(benchmark::State& bench) {
  support::SoundRig rig = playing_rig();
  for (auto _ : bench) {
    rig.tick += kTicksPerPass;
    snd7::update_audio(rig.state, rig.bus, rig.tick);
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * kRate * kTicksPerPass /
                          523656);
}
BENCHMARK(BM_SoundPass)->Unit(benchmark::kMicrosecond);

// 200 tag-7 sends in one pass, each a short list of the kind the game sends every few notes.
void BM_SoundPassWith200Sends(benchmark::State& bench) {
  support::SoundRig rig = playing_rig();
  const std::uint32_t list = support::write_command_list(
      rig.bus, {cmd(snd7::kChannelVolume, 0x0F0F, 100, 0), cmd(snd7::kChannelPan, 0xF0F0, 64),
                cmd(snd7::kPlayerParam, 0, 5, 100), cmd(snd7::kReadDriverInfo, 0x02090000)},
      0x020F0000);
  for (auto _ : bench) {
    const std::uint64_t start = rig.tick;
    for (int send = 1; send <= 200; ++send) {
      rig.tick = start + kTicksPerPass * static_cast<std::uint64_t>(send) / 200;
      snd7::update_audio(rig.state, rig.bus, rig.tick);
      rig.state.pending_lists.push_back(list);
      snd7::process_commands(rig.state, rig.bus, {.frame = 0, .tick = rig.tick});
    }
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * kRate * kTicksPerPass /
                          523656);
}
BENCHMARK(BM_SoundPassWith200Sends)->Unit(benchmark::kMicrosecond);

}  // namespace
