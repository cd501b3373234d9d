// The system-library natives on the paths that run often: a card read into main RAM through
// CARDi_ReadRom (the game streams its data this way), and the per-frame key and clock publication.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "core/ram.h"
#include "natives/sdk/clock.h"
#include "support/cartridge.h"
#include "support/guest_kit.h"
#include "support/native_call.h"

namespace {

constexpr std::uint32_t kReadRom = 0x02014B40;
constexpr std::uint32_t kRomBaseWord = 0x020F8000;
constexpr std::uint32_t kFileStart = 0x400;
constexpr std::uint32_t kReadSize = 1 << 20;

// A machine whose card holds one 1 MiB file; the file stays in the page cache after the first read.
struct CardMachine {
  CardMachine() {
    support::GuestKit kit;
    kit.plant(0x02014CB0, kRomBaseWord);
    kit.content = support::small_card({{"data.bin", support::pattern(kReadSize, 0xBE)}}, kFileStart);
    machine = kit.boot(folder);
  }
  ~CardMachine() { std::filesystem::remove_all(folder); }
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("td_bench_sdk_" + std::to_string(::getpid()));
  std::unique_ptr<runtime::Machine> machine;
};

void BM_CardReadIntoMainRam(benchmark::State& state) {
  CardMachine card;
  runtime::Machine& machine = *card.machine;
  ram::write32(machine.bus, kRomBaseWord, 0);
  for (auto _ : state) {
    support::call_native(machine, kReadRom, {0, kFileStart, 0x02100000, kReadSize, 0, 0});
    benchmark::DoNotOptimize(machine.bus.main_ram[0x100000]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kReadSize);
}
BENCHMARK(BM_CardReadIntoMainRam)->Unit(benchmark::kMicrosecond);

// What the frame driver does for input and time in every frame.
void BM_KeysAndClockPerFrame(benchmark::State& state) {
  CardMachine card;
  runtime::Machine& machine = *card.machine;
  std::uint16_t keys = 0;
  for (auto _ : state) {
    machine.keys = keys++ & 0x8FFF;
    sdk::write_key_input(machine);
    machine.clock = sdk::civil_time_from_seconds(sdk::local_time_seconds());
    benchmark::DoNotOptimize(machine.clock);
  }
}
BENCHMARK(BM_KeysAndClockPerFrame);

}  // namespace
