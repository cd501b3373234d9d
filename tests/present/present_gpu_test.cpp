// The presenter's GPU side against a fake renderer: which operations switch, keep or drop the renderer,
// which caches they empty, when the GPU path runs and what happens when the GPU fails.
#include <gtest/gtest.h>

#include "present/present.h"
#include "support/ppu_scene.h"
#include "support/raster_scene.h"

namespace {

// Shared by reference with every FakeGpu the installed factory makes, so the counts survive a
// renderer the presenter drops. made counts factory calls, including calls that return no
// renderer.
struct Calls {
  int made = 0;
  int set_3d = 0;
  std::vector<std::uint32_t> draws;  // the 3D picture each 3D drawing went to
  int compose = 0;
  std::vector<std::pair<std::uint32_t, std::size_t>> uploads;  // slot, words
  std::vector<std::uint32_t> capture_slots;
  std::vector<std::uint32_t> captured_banks;
  // When set, compose_engines fails with "device lost", which render_frame is expected to report
  // and recover from.
  bool fail = false;
};

// Draws nothing itself: engine A's picture is all 0x11, engine B's all 0x22.
class FakeGpu final : public present::GpuBackend {
 public:
  explicit FakeGpu(Calls& calls) : calls_(calls) {}
  std::string adapter_name() const override { return "Fake GPU"; }
  std::expected<void, std::string> set_3d(std::uint64_t, std::uint32_t, const ppu::Rgb555Picture&,
                                          const std::vector<std::uint8_t>*) override {
    ++calls_.set_3d;
    return {};
  }
  std::expected<void, std::string> draw_3d(const ram::MemoryBus&, const gx::GeometryFrame&,
                                           const present::Draw3dRequest&, std::uint32_t which) override {
    calls_.draws.push_back(which);
    return {};
  }
  void note_captured_bank(std::uint32_t bank) override { calls_.captured_banks.push_back(bank); }
  std::expected<std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture>, std::string> compose_engines(
      std::uint64_t s, const ppu::EngineLayers& a, const ppu::EngineLayers&, bool, std::uint32_t,
      const present::SlotWidths&) override {
    ++calls_.compose;
    if (calls_.fail) return std::unexpected(std::string("device lost"));
    EXPECT_EQ(a.descriptors.size(), ppu::kPixels);
    // Pictures are sized to the scale: at s = 2 each is 512 x 384 with 4 bytes per pixel, 786432
    // bytes.
    const auto w = static_cast<std::uint32_t>(256 * s), h = static_cast<std::uint32_t>(192 * s);
    return std::pair{ppu::Rgba8Picture{w, h, std::vector<std::uint8_t>(4ull * w * h, 0x11)},
                     ppu::Rgba8Picture{w, h, std::vector<std::uint8_t>(4ull * w * h, 0x22)}};
  }
  // Like the compositor: a capture that involves source B is not made.
  std::expected<bool, std::string> capture_to_slot(std::uint64_t, const ppu::EngineLayers&, std::uint32_t dispcapcnt,
                                                   bool, std::uint32_t, std::uint32_t slot,
                                                   const present::SlotWidths&) override {
    // Any nonzero value in bits 29-30 (source B, per the comment above) returns false without
    // recording a slot. This is how the capture test sees a capture that is not made.
    if ((dispcapcnt >> 29) & 3) return false;
    calls_.capture_slots.push_back(slot);
    return true;
  }
  std::expected<void, std::string> upload_slot(std::uint64_t, std::uint32_t slot,
                                               std::span<const std::uint32_t> words) override {
    calls_.uploads.emplace_back(slot, words.size());
    return {};
  }
  // Every slot reports the same word count, whatever scale is passed.
  std::expected<std::uint64_t, std::string> plane_slot_words(std::uint64_t) override { return 0x40000; }
  std::expected<void, std::string> upload_sprites(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                                  std::span<const std::uint32_t>) override {
    return {};
  }

