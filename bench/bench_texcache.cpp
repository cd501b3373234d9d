// Texture keys and the upscaling chain: the key over 4 KiB and 1 MiB of texture bytes (bytes per
// second) beside a bare FNV-1a loop (the ceiling), a 256x256 texture enhanced to 1024x1024 and a
// 256x256 plane at scale 4 on a pool of all cores (time per image), and the peak memory of enhancing a
// 1024x1024 texture (counter peak_mib, the process's high-water mark of resident memory after the run).
#include <sys/resource.h>

#include <cmath>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include "present/texcache/fsr.h"
#include "present/texcache/key.h"
#include "util.h"

namespace {

std::vector<std::uint8_t> noise_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = 12345;
  for (auto& b : v) {
    x = x * 1664525 + 1013904223;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return v;
}

void key(benchmark::State& state) {
  // Direct-colour textures: 2 bytes a texel; 4 KiB is 64x32, 1 MiB is 1024x512.
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const std::uint32_t param = bytes == 4096 ? (7u << 26 | 3u << 20 | 2u << 23) : (7u << 26 | 7u << 20 | 6u << 23);
  const auto texels = noise_bytes(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(texcache::texture_key(param, texels, {}, {}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(key)->Arg(4096)->Arg(1 << 20);

// The ceiling of any key of this definition on the machine: FNV-1a 64 as a bare loop over the same
// bytes. Every byte waits for the previous byte's XOR and 64-bit multiplication, so this loop's rate is
// what one core can do, and the hash cannot be split over cores.
void key_ceiling(benchmark::State& state) {
  const auto texels = noise_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint64_t hash = util::kFnvOffsetBasis;
    for (const std::uint8_t b : texels) hash = (hash ^ b) * util::kFnvPrime;
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * texels.size()));
}
BENCHMARK(key_ceiling)->Arg(1 << 20);

// A texture-like picture: smooth shading, hard edges and a few transparent texels.
texcache::RgbaF32Image picture(std::uint32_t size) {
  texcache::RgbaF32Image image{size, size, std::vector<texcache::RgbaF32>(std::size_t{size} * size)};
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const float fx = static_cast<float>(x) / size, fy = static_cast<float>(y) / size;
      const bool edge = ((x / 16) + (y / 16)) % 2 == 0;
      image.at(x, y) = {edge ? fx : 1 - fx, 0.5f + 0.5f * std::sin(fx * 20 + fy * 7), fy, (x * 7 + y * 3) % 61 ? 1.0f : 0.0f};
    }
  }
  return image;
}

void enhance_texture(benchmark::State& state) {
  tbb::task_arena arena(static_cast<int>(std::thread::hardware_concurrency()));
  const auto image = picture(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    arena.execute([&] { benchmark::DoNotOptimize(texcache::enhance_texture(image, 0x00030000, 1.0f, 0.5f)); });
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_mib"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.counters["workers"] = arena.max_concurrency();
}
BENCHMARK(enhance_texture)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
// Run last: its peak memory is the figure for the largest texture.
BENCHMARK(enhance_texture)->Name("enhance_texture_peak")->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void enhance_plane(benchmark::State& state) {
  tbb::task_arena arena(static_cast<int>(std::thread::hardware_concurrency()));
  std::vector<std::uint16_t> plane(256 * 256);
  const auto noise = noise_bytes(plane.size());
  for (std::size_t i = 0; i < plane.size(); ++i) {
    const std::uint32_t x = i % 256, y = static_cast<std::uint32_t>(i / 256);
    plane[i] = static_cast<std::uint16_t>(0x8000 | (x / 8) | (y / 8) << 5 | (noise[i] & 7) << 10);
  }
  for (auto _ : state) {
    arena.execute([&] { benchmark::DoNotOptimize(texcache::enhance_plane(256, 256, plane, 4, 1.0f, 0.5f)); });
  }
  state.counters["workers"] = arena.max_concurrency();
}
BENCHMARK(enhance_plane)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
