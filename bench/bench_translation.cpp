// Applying a translation at start-up: one 13 MB card file rebuilt from its reference (the size of
// the largest file of the English translation) by short copies and literals, with the zlib
// inflation, the SHA-1 check and the staged folder swap. Reported as bytes rebuilt per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "patchfile.h"
#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/translation.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path root = fs::temp_directory_path() / "td_bench_translation";
  util::Bytes translation;
  std::size_t output_size = 0;

  Fixture() {
    const util::Bytes reference = support::pattern(13 << 20, 5);
    support::write_test_file(root / "content/fs/big.bin", reference);
    std::mt19937 rng(3);
    util::Bytes ops, out;
    while (out.size() < reference.size()) {
      if (rng() % 4 == 0) {
        util::Bytes lit(4 + rng() % 28, static_cast<std::uint8_t>('a' + rng() % 26));
        auto op = support::literal_op(lit);
        ops.insert(ops.end(), op.begin(), op.end());
        out.insert(out.end(), lit.begin(), lit.end());
      } else {
        std::size_t n = 16 + rng() % 240, at = rng() % (reference.size() - n);
        auto op = support::copy_op(at, n);
        ops.insert(ops.end(), op.begin(), op.end());
        out.insert(out.end(), reference.begin() + static_cast<long>(at), reference.begin() + static_cast<long>(at + n));
      }
    }
    support::TranslationBuilder t;
    t.add("fs/big.bin", "fs/big.bin", ops, out);
    translation = t.build();
    output_size = out.size();
  }
  ~Fixture() { fs::remove_all(root); }
};

void BM_ApplyLargeFile(benchmark::State& state) {
  static Fixture f;
  for (auto _ : state) {
    auto s = patchfile::apply(f.root / "content", f.translation, f.root / "patch",
                              [](std::string_view, std::size_t, std::size_t) {});
    if (!s) state.SkipWithError(s.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.output_size));
}
BENCHMARK(BM_ApplyLargeFile)->Unit(benchmark::kMillisecond);

}  // namespace
