// The first run's texture scan over a generated assets tree of 2,000 texture files, each with two
// paletted textures (64 x 64 at 16 colours, 128 x 64 at 256 colours) and 4 palettes, so 16,000 keys.
// Reports files per second (items_per_second).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "present/assets/texture_index.h"
#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/nitro_files.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;

// The generated content folder, made once and removed when the program ends.
struct Tree {
  fs::path root;
  Tree() {
    std::string name = (fs::temp_directory_path() / "bench_assetindex_XXXXXX").string();
    if (!::mkdtemp(name.data())) std::abort();
    root = name;
    for (int f = 0; f < kFiles; ++f) {
      const auto seed = static_cast<std::uint32_t>(f * 16);
      support::Nns3dBuilder b;
      b.textures = {{.name = "body", .format = 3, .width_log = 3, .height_log = 3, .texels = support::pattern(2048, seed)},
                    {.name = "face", .format = 4, .width_log = 4, .height_log = 3, .texels = support::pattern(8192, seed + 1)}};
      for (std::uint32_t p = 0; p < 4; ++p)
        b.palettes.push_back({fmt::format("pal{}", p), support::pattern(512, seed + 2 + p)});
      support::write_test_file(root / "content" / "assets" / fmt::format("chr/{:02}/c{:04}.nsbtx", f / 100, f), b.build());
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_ScanTextures(benchmark::State& state) {
  static const Tree tree;
  std::size_t keys = 0;
  for (auto _ : state) {
    auto scan = assetindex::scan_textures(tree.root / "content");
    keys = scan.entries.size();
    benchmark::DoNotOptimize(scan);
  }
  if (keys != kFiles * 8u) state.SkipWithError("wrong number of keys");
  state.SetItemsProcessed(state.iterations() * kFiles);
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_ScanTextures)->Unit(benchmark::kMillisecond);

}  // namespace
