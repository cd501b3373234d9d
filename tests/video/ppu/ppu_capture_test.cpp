// Display capture: sizes, sources and blending, wrapping in the bank, records and their validity, and
// the machine thread's capture running clear of the presentation pool.
#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <atomic>
#include <thread>

#include "video/ppu/ppu.h"
#include "support/ppu_scene.h"

namespace {

using support::PpuScene;
using support::rgb;

constexpr std::uint32_t kRequest = 0x80000000u;
constexpr std::uint16_t kGraphics = rgb(10, 10, 10);  // engine A's picture everywhere
constexpr std::uint16_t kSourceB = 0x8000 | rgb(0, 20, 30);

// Engine A shows one grey BG0 from bank A; bank B (LCDC) is the source B bank with a pattern.
struct CaptureScene : PpuScene {
  CaptureScene() {
    map_bank(0, 0x01);
    map_bank(1, 0x00);  // B: LCDC
    map_bank(2, 0x00);  // C: LCDC, the capture target
    hide_all_sprites(0);
    bg_colour(0, 1, kGraphics);
    bgcnt(0, 0, 1 << 2);
    fill_tile4(0x6004000, 1);
    dispcnt(0, 0x10000 | 0x100 | (1 << 18));  // source B: bank B
    for (std::uint32_t i = 0; i < 0x10000; ++i)
      bank_write16(1, 2 * i, i % 3 == 0 ? static_cast<std::uint16_t>(kSourceB & 0x7FFF) : kSourceB);
  }
};

ppu::Rgb555Picture small_3d() {
  ppu::Rgb555Picture p{256, 192, std::vector<std::uint16_t>(256 * 192, 0)};
  for (std::uint32_t y = 0; y < 192; ++y)
    for (std::uint32_t x = 0; x < 256; ++x)
      if ((x + y) % 2) p.pixels[y * 256 + x] = 0x8000 | rgb(30, 0, 0);
  return p;
}

struct CaptureCase {
  std::uint32_t size;    // bits 20-21
  std::uint32_t source;  // bit 24
  std::uint32_t select;  // bits 29-30
};

class PpuCaptureTable : public testing::TestWithParam<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> {};

TEST_P(PpuCaptureTable, SizesSourcesAndBlend) {
  const CaptureCase c{std::get<0>(GetParam()), std::get<1>(GetParam()), std::get<2>(GetParam())};
  CaptureScene s;
  const auto layer = small_3d();
  const std::uint32_t cnt = 6 | (12 << 8) | (2 << 16) | (1 << 18) | (c.size << 20) | (c.source << 24) |
                            (1 << 26) | (c.select << 29);
  const auto r = ppu::compute_capture(s.bus(), cnt, &layer);
  constexpr std::uint32_t kW[4] = {128, 256, 256, 256}, kH[4] = {128, 64, 128, 192};
  const std::uint32_t w = kW[c.size], h = kH[c.size];
  EXPECT_EQ(r.bank, 2u);
  ASSERT_EQ(r.writes.size(), std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; y += 7)
    for (std::uint32_t x = 0; x < w; x += 5) {
      const auto& [offset, value] = r.writes[y * w + x];
      EXPECT_EQ(offset, (0x8000 + 2 * (y * w + x)) % 0x20000);
      const std::uint16_t a = c.source ? layer.pixels[y * 256 + x] : 0x8000 | kGraphics;
      const std::uint16_t b = s.bank_read16(1, (0x8000 + 512 * y + 2 * x) % 0x20000);
      std::uint16_t expect = a;
      if (c.select == 1) expect = b;
      if (c.select >= 2) {
        const std::uint32_t ea = (a & 0x8000) ? 6 : 0, eb = (b & 0x8000) ? 12 : 0;
        expect = 0;
        for (std::uint32_t sh = 0; sh < 15; sh += 5)
          expect |= std::min<std::uint32_t>((((a >> sh) & 31) * ea + ((b >> sh) & 31) * eb) / 16, 31) << sh;
        expect |= (a | b) & 0x8000;
      }
      ASSERT_EQ(value, expect) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PpuCaptureTable,
                         testing::Combine(testing::Values(0u, 1u, 2u, 3u), testing::Values(0u, 1u),
                                          testing::Values(0u, 1u, 2u, 3u)));

TEST(PpuCapture, ThreeDSourceWithoutPictureIsEmpty) {
  CaptureScene s;
  const auto r = ppu::compute_capture(s.bus(), (3 << 20) | (1 << 24), nullptr);
  EXPECT_TRUE(std::all_of(r.writes.begin(), r.writes.end(), [](const auto& w) { return w.second == 0; }));
}

TEST(PpuCapture, RunWritesTheBankOnceAndClearsTheRequest) {
  CaptureScene s;
  ram::write(s.bus(), ppu::kDispCapCnt, (2 << 16) | (3 << 20), 4);
  ppu::run_display_capture(s.bus(), nullptr);
  EXPECT_EQ(s.bank_read16(2, 0), 0);  // no request: nothing
  ram::write(s.bus(), ppu::kDispCapCnt, kRequest | (2 << 16) | (3 << 20), 4);
  ppu::run_display_capture(s.bus(), nullptr);
  EXPECT_EQ(s.bank_read16(2, 0), 0x8000 | kGraphics);
  EXPECT_EQ(s.bank_read16(2, 2 * (256 * 191 + 255)), 0x8000 | kGraphics);
  EXPECT_EQ(s.bank_read16(2, 2 * 256 * 192), 0);
  EXPECT_EQ(ram::read(s.bus(), ppu::kDispCapCnt, 4), (2u << 16) | (3u << 20));
}

TEST(PpuCapture, WrapsAtTheEndOfTheBankAndRecordsStillAnswer) {
  CaptureScene s;
  const std::uint32_t cnt = (2 << 16) | (3 << 18) | (3 << 20) | (1 << 29);  // source B, 256x192 at 0x18000
  const auto r = ppu::compute_capture(s.bus(), cnt, nullptr);
  // Pixel 16384 (row 64) is the first past the bank's end: it lands at offset 0.
  EXPECT_EQ(r.writes[16383].first, 0x1FFFEu);
  EXPECT_EQ(r.writes[16384].first, 0u);
  for (const auto& [offset, value] : r.writes) s.bank_write16(2, static_cast<std::uint32_t>(offset), value);
  ppu::CaptureRecord record{r.writes, {}, 2, 256, 0};
  // Bank C is mapped at LCDC 0x6840000: the wrapped pixel (0, 64) lies at the bank's start.
  const auto at = ppu::find_capture_pixel({&record}, s.bus(), 0x6840000);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->x, 0u);
  EXPECT_EQ(at->y, 64u);
  const auto first = ppu::find_capture_pixel({&record}, s.bus(), 0x6840000 + 0x18000 + 2 * 257);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->x, 1u);
  EXPECT_EQ(first->y, 1u);
  // Past the 49,152 halfwords (from 0x18000 + 0x18000, wrapped: 0x10000) the record does not answer.
  EXPECT_FALSE(ppu::find_capture_pixel({&record}, s.bus(), 0x6840000 + 0x10000).has_value());
  EXPECT_TRUE(ppu::capture_still_valid(2, s.bus(), record));
}

