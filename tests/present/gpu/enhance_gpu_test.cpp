// Plane and sprite enhancement through the presenter's GPU path on lavapipe: a replaced plane and replaced
// sprites read back from the composed picture.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "present/gpu/gpu_fixture.h"
#include "present/present.h"
#include "present/texcache/files.h"
#include "support/ppu_scene.h"
#include "support/test_folder.h"
#include "util.h"

namespace {

constexpr std::uint32_t kBg = 0x6000000;
constexpr std::uint32_t kObj = 0x6400000;

class EnhanceOnGpu : public gputest::GpuTest {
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
    // Engine A: BG1 a 256-colour plane of 48 colours (tile t filled with index t + 1), and OBJ.
    scene.map_bank(0, 0x01);
    scene.map_bank(1, 0x02);
    scene.hide_all_sprites(0);
    scene.hide_all_sprites(1);
    for (std::uint32_t i = 1; i < 256; ++i) scene.bg_colour(0, i, static_cast<std::uint16_t>(i * 97 % 0x7FFF));
    for (std::uint32_t t = 0; t < 48; ++t) scene.fill_tile8(kBg + 0x4000 + 64 * t, static_cast<std::uint8_t>(t + 1));
    for (std::uint32_t i = 0; i < 1024; ++i) scene.text_entry(kBg + 0x1000, i, i % 48);
    scene.bgcnt(0, 1, static_cast<std::uint16_t>(0x80 | (1 << 2) | (2 << 8)));
    for (std::uint32_t i = 0; i < 4; ++i) scene.fill_tile4(kObj + 32 * i, 2);
    scene.obj_colour(0, 2, support::rgb(3, 4, 5));
    scene.sprite(0, 7, {.x = 16, .y = 16, .size = 1});
    scene.sprite(0, 90, {.x = 160, .y = 96, .size = 1, .hflip = true});
    scene.dispcnt(0, 0x10000 | 0x200 | 0x1000 | 0x10);
    ram::write16(scene.bus(), 0x04000304, 0x8000);
  }
  void TearDown() override {
    present::install_gpu({});
    gputest::GpuTest::TearDown();
  }
  void write_mod(const char* kind, std::uint64_t key, const texcache::Rgba8Image& image) {
    std::filesystem::create_directories(folder / "mods" / kind);
    ASSERT_TRUE(util::write_file(folder / "mods" / kind / fmt::format("{:016x}.png", key), texcache::encode_png(image)));
  }
  // A presenter at scale s with enhanced textures on, the mods folder set and the GPU on.
  present::Presenter enhanced_presenter(std::uint64_t s) {
    present::Presenter p = present::new_presenter(s, false);
    present::DisplayOptions options;
    options.enhanced_textures = true;
    present::reconfigure(p, s, options, false);
    present::set_folders(p, folder / "mods", std::nullopt);
    present::enable_gpu(p, true);
    return p;
  }
  support::PpuScene scene;
  support::TestFolder folder;
  gpu3d::Gpu3d* renderer = nullptr;  // the presenter's, while it lives
};

// The RGB555 colour of the composed picture at scale s, native pixel (x, y).
std::uint16_t at(const ppu::Rgba8Picture& p, std::uint32_t s, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* px = p.rgba.data() + 4 * (std::size_t{y} * s * p.width + std::size_t{x} * s);
  return static_cast<std::uint16_t>((px[0] >> 3) | (px[1] >> 3) << 5 | (px[2] >> 3) << 10);
}

TEST_F(EnhanceOnGpu, ReplacedPlaneAndSpritesShowInTheComposedPicture) {
  constexpr std::uint32_t s = 2;
  const auto plane = ppu::render_plane(scene.bus(), 0, 1);
  ASSERT_TRUE(plane);
  write_mod("planes", present::plane_key(plane->width, plane->pixels), {1, 1, {255, 0, 0, 255}});
  const auto sprites = ppu::collect_sprites(scene.bus(), 0);
  ASSERT_EQ(sprites.size(), 2u);
  write_mod("sprites", present::sprite_key(16, 16, sprites[0].pixels), {1, 1, {0, 0, 255, 255}});

  present::Presenter p = enhanced_presenter(s);
  ASSERT_TRUE(p.gpu);

  const std::uint16_t tile_colour = plane->pixels[40 * 256 + 100] & 0x7FFF;
  const std::uint16_t red = 0x1F, blue = 31 << 10;
  // First frame: the plane is new, so it is drawn from its tiles; sprites are replaced at once.
  auto first = present::render_frame(p, scene.bus()).first;
  ASSERT_TRUE(p.gpu) << "the GPU was dropped";
  EXPECT_EQ(at(first, s, 100, 40), tile_colour);
  EXPECT_EQ(at(first, s, 16 + 3, 16 + 5), blue);
  EXPECT_EQ(at(first, s, 160 + 12, 96 + 15), blue);
  // Second equal frame: the plane comes from its replacement.
  auto second = present::render_frame(p, scene.bus()).first;
  ASSERT_TRUE(p.gpu);
  EXPECT_EQ(at(second, s, 100, 40), red);
  EXPECT_EQ(at(second, s, 255, 191), red);
  EXPECT_EQ(at(second, s, 16, 16), blue);
  EXPECT_EQ(at(second, s, 160, 96), blue);
  EXPECT_EQ(p.sprites.slots[7], p.sprites.slots[90]);
  EXPECT_TRUE(p.sprites.slots[7]);
  // Enhancement off: the engines' own colours again.
  present::reconfigure(p, s, {}, false);
  auto plain = present::render_frame(p, scene.bus()).first;
  EXPECT_EQ(at(plain, s, 100, 40), tile_colour);
  EXPECT_EQ(at(plain, s, 16, 16), support::rgb(3, 4, 5));
}

