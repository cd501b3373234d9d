// The memory natives on a machine booted from the guest kit: copies over 1 MiB inside main RAM beside
// the host's memcpy, and LZ10 decompression of a 1 MiB result.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "core/ext/call.h"
#include "core/machine.h"
#include "support/guest_kit.h"
#include "support/lz.h"

namespace {

// Each buffer is 1 MiB and the three guest addresses are 1 MiB apart, so the source, the
// destination and the LZ10 stream never overlap: the copies fill 0x02200000 up to 0x022FFFFF, just
// below the stream.
constexpr std::uint32_t kSize = 1u << 20;
constexpr std::uint32_t kSrc = 0x02100000;
constexpr std::uint32_t kDst = 0x02200000;
constexpr std::uint32_t kStream = 0x02300000;

// The guest kit is written to a folder named after this process, so parallel runs do not clash,
// and the folder is removed as soon as the machine has booted from it.
std::unique_ptr<runtime::Machine> boot() {
  support::GuestKit kit;
  const auto folder = std::filesystem::temp_directory_path() / ("td_bench_natives_" + std::to_string(::getpid()));
  auto machine = kit.boot(folder);
  std::filesystem::remove_all(folder);
  return machine;
}

// Each word becomes one word argument, and the argument count passed to the call entry is the
// list's length, e.g. three for a copy.
std::uint32_t run(runtime::Machine& machine, std::uint32_t address, std::initializer_list<std::uint32_t> words) {
  ext::NoHost host;
  std::vector<ext::NativeArg> args;
  for (const std::uint32_t w : words) args.push_back(ext::NativeArg::word(w));
  return ext::call(machine, host, address, args, static_cast<std::uint32_t>(args.size()));
}

// source_first only picks the argument order: source, destination, size, or destination, source,
// size. Each iteration handles the full 1 MiB, so bytes processed is iterations times kSize, e.g.
// 50 iterations give 50 MiB.
void copy_bench(benchmark::State& state, std::uint32_t address, bool source_first) {
  auto machine = boot();
  for (auto _ : state) {
    if (source_first)
      run(*machine, address, {kSrc, kDst, kSize});
    else
      run(*machine, address, {kDst, kSrc, kSize});
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}

// MIi_CpuCopy16 takes the source first; the other two take the destination first.
void BM_MIi_CpuCopy16(benchmark::State& state) { copy_bench(state, 0x0201E88C, true); }
void BM_MemCopyBytes(benchmark::State& state) { copy_bench(state, 0x0202CAF0, false); }
void BM_MIi_CpuClearFast(benchmark::State& state) { copy_bench(state, 0x0201E8EC, false); }

// A host baseline of the same size, with ClobberMemory so the copy is not dropped.
void BM_HostMemcpy(benchmark::State& state) {
  std::vector<std::uint8_t> src(kSize, 1), dst(kSize);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kSize);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}

// The fixed seed of 10 makes the input and its encoded stream the same on every run. The stream is
// encoded on the host, written once, and each iteration decompresses it into kDst.
void BM_MI_UncompressLZ8(benchmark::State& state) {
  auto machine = boot();
  std::mt19937 random(10);
  util::Bytes data(kSize);
  for (auto& b : data) b = static_cast<std::uint8_t>(random() % 8);  // compresses to roughly half
  const util::Bytes stream = support::encode_lz10(data);
  ram::write_block(machine->bus, kStream, stream);
  for (auto _ : state) {
    run(*machine, 0x0201EF8C, {kStream, kDst});
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
  // The stream's length is reported beside the 1 MiB output so the compression ratio can be read
  // off.
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
}

BENCHMARK(BM_HostMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MIi_CpuCopy16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemCopyBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MIi_CpuClearFast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MI_UncompressLZ8)->Unit(benchmark::kMillisecond);

}  // namespace