TEST(PpuCapture, FindCapturePixelFollowsTheMappings) {
  CaptureScene s;
  ppu::CaptureRecord record{{{0x100, 0}, {0x102, 0}, {0x104, 0}}, {}, 0, 128, 0};
  const std::vector<const ppu::CaptureRecord*> list{&record};
  // Bank A is mapped as engine A BG at 0x6000000, also seen through the region's mirror.
  EXPECT_EQ(ppu::find_capture_pixel(list, s.bus(), 0x6000102)->x, 1u);
  EXPECT_EQ(ppu::find_capture_pixel(list, s.bus(), 0x6080104)->x, 2u);
  EXPECT_FALSE(ppu::find_capture_pixel(list, s.bus(), 0x6000106).has_value());
  EXPECT_FALSE(ppu::find_capture_pixel(list, s.bus(), 0x6000101).has_value());
  EXPECT_FALSE(ppu::find_capture_pixel(list, s.bus(), 0x6800100).has_value());  // LCDC: bank A is not there
  s.map_bank(0, 0x00);
  EXPECT_EQ(ppu::find_capture_pixel(list, s.bus(), 0x6800100)->x, 0u);  // now it is
  EXPECT_EQ(ppu::find_capture_pixel(list, s.bus(), 0x68A4100)->x, 0u);  // the LCDC window's mirror
  EXPECT_FALSE(ppu::find_capture_pixel({}, s.bus(), 0x6800100).has_value());
  EXPECT_FALSE(ppu::find_capture_pixel(list, s.bus(), 0x5000100).has_value());
}

