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

// The capture the GPU composes into a pool slot is the CPU path's capture at the scale, for the current
// frame and, with smooth motion, for the midpoint frame in slot 4.
TEST_F(PresentOnGpu, GpuCapturesEqualTheScaledCpuCaptures) {
  for (const std::uint32_t dispcapcnt : {0x80000000u | (3u << 16) | (3u << 20),                  // A with 3D
                                         0x80000000u | (1u << 24) | (1u << 16) | (2u << 20)}) {  // 3D only
    present::Presenter on_gpu = present::new_presenter(2, true);
    present::Presenter on_cpu = present::new_presenter(2, true);
    ASSERT_TRUE(present::enable_gpu(on_gpu, true));
    const gx::GeometryFrame first = memory().geometry.frame;
    gx::GeometryFrame second = first;
    for (gx::GxPolygon& polygon : second.polygons)
      for (gx::GxVertex& v : polygon.vertices) v.x += 0.03 * v.w;
    for (const gx::GeometryFrame* frame : {&first, static_cast<const gx::GeometryFrame*>(&second)}) {
      memory().geometry.frame = *frame;
      ++memory().geometry.swap_count;  // a new frame of the geometry engine
      present::capture_frame(on_gpu, memory(), 1, dispcapcnt);
      present::capture_frame(on_cpu, memory(), 1, dispcapcnt);
    }
    memory().geometry.frame = first;
    const std::uint32_t block = (dispcapcnt >> 16) & 3;
    ASSERT_TRUE(on_gpu.gpu) << "the GPU was dropped";
    ASSERT_EQ(on_gpu.capture_cache.count(block), 1u);
    ASSERT_TRUE(on_gpu.smooth_capture);
    ASSERT_TRUE(on_cpu.smooth_capture);
    EXPECT_EQ(on_gpu.vram_patch, on_cpu.vram_patch);
    EXPECT_EQ(on_gpu.capture_cache.at(block).writes, on_cpu.capture_cache.at(block).writes);
    for (const auto& [slot, want] : {std::pair{block, &on_cpu.capture_cache.at(block).pixels},
                                     std::pair{4u, &on_cpu.smooth_capture->pixels}}) {
      auto words = gpu2d::read_slot(renderer->compositor(), slot, want->size());
      ASSERT_TRUE(words.has_value());
      ASSERT_EQ(words->size(), want->size());
      std::uint64_t differing = 0;
      for (std::size_t i = 0; i < want->size(); ++i) differing += ((*words)[i] & 0x7FFF) != ((*want)[i] & 0x7FFF);
      EXPECT_EQ(differing, 0u) << "slot " << slot << ", DISPCAPCNT " << std::hex << dispcapcnt;
    }
    EXPECT_EQ(renderer->device().validation_messages(), 0u);
  }
}

}  // namespace
