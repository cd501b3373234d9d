// Card reads: every file-backed piece opens, seeks, reads and closes its file (nothing is cached),
// so the figure to watch is the rate for the piece sizes the game's card reads use.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "natives/sdk/rom_view.h"
#include "support/cartridge.h"
#include "support/content_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kFileSize = 1 << 20;

// A card with one 1 MiB file, and the same file replaced by the patch folder (held in memory).
struct Fixture {
  fs::path root = fs::temp_directory_path() / ("td_bench_rom_view_" + std::to_string(::getpid()));
  sdk::RomView card, patched;
  std::uint32_t start = 0;

  Fixture() {
    auto c = support::small_card({{"data/big.bin", support::pattern(kFileSize, 1)}});
    start = c.files[0].start;
    c.write(root / "content");
    ::setenv("TD_NO_PATCH", "1", 1);
    card = sdk::open_rom_view(root / "content");
    ::unsetenv("TD_NO_PATCH");
    support::write_patch(root / "patch", {{"data/big.bin", support::pattern(kFileSize, 2)}});
    patched = sdk::open_rom_view(root / "content");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void read_whole_file(benchmark::State& state, const sdk::RomView& view, std::uint32_t start) {
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (std::uint32_t at = 0; at < kFileSize; at += static_cast<std::uint32_t>(piece.size())) {
      sdk::read_rom_into(view, start + at, piece);
      benchmark::DoNotOptimize(piece.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileSize);
}

void BM_FileRegionPieces(benchmark::State& state) { read_whole_file(state, fixture().card, fixture().start); }
void BM_MemoryRegionPieces(benchmark::State& state) {
  read_whole_file(state, fixture().patched, fixture().patched.replacement_area_start);
}

BENCHMARK(BM_FileRegionPieces)->Arg(512)->Arg(4096)->Arg(65536);
BENCHMARK(BM_MemoryRegionPieces)->Arg(512)->Arg(4096)->Arg(65536);

}  // namespace