// A display capture of engine A on the GPU shows a replaced plane once the plane equals the one the last
// displayed frame showed; the capture itself never counts as a displayed frame. At scale 1 planes are
// never enhanced: the capture keeps the game's own plane, as the CPU capture has it, even for a plane
// known to be steady.
TEST_F(EnhanceOnGpu, CaptureOfAReplacedPlaneCarriesTheReplacement) {
  const auto plane = ppu::render_plane(scene.bus(), 0, 1);
  ASSERT_TRUE(plane);
  const std::uint64_t key = present::plane_key(plane->width, plane->pixels);
  write_mod("planes", key, {1, 1, {255, 0, 0, 255}});
  const std::uint32_t dispcapcnt = 0x80000000u | (3u << 16) | (3u << 20);  // engine A, 256 x 192 into bank D
  const std::uint32_t tile_colour = plane->pixels[40 * 256 + 100] & 0x7FFF, red = 0x1F;
  const std::uint32_t corner_colour = plane->pixels[191 * 256 + 255] & 0x7FFF;
  ASSERT_NE(tile_colour, red);
  ASSERT_NE(corner_colour, red);
  for (const std::uint32_t s : {1u, 2u}) {
    SCOPED_TRACE(fmt::format("scale {}", s));
    const bool replaced = s > 1;
    present::Presenter p = enhanced_presenter(s);
    ASSERT_TRUE(p.gpu);
    ASSERT_NE(renderer, nullptr);
    // Bank D's pool slot after a capture of the frame.
    auto capture = [&]() -> std::vector<std::uint32_t> {
      present::capture_frame(p, scene.bus(), 1, dispcapcnt);
      EXPECT_TRUE(p.gpu) << "the GPU was dropped";
      EXPECT_EQ(p.capture_cache.count(3), 1u);
      auto words = gpu2d::read_slot(renderer->compositor(), 3, std::uint64_t{256} * s * 192 * s);
      EXPECT_TRUE(words.has_value());
      return words ? *words : std::vector<std::uint32_t>(std::size_t{256} * s * 192 * s, 0xFFFF);
    };
    // The capture's word at native pixel (x, y).
    auto captured = [&](std::uint32_t x, std::uint32_t y) -> std::uint32_t {
      return capture()[std::size_t{y} * s * 256 * s + std::size_t{x} * s] & 0x7FFF;
    };
    EXPECT_EQ(captured(100, 40), tile_colour) << "a plane no displayed frame has shown yet";
    EXPECT_EQ(captured(100, 40), tile_colour) << "a capture is no displayed frame";
    EXPECT_FALSE(p.planes.seen[1]);
    present::render_frame(p, scene.bus());
    EXPECT_EQ(p.planes.seen[1].has_value(), replaced) << "only frames displayed at a larger scale mark planes";
    // At scale 1 the plane is marked here as a frame displayed at a larger scale marks it, so that only the
    // scale keeps the replacement out of the capture.
    p.planes.seen[1] = key;
    EXPECT_EQ(captured(100, 40), replaced ? red : tile_colour) << "the plane equals the last displayed frame's";
    EXPECT_EQ(captured(255, 191), replaced ? red : corner_colour);
    if (!replaced) {
      // The whole capture is the CPU path's at the scale.
      present::Presenter on_cpu = present::new_presenter(s, false);
      present::DisplayOptions options;
      options.enhanced_textures = true;
      present::reconfigure(on_cpu, s, options, false);
      present::capture_frame(on_cpu, scene.bus(), 1, dispcapcnt);
      ASSERT_EQ(on_cpu.capture_cache.count(3), 1u);
      const std::vector<std::uint16_t>& want = on_cpu.capture_cache.at(3).pixels;
      const std::vector<std::uint32_t> words = capture();
      ASSERT_EQ(words.size(), want.size());
      std::uint64_t differing = 0;
      for (std::size_t i = 0; i < want.size(); ++i) differing += (words[i] & 0x7FFF) != (want[i] & 0x7FFF);
      EXPECT_EQ(differing, 0u);
    }
    // Enhancement off: the capture shows the plane's own tiles again (at scale 1 the native path then
    // repeats no capture).
    if (replaced) {
      present::reconfigure(p, s, {}, false);
      EXPECT_EQ(captured(100, 40), tile_colour);
    }
  }
}

TEST_F(EnhanceOnGpu, SlotCapacityOfTheDevice) {
  // lavapipe's limits take the large slots up to scale 4: a 512x512 plane fits.
  auto capacity = gpu->plane_slot_words(2);
  ASSERT_TRUE(capacity);
  EXPECT_TRUE(*capacity == 0x40000 || *capacity == 0x10000);
  scene.bgcnt(0, 1, static_cast<std::uint16_t>(0xC000 | 0x80 | (1 << 2) | (2 << 8)));
  present::Presenter p = present::new_presenter(2, false);
  present::DisplayOptions options;
  options.enhanced_textures = true;
  present::reconfigure(p, 2, options, false);
  ASSERT_TRUE(present::enable_gpu(p, true));
  present::render_frame(p, scene.bus());
  present::render_frame(p, scene.bus());
  ASSERT_TRUE(p.gpu);
  EXPECT_EQ(p.planes.uploaded[1].has_value(), *capacity == 0x40000);
  EXPECT_EQ(p.slot_widths[6], *capacity == 0x40000 ? 512u : 0u);
}

}  // namespace
