// The output callback for one 1,024-frame stereo buffer from a full queue, with the allocations it
// makes counted (there must be none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "game/audio.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void BM_OutputCallback(benchmark::State& state) {
  constexpr std::size_t kFrames = 1024;
  game::OutputState out;
  out.start = game::AudioClock::now();
  out.queue = std::make_shared<runtime::AudioQueue>();
  out.volume = std::make_shared<game::VolumeCell>(75);
  out.target = game::target_fill(150, 48000);
  out.channels = 2;
  out.underruns = std::make_shared<game::UnderrunLog>();
  std::vector<float> buffer(kFrames * 2);
  std::vector<float> refill(kFrames * 2);
  for (std::size_t i = 0; i < refill.size(); ++i) refill[i] = static_cast<float>(i % 200) / 100.0f - 1.0f;
  out.queue->samples.assign(out.target * 2, 0.25f);

  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    game::audio_callback(out, buffer);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(buffer.data());
    // Put back what was played, as the machine's sound step would, outside the measured time.
    state.PauseTiming();
    out.queue->samples.insert(out.queue->samples.end(), refill.begin(), refill.end());
    state.ResumeTiming();
  }
  state.counters["allocations"] = benchmark::Counter(static_cast<double>(allocations));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OutputCallback);

}  // namespace
