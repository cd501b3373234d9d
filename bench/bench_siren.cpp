// Voice decoding speed: frames per second for 320-sample (G.722.1) and 640-sample (14 kHz annex)
// frames, cycling through the reference bitstreams with one decoder, the way a voice clip plays.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "bytes.h"
#include "sound/siren.h"

// Every allocation of the program is counted, so the benchmark shows that decoding allocates nothing.
namespace {
// Counts every call of the replaced operator new; relaxed increments are enough because only
// totals read before and after the timing loop are compared.
std::atomic<std::uint64_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request asks malloc for one byte, so a distinct pointer comes back; a failed
  // malloc throws bad_alloc as operator new must.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both deletes free with std::free to match the malloc in operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const std::filesystem::path kOracles = std::filesystem::path(TD_ORACLES_DIR) / "g7221";

std::vector<std::uint16_t> halfwords(const char* name) {
  const util::Bytes data = util::read_file(kOracles / name).value_or(util::Bytes{});
  // An odd trailing byte is dropped, and an unreadable file gives no halfwords.
  std::vector<std::uint16_t> out(data.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes::u16_at(data, 2 * i);
  return out;
}

void decode(benchmark::State& state, const char* stream, std::uint32_t frame_length, std::uint32_t bits) {
  auto pack = siren::load_table_pack(util::read_file(kOracles / "tables.tdtb").value_or(util::Bytes{}));
  const auto words = halfwords(stream);
  // One frame's halfwords: 480 bits make 30, 960 make 60.
  const std::size_t frame_words = bits / 16;
  if (!pack || words.size() < frame_words) {
    state.SkipWithError("reference data missing");
    return;
  }
  // Only whole frames are decoded; any trailing partial frame is ignored.
  const std::size_t frames = words.size() / frame_words;
  siren::SirenDecoder decoder = siren::make_decoder(*pack, frame_length);
  std::vector<std::int16_t> out(frame_length);
  std::size_t f = 0;
  // Taken after the decoder and output buffer exist, so their setup allocations are not counted.
  const std::uint64_t allocations_before = allocations.load();
  for (auto _ : state) {
    siren::decode_frame(decoder, std::span(words).subspan(f * frame_words, frame_words), bits, out);
    benchmark::DoNotOptimize(out.data());
    // Wraps to the first frame after the last, so any iteration count stays inside the stream.
    if (++f == frames) f = 0;
  }
  state.counters["allocations/frame"] =
      static_cast<double>(allocations.load() - allocations_before) / static_cast<double>(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Decode320(benchmark::State& state) { decode(state, "enc_24000.pak", 320, 480); }
void BM_Decode640(benchmark::State& state) { decode(state, "enc_14k_48000.pak", 640, 960); }
BENCHMARK(BM_Decode320);
BENCHMARK(BM_Decode640);

}  // namespace
