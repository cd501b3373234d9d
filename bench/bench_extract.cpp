// First-run extraction of a large synthetic cartridge: 64 MiB, about 3,000 card files and 300
// archives of 100 entries, half of them LZ-compressed. Each run extracts in a fresh process that
// reads the ROM file whole and reports its peak memory (peak_rss_MiB, beside the ROM's size as
// rom_MiB); the time reported is that of extract::extract alone.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "extract/content.h"
#include "support/archive.h"
#include "support/cartridge.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kChildRom = "BENCH_EXTRACT_ROM";
constexpr const char* kChildOut = "BENCH_EXTRACT_OUT";

util::Bytes build_rom() {
  support::CartBuilder cart;
  support::CodeImageDef code;
  code.autoloads = {{0x01FF8000, support::pattern(0x4000, 1), 0}, {0x027E0000, support::pattern(0x1000, 2), 0}};
  cart.arm9 = support::build_code_image(code).stored;
  for (std::uint32_t a = 0; a < 300; ++a) {
    support::ArchiveBuilder arc;
    for (std::uint32_t e = 0; e < 100; ++e) {
      util::Bytes entry = support::compressible(1200 + (a * 100 + e) % 1500, a * 1000 + e);
      if (e % 2) {
        arc.add_lz10(fmt::format("gfx\\e{}.NCGR", e), entry);
      } else {
        arc.add(fmt::format("e{}", e), std::move(entry));
      }
    }
    cart.add(fmt::format("arc/{:02}/a{:03}.arc", a / 30, a), arc.build());
  }
  for (std::uint32_t f = 0; f < 2700; ++f) cart.add(fmt::format("data/{:02}/f{:04}.bin", f / 100, f), support::pattern(11000, f));
  return cart.build();
}

// The peak resident size of this process's own memory (the kernel's high-water mark), in KiB.
long peak_kib_of_self() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

// In the child: extract and report the time taken and the peak memory on standard output.
int run_child(const char* rom_path, const char* out) {
  auto rom = util::read_file(rom_path);
  if (!rom) return 2;
  auto start = std::chrono::steady_clock::now();
  auto r = extract::extract(out, *rom, [](std::string_view, std::uint64_t, std::uint64_t) {});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    std::fprintf(stderr, "%s\n", extract::format_error(r.error()).c_str());
    return 1;
  }
  std::printf("%.6f %ld\n", seconds, peak_kib_of_self());
  return 0;
}

// A child started with the two variables runs the extraction instead of the benchmarks.
const bool kIsChild = [] {
  const char* rom = std::getenv(kChildRom);
  const char* out = std::getenv(kChildOut);
  if (rom && out) std::exit(run_child(rom, out));
  return false;
}();

void BM_Extract(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("tandem-bench-extract-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path rom_path = dir / "cart.nds";
  std::uint64_t rom_size = 0;
  {
    util::Bytes rom = build_rom();
    rom_size = rom.size();
    (void)util::write_file(rom_path, rom);
  }
  const fs::path out = dir / "content";
  const fs::path result = dir / "seconds.txt";
  long peak_kib = 0;
  for (auto _ : state) {
    const std::string rom_env = std::string(kChildRom) + "=" + rom_path.string();
    const std::string out_env = std::string(kChildOut) + "=" + out.string();
    char* envp[] = {const_cast<char*>(rom_env.c_str()), const_cast<char*>(out_env.c_str()), nullptr};
    char* argv[] = {const_cast<char*>("bench_extract"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, result.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("extraction failed");
      break;
    }
    // The child's own high-water mark: the spawning parent's memory is not part of it.
    auto text = util::read_file(result);
    double seconds = 0;
    long kib = 0;
    if (text) std::sscanf(std::string(text->begin(), text->end()).c_str(), "%lf %ld", &seconds, &kib);
    peak_kib = std::max(peak_kib, kib);
    state.SetIterationTime(seconds);
  }
  state.counters["rom_MiB"] = static_cast<double>(rom_size) / (1 << 20);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

BENCHMARK(BM_Extract)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