TEST(PpuCapture, OnePixelWriteInvalidatesTheRecord) {
  CaptureScene s;
  ram::write(s.bus(), ppu::kDispCapCnt, kRequest | (2 << 16) | (1 << 20), 4);
  ppu::run_display_capture(s.bus(), nullptr);
  const auto r = ppu::compute_capture(s.bus(), (2 << 16) | (1 << 20), nullptr);
  std::map<std::uint32_t, ppu::CaptureRecord> cache;
  cache[2] = {r.writes, {}, 2, 256, 0};
  cache[3] = {{{0, 0x1234}}, {}, 3, 256, 0};  // bank D does not hold it
  cache[0] = {{}, {}, 0, 256, 0};             // no writes: always valid
  auto valid = ppu::valid_captures(cache, s.bus());
  ASSERT_EQ(valid.size(), 2u);
  EXPECT_EQ(valid[0], &cache[0]);
  EXPECT_EQ(valid[1], &cache[2]);
  EXPECT_TRUE(ppu::capture_still_valid(3, s.bus(), cache[2]));  // another bank's check
  ram::write16(s.bus(), 0x6840000 + 2 * (256 * 10 + 10), kGraphics);  // the game draws one pixel (bit 15 clear)
  EXPECT_FALSE(ppu::capture_still_valid(2, s.bus(), cache[2]));
  valid = ppu::valid_captures(cache, s.bus());
  ASSERT_EQ(valid.size(), 1u);
  EXPECT_EQ(valid[0], &cache[0]);
}

TEST(PpuCapture, ScaledAtOneEqualsNativeAndUsesHeldCaptures) {
  support::PpuScene s;
  support::build_busy_scene(s, 0, true);
  s.map_bank(2, 0x00);
  const auto layer = support::synthetic_3d(1, false);
  ppu::RenderScale one{{}, 1, &layer.picture, nullptr};
  for (std::uint32_t cnt : {(3u << 20) | (2u << 29) | 0x0808u, (0u << 20) | (1u << 24), (2u << 20) | (1u << 29)}) {
    const auto native = ppu::compute_capture(s.bus(), cnt, &layer.picture);
    const auto scaled = ppu::compute_capture_scaled(s.bus(), cnt, one);
    ASSERT_EQ(scaled.size(), native.writes.size());
    for (std::size_t i = 0; i < scaled.size(); ++i) ASSERT_EQ(scaled[i], native.writes[i].second) << i;
  }
  // Source B at scale 2 takes a held capture's finer pixels for the VRAM it stands for.
  s.dispcnt(0, 0x10000 | (3 << 18));  // source B: bank D
  ppu::CaptureRecord held{{{0, 1}, {2, 1}}, std::vector<std::uint16_t>(256 * 2 * 2 * 2, 0x8000 | rgb(3, 3, 3)), 3,
                          256, 0};
  held.pixels[1] = 0x8000 | rgb(9, 9, 9);  // sub-pixel (1, 0) of pixel (0, 0)
  ppu::RenderScale two{{&held}, 2, nullptr, nullptr};
  const auto out = ppu::compute_capture_scaled(s.bus(), (1u << 29), two);
  ASSERT_EQ(out.size(), 256u * 256);  // 128 x 128 at scale 2
  EXPECT_EQ(out[0], 0x8000 | rgb(3, 3, 3));
  EXPECT_EQ(out[1], 0x8000 | rgb(9, 9, 9));
  EXPECT_EQ(out[4], 0);  // native pixel (2, 0) is not held: bank D's own (empty) value
}

TEST(PpuCapture, MachineThreadCaptureDoesNotWaitForPresentationWork) {
  CaptureScene s;
  ram::write(s.bus(), ppu::kDispCapCnt, kRequest | (2 << 16) | (3 << 20), 4);
  // Every worker thread of the library held in a presentation arena until the capture is done: the
  // capture starts only once each of them has taken a task, and they are let go only when it ended. A
  // capture that waited for one of them would never end (the test run's time limit then reports it).
  const int workers = std::max(
      1, static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)) - 1);
  tbb::task_arena present(workers, 0);
  tbb::task_group busy;
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  present.execute([&] {
    for (int i = 0; i < workers * 2; ++i)
      busy.run([&] {
        started.fetch_add(1);
        started.notify_all();
        release.wait(false);
      });
  });
  for (int n = started.load(); n < workers; n = started.load()) started.wait(n);
  std::thread machine([&] { ppu::run_display_capture(s.bus(), nullptr); });
  machine.join();
  release = true;
  release.notify_all();
  present.execute([&] { busy.wait(); });
  EXPECT_EQ(s.bank_read16(2, 0), 0x8000 | kGraphics);
}

}  // namespace
