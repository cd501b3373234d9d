// Decoding speed of the card's compressed formats: LZ10 and LZ11 archive entries and the
// backward-LZ code image, each for a 16 MiB output full of long overlapping copies.
#include <benchmark/benchmark.h>

#include <random>

#include "extract/lz.h"
#include "save.h"
#include "support/lz.h"

namespace {

// The largest output the 24-bit size field allows, made of runs, short periods that copy over
// themselves, far repeats and some noise, the way packed graphics and tables look.
const util::Bytes& data() {
  static const util::Bytes d = [] {
    std::mt19937 rng(17);
    util::Bytes out;
    const std::size_t size = 0xFFFFFF;
    out.reserve(size + 70000);
    while (out.size() < size) {
      switch (rng() % 5) {
        case 0:
          for (unsigned n = 4 + rng() % 12; n > 0; --n) out.push_back(static_cast<std::uint8_t>(rng()));
          break;
        case 1:
          out.insert(out.end(), 64 + rng() % 4000, static_cast<std::uint8_t>(rng()));
          break;
        default: {
          if (out.size() < 4096) {
            out.push_back(static_cast<std::uint8_t>(rng()));
            break;
          }
          std::size_t dist = rng() % 2 ? 2 + rng() % 6 : 8 + rng() % 4000;
          for (unsigned n = 32 + rng() % 2000; n > 0; --n) out.push_back(out[out.size() - dist]);
        }
      }
    }
    out.resize(size);
    return out;
  }();
  return d;
}

void run(benchmark::State& state, const util::Bytes& stream, auto decode) {
  std::size_t produced = 0;
  for (auto _ : state) {
    auto out = decode(stream);
    if (!out || out->size() < data().size()) {
      state.SkipWithError("decoding failed");
      return;
    }
    produced += data().size();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(produced));
}

void BM_Lz10(benchmark::State& state) {
  static const auto stream = support::encode_lz10(data());
  run(state, stream, [](const util::Bytes& s) { return extract::decompress_lz(s); });
}
void BM_Lz10Save(benchmark::State& state) {
  static const auto stream = support::encode_lz10(data());
  run(state, stream, [](const util::Bytes& s) { return save::decompress_lz10(s); });
}
void BM_Lz11(benchmark::State& state) {
  static const auto stream = support::encode_lz11(data());
  run(state, stream, [](const util::Bytes& s) { return extract::decompress_lz(s); });
}
void BM_Blz(benchmark::State& state) {
  static const auto image = support::encode_blz(data(), 0x800);
  if (!image.packed) {
    state.SkipWithError("nothing packed");
    return;
  }
  run(state, image.bytes, [](const util::Bytes& s) {
    auto r = extract::decompress_blz(s, s.size());
    return r ? std::optional<util::Bytes>(std::move(*r)) : std::nullopt;
  });
}

BENCHMARK(BM_Lz10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz10Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blz)->Unit(benchmark::kMillisecond);

}  // namespace
