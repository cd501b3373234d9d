// The text natives on a machine booted from the guest kit, each call through the call entry: 1,000
// glyphs drawn by LetterChar at 4 and at 8 bits per pixel, and 10,000 glyph widths of a Latin text with
// the proportional width table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "core/ext/call.h"
#include "core/machine.h"
#include "natives/game/text_tables.h"
#include "support/guest_kit.h"

namespace {

// Code addresses of the two natives and of the text state that boot plants. The data regions below
// are laid out so none runs into the next. For example, 1,000 records of 40 bytes end at
// 0x02109C40, before the cells.
constexpr std::uint32_t kLetterChar = 0x02012694;
constexpr std::uint32_t kGlyphWidth = 0x02084A94;
constexpr std::uint32_t kTextState = 0x020E3000;
constexpr std::uint32_t kRecords = 0x02100000;  // 1,000 parameter records of 40 bytes
constexpr std::uint32_t kCells = 0x02110000;    // 64 bytes per glyph
constexpr std::uint32_t kGlyphs = 0x02130000;   // 12 x 12 glyphs of 8 bits per pixel
constexpr std::uint32_t kText = 0x02140000;
constexpr std::uint32_t kPointerWord = 0x02150000;
constexpr std::uint32_t kWidthWord = 0x02150004;
constexpr std::uint32_t kGlyphCount = 1000;
constexpr std::uint32_t kWidthCalls = 10000;

// The text state gets 1 at offset 8. Each width code from the first to the last gets a width of
// its code modulo 7 in the table, e.g. code 10 gets 3, so every width is 0 to 6.
std::unique_ptr<runtime::Machine> boot() {
  support::GuestKit kit;
  kit.plant(0x02084B78, kTextState);
  const auto folder = std::filesystem::temp_directory_path() / ("td_bench_text_" + std::to_string(::getpid()));
  auto machine = kit.boot(folder);
  std::filesystem::remove_all(folder);
  ram::write32(machine->bus, kTextState + 8, 1);
  natives::ProportionalWidths widths{};
  for (std::uint32_t c = natives::kFirstWidthCode; c <= natives::kLastWidthCode; ++c)
    widths[natives::width_pair_at(0, c) + 1] = static_cast<std::uint8_t>(c % 7);
  machine->widths = widths;
  return machine;
}

// Glyphs of the game's shape: 12 x 12 at the given source depth, placed at offsets that clip them.
void plant_letters(runtime::Machine& m, std::uint32_t sbpp, std::uint32_t dbpp) {
  // The fixed seed fills all 64 KiB of glyph bytes, so every glyph source, up to kGlyphs plus 32
  // times 999, reads set data.
  std::mt19937 rng(5);
  for (std::uint32_t i = 0; i < 0x10000; ++i) ram::write8(m.bus, kGlyphs + i, static_cast<std::uint8_t>(rng()));
  for (std::uint32_t g = 0; g < kGlyphCount; ++g) {
    // x steps through 0, -4 and -8 with g modulo 3, and y with g divided by 3, modulo 3. For
    // example, glyph 4 sits at -4, -4.
    const std::int32_t x = static_cast<std::int32_t>(g % 3) * -4, y = static_cast<std::int32_t>(g / 3 % 3) * -4;
    // Destination cells wrap after 64 glyphs, so 64 cells of 64 bytes are reused. The ten words go
    // to the record at kRecords plus 40 times g, one word every 4 bytes.
    const std::uint32_t words[10] = {kCells + 64 * (g % 64), kGlyphs + 32 * g, static_cast<std::uint32_t>(x),
                                     static_cast<std::uint32_t>(y), 12, 12, 12 * sbpp, sbpp, dbpp, 1};
    for (std::uint32_t i = 0; i < 10; ++i) ram::write32(m.bus, kRecords + 40 * g + 4 * i, words[i]);
  }
}

// Each iteration makes one call per record, so items processed is iterations times 1,000.
void letters(benchmark::State& state, std::uint32_t sbpp, std::uint32_t dbpp) {
  auto machine = boot();
  plant_letters(*machine, sbpp, dbpp);
  ext::NoHost host;
  for (auto _ : state) {
    for (std::uint32_t g = 0; g < kGlyphCount; ++g) {
      const ext::NativeArg arg[1] = {ext::NativeArg::word(kRecords + 40 * g)};
      benchmark::DoNotOptimize(ext::call(*machine, host, kLetterChar, arg, 1));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kGlyphCount);
}

// The 4 bpp case passes 2 and 4, the 8 bpp case 4 and 8, as the record's depth words.
void BM_LetterChar_4bpp(benchmark::State& state) { letters(state, 2, 4); }
void BM_LetterChar_8bpp(benchmark::State& state) { letters(state, 4, 8); }

// The text bytes cycle through the codes 33 to 122, e.g. i of 95 gives 38, and end with a 0. Each
// pass first sets the pointer word back to the text's start, because the calls receive the
// addresses of the pointer word and the width word, not the text itself.
void BM_Text_GetGlyphWidth(benchmark::State& state) {
  auto machine = boot();
  for (std::uint32_t i = 0; i < kWidthCalls; ++i)
    ram::write8(machine->bus, kText + i, static_cast<std::uint8_t>('!' + i % 90));
  ram::write8(machine->bus, kText + kWidthCalls, 0);
  ext::NoHost host;
  const ext::NativeArg args[2] = {ext::NativeArg::word(kPointerWord), ext::NativeArg::word(kWidthWord)};
  for (auto _ : state) {
    ram::write32(machine->bus, kPointerWord, kText);
    for (std::uint32_t i = 0; i < kWidthCalls; ++i) benchmark::DoNotOptimize(ext::call(*machine, host, kGlyphWidth, args, 2));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidthCalls);
}

}  // namespace

BENCHMARK(BM_LetterChar_4bpp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LetterChar_8bpp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Text_GetGlyphWidth)->Unit(benchmark::kMicrosecond);