 private:
  Calls& calls_;
};

class PresentGpu : public testing::Test {
 protected:
  // The factory captures this, so setting no_adapter after SetUp still changes what the next
  // enable_gpu gets. Writing 0x8000 at 0x04000304 sets the POWCNT1 bit that puts engine A on top.
  void SetUp() override {
    support::build_showcase_scene(scene);
    memory().geometry.frame = support::busy_frame(60, 1.5, 7);
    memory().geometry.swap_count = 1;
    ram::write16(memory(), 0x04000304, 0x8000);
    present::install_gpu([this]() -> std::unique_ptr<present::GpuBackend> {
      ++calls.made;
      if (no_adapter) return nullptr;
      return std::make_unique<FakeGpu>(calls);
    });
  }
  // Installing an empty factory keeps the lambda, which holds this fixture's address, from being
  // used after the test ends.
  void TearDown() override { present::install_gpu({}); }
  ram::MemoryBus& memory() { return scene.bus(); }
  // Puts one entry in each presenter cache so a test can see which of them an operation empties
  // and which it keeps.
  static void fill_caches(present::Presenter& p) {
    p.cache_3d = {7, present::Scaled3d{}};
    p.gpu_3d_frame = 7;
    p.capture_cache[1] = {};
    p.smooth_capture = ppu::CaptureRecord{};
    p.smooth_frames[5] = {};
    p.slot_widths[2] = 256;
  }
  support::PpuScene scene;
  Calls calls;
  bool no_adapter = false;
};

TEST_F(PresentGpu, SwitchingOnKeepsOneRendererAndEmptiesThePathCaches) {
  present::Presenter p = present::new_presenter(2, false);
  fill_caches(p);
  EXPECT_EQ(present::enable_gpu(p, true), "Fake GPU");
  const std::shared_ptr<present::GpuRenderer> first = p.gpu;
  ASSERT_TRUE(first);
  EXPECT_FALSE(p.cache_3d.layer);
  EXPECT_FALSE(p.gpu_3d_frame);
  EXPECT_TRUE(p.capture_cache.empty());
  EXPECT_FALSE(p.smooth_capture);
  EXPECT_EQ(p.smooth_frames.size(), 1u);  // only a reconfiguration forgets these
  EXPECT_EQ(p.slot_widths[2], 256u);

  fill_caches(p);
  // Enabling while already on neither calls the factory again nor swaps the renderer, yet it still
  // empties the path caches.
  EXPECT_EQ(present::enable_gpu(p, true), "Fake GPU");
  EXPECT_EQ(p.gpu, first);
  EXPECT_EQ(calls.made, 1);
  EXPECT_FALSE(p.gpu_3d_frame);
  EXPECT_TRUE(p.capture_cache.empty());

  // A reconfiguration keeps the same renderer and empties every cache.
  fill_caches(p);
  // Scale 3 differs from the current scale 2. The renderer survives, while smooth_frames and
  // slot_widths, which enable_gpu kept above, are cleared here.
  present::reconfigure(p, 3, {}, false);
  EXPECT_EQ(p.gpu, first);
  EXPECT_FALSE(p.gpu_3d_frame);
  EXPECT_TRUE(p.smooth_frames.empty());
  EXPECT_EQ(p.slot_widths[2], 0u);

  // Off, then on again: a new renderer.
  fill_caches(p);
  // Turning off returns no adapter name, releases the renderer and empties the capture cache. The
  // next enable calls the factory a second time.
  EXPECT_EQ(present::enable_gpu(p, false), std::nullopt);
  EXPECT_FALSE(p.gpu);
  EXPECT_TRUE(p.capture_cache.empty());
  EXPECT_EQ(present::enable_gpu(p, true), "Fake GPU");
  EXPECT_NE(p.gpu, first);
  EXPECT_EQ(calls.made, 2);
}

TEST_F(PresentGpu, NoAdapterOrNoGpuLibraryLeavesTheCpu) {
  present::Presenter p = present::new_presenter(2, false);
  no_adapter = true;
  fill_caches(p);
  // The factory runs (made becomes 1) but returns null, so no renderer is kept. The caches are
  // emptied all the same.
  EXPECT_EQ(present::enable_gpu(p, true), std::nullopt);
  EXPECT_FALSE(p.gpu);
  EXPECT_TRUE(p.capture_cache.empty());
  // With no factory installed, enable_gpu has nothing to call, so made stays at 1.
  present::install_gpu({});
  EXPECT_EQ(present::enable_gpu(p, true), std::nullopt);
  EXPECT_EQ(calls.made, 1);
}

TEST_F(PresentGpu, GpuPathHandsTheThreeDOverOncePerFrame) {
  present::Presenter p = present::new_presenter(2, false);
  ASSERT_TRUE(present::enable_gpu(p, true));
  // The first frame draws the 3D into picture 0 and records its swap count 1 in gpu_3d_frame. The
  // second frame has the same swap count, so it composes again (compose becomes 2) without a
  // second draw.
  const auto first = present::render_frame(p, memory());
  EXPECT_EQ(first.first.rgba.front(), 0x11);  // engine A on top (POWCNT1 bit 15)
  EXPECT_EQ(first.second.rgba.front(), 0x22);
  EXPECT_EQ(p.gpu_3d_frame, 1u);
  present::render_frame(p, memory());
  EXPECT_EQ(calls.compose, 2);
  EXPECT_EQ(calls.draws, std::vector<std::uint32_t>{0});
  // A new swap count makes the next frame draw again, and clearing POWCNT1 bit 15 swaps which
  // picture comes first. set_3d is never used on this path.
  memory().geometry.swap_count = 2;
  ram::write16(memory(), 0x04000304, 0);
  const auto swapped = present::render_frame(p, memory());
  EXPECT_EQ(calls.draws, (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(calls.set_3d, 0);
  EXPECT_EQ(swapped.first.rgba.front(), 0x22);  // engine B on top
  EXPECT_FALSE(p.cache_3d.layer);  // the CPU's 3D cache is not the GPU path's
}

TEST_F(PresentGpu, NativePathIgnoresTheRenderer) {
  present::Presenter with = present::new_presenter(1, false);
  present::Presenter without = present::new_presenter(1, false);
  ASSERT_TRUE(present::enable_gpu(with, true));
  // At scale 1 with default options the native path is taken. The renderer is never asked to
  // compose, and the pictures match those of a presenter without one.
  EXPECT_EQ(present::render_frame(with, memory()), present::render_frame(without, memory()));
  EXPECT_EQ(calls.compose, 0);
}

TEST_F(PresentGpu, AFailingGpuIsDroppedAndTheFrameDrawnOnTheCpu) {
  present::Presenter with = present::new_presenter(2, false);
  present::Presenter without = present::new_presenter(2, false);
  ASSERT_TRUE(present::enable_gpu(with, true));
  calls.fail = true;
  testing::internal::CaptureStderr();
  // The single failing compose prints the error text to stderr and drops the renderer and its 3D
  // frame. The same call still returns the CPU's pictures.
  const auto drawn = present::render_frame(with, memory());
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "GPU presentation stopped (device lost): drawing on the CPU\n");
  EXPECT_EQ(drawn, present::render_frame(without, memory()));
  EXPECT_FALSE(with.gpu);
  EXPECT_FALSE(with.gpu_3d_frame);
  EXPECT_EQ(calls.compose, 1);
  // With the renderer gone, later frames do not touch the fake, so compose stays at 1.
  present::render_frame(with, memory());
  EXPECT_EQ(calls.compose, 1);
}

TEST_F(PresentGpu, CapturesAreComposedIntoThePoolSlotOfTheirBlock) {
  present::Presenter p = present::new_presenter(2, true);
  ASSERT_TRUE(present::enable_gpu(p, true));
  // Block C is 2 in bits 16-17, and the test expects 128 * 128 = 16384 VRAM writes from this
  // value.
  const std::uint32_t into_c = 0x80000000u | (2u << 16) | (0u << 20);  // 128 x 128 into block C
  present::capture_frame(p, memory(), 1, into_c);
  // A capture draws its 3D into picture 1, not the display's picture 0, and composes straight into
  // slot 2. Nothing is uploaded, and the record holds writes but no pixels.
  EXPECT_EQ(calls.draws, std::vector<std::uint32_t>{1});
  EXPECT_EQ(calls.capture_slots, std::vector<std::uint32_t>{2});
  EXPECT_EQ(calls.captured_banks, std::vector<std::uint32_t>{2});
  EXPECT_TRUE(calls.uploads.empty());
  EXPECT_EQ(p.slot_widths[2], 128u);
  ASSERT_EQ(p.capture_cache.count(2), 1u);
  const ppu::CaptureRecord& record = p.capture_cache.at(2);
  EXPECT_EQ(record.slot, 2u);
  EXPECT_TRUE(record.pixels.empty());
  EXPECT_EQ(record.writes.size(), 128u * 128u);
  EXPECT_FALSE(p.smooth_capture);

  // The same capture of the frame moved: the midpoint frame is drawn and composed into slot 4, and its
  // native capture patches VRAM.
  for (gx::GxPolygon& polygon : memory().geometry.frame.polygons)
    for (gx::GxVertex& v : polygon.vertices) v.x += 0.05 * v.w;
  // The moved frame still matches the stored one polygon for polygon, so two more draws happen:
  // the frame itself and its midpoint.
  present::capture_frame(p, memory(), 1, into_c);
  EXPECT_EQ(calls.draws, (std::vector<std::uint32_t>{1, 1, 1}));
  EXPECT_EQ(calls.capture_slots, (std::vector<std::uint32_t>{2, 2, 4}));
  ASSERT_TRUE(p.smooth_capture);
  EXPECT_EQ(p.smooth_capture->slot, 4u);
  EXPECT_EQ(p.smooth_capture->bank, 2u);
  ASSERT_TRUE(p.vram_patch);
  // The VRAM patch carries exactly the same writes as the midpoint capture record.
  EXPECT_EQ(p.vram_patch->second, p.smooth_capture->writes);

  // A capture the compositor does not make (source B) leaves no entry for its block.
  present::capture_frame(p, memory(), 1, into_c | (1u << 29));
  EXPECT_EQ(p.capture_cache.count(2), 0u);
  // captured_banks grows by one per capture_frame call, not per slot composed. It grows even here,
  // where capture_to_slot reports that no capture was made.
  EXPECT_EQ(calls.captured_banks, (std::vector<std::uint32_t>{2, 2, 2}));
}

}  // namespace
