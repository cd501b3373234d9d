// The presenter's GPU path on lavapipe against its scaled CPU path: the same frames give the same
// pictures, also when a display capture stands in for VRAM.
#include <gtest/gtest.h>

#include "present/gpu/gpu_fixture.h"
#include "present/present.h"
#include "support/ppu_scene.h"
#include "support/raster_scene.h"

namespace {

class PresentOnGpu : public gputest::GpuTest {
 protected:
  void SetUp() override {
    gputest::GpuTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    present::install_gpu([this]() -> std::unique_ptr<present::GpuBackend> {
      auto opened = gpu3d::open(vk::DeviceOptions{.cpu_only = true, .validation = true});
      if (!opened) return nullptr;
      renderer = opened->get();
      return std::move(*opened);
    });
    support::build_showcase_scene(scene);
    memory().geometry.frame = support::busy_frame(60, 1.5, 7);
    memory().geometry.swap_count = 1;
    ram::write16(memory(), 0x04000304, 0x8000);
  }
  void TearDown() override {
    present::install_gpu({});
    gputest::GpuTest::TearDown();
  }
  ram::MemoryBus& memory() { return scene.bus(); }
  support::PpuScene scene;
  gpu3d::Gpu3d* renderer = nullptr;  // the presenter's, while it lives
};

TEST_F(PresentOnGpu, GpuPathEqualsTheScaledCpuPath) {
  for (const std::uint64_t s : {2u, 3u}) {
    for (const bool anti_aliasing : {false, true}) {
      present::Presenter on_gpu = present::new_presenter(s, false);
      present::Presenter on_cpu = present::new_presenter(s, false);
      present::reconfigure(on_gpu, s, {}, anti_aliasing);
      present::reconfigure(on_cpu, s, {}, anti_aliasing);
      ASSERT_TRUE(present::enable_gpu(on_gpu, true));
      ASSERT_FALSE(present::native_path(on_gpu));
      EXPECT_EQ(present::render_frame(on_gpu, memory()), present::render_frame(on_cpu, memory()))
          << "scale " << s << (anti_aliasing ? " with anti-aliasing" : "");
      ASSERT_TRUE(on_gpu.gpu) << "the GPU was dropped";
      EXPECT_EQ(renderer->device().validation_messages(), 0u);
    }
  }
}

TEST_F(PresentOnGpu, CapturedFramesEqualTheScaledCpuPath) {
  // Engine A's picture captured into bank D, which engine B then shows as a direct-colour bitmap.
  const std::uint32_t dispcapcnt = 0x80000000u | (3u << 16) | (3u << 20);
  present::Presenter on_gpu = present::new_presenter(2, false);
  present::Presenter on_cpu = present::new_presenter(2, false);
  ASSERT_TRUE(present::enable_gpu(on_gpu, true));
  present::capture_frame(on_gpu, memory(), 1, dispcapcnt);
  present::capture_frame(on_cpu, memory(), 1, dispcapcnt);
  ASSERT_EQ(on_gpu.capture_cache.size(), 1u);
  // The capture's VRAM words as the machine's own capture leaves them.
  for (const auto& [offset, value] : on_gpu.capture_cache.at(3).writes)
    scene.bank_write16(3, static_cast<std::uint32_t>(offset), value);
  scene.map_bank(3, 0x84);  // D: engine B's BG at 0x6200000
  scene.bgcnt(1, 3, static_cast<std::uint16_t>(0x4000 | 0x84));
  scene.affine(1, 3, 256, 0, 0, 256, 0, 0);
  scene.dispcnt(1, 0x10000 | 5 | 0x800);
  const auto drawn_on_gpu = present::render_frame(on_gpu, memory());
  EXPECT_EQ(drawn_on_gpu, present::render_frame(on_cpu, memory()));
  EXPECT_TRUE(on_gpu.gpu);
  EXPECT_EQ(renderer->device().validation_messages(), 0u);
}

}  // namespace
