/*
 * Checks rom::read_flow_layout against the "flow_layout" guest image that GUEST_IMAGE_REQUIRE
 * provides. The first case compares each listed layout field with the word expected at its
 * address, including both overlay tables, where the load table may leave cases empty. The second
 * damages copies of the image and expects the reader to fail with a message naming either the
 * first address, in reading order, that lies outside the static image, or the routine whose jump
 * table it cannot use.
 */
#include "flow_layout.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/cartridge.h"
#include "support/guest_image.h"

namespace {

// The value expected in the word at an address is the top byte 0xA5 over the address's low 24
// bits, so planted(0x0204C078) is 0xA504C078 and a field read from the wrong word shows which
// address it came from.
constexpr std::uint32_t planted(std::uint32_t address) { return 0xA5000000 | (address & 0xFFFFFF); }

TEST(FlowLayout, ReadsEveryWordFromItsAddress) {
  GUEST_IMAGE_REQUIRE(image, "flow_layout");
  auto layout = rom::read_flow_layout(image);
  ASSERT_TRUE(layout) << layout.error();
  const rom::FlowLayout& l = *layout;
  // Top words 0 to 12 come from 13 consecutive words, 0x0204C078 up to 0x0204C0A8; words 13 and 14
  // come from a separate pair.
  for (std::uint32_t i = 0; i < 13; ++i) EXPECT_EQ(l.top_words[i], planted(0x0204C078 + 4 * i)) << i;
  EXPECT_EQ(l.top_words[13], planted(0x0204B0B8));
  EXPECT_EQ(l.top_words[14], planted(0x0204B0BC));
  const std::pair<std::uint32_t, std::uint32_t> fields[] = {
      {l.screen_record, 0x02089E00},          {l.screen_dispcnt_mask, 0x0208A1D4},
      {l.screen_sub_window, 0x0208A1D0},      {l.screen_restable, 0x0208A1D8},
      {l.screen_default_restable, 0x0208A1DC}, {l.scene_record, 0x0204AEF4},
      {l.scene_compare_value, 0x0204AEF8},    {l.scene_overlay, 0x0204AF00},
      {l.scene_state_out, 0x0204AF04},        {l.saveselect_dispcnt_bits, 0x020755C4},
      {l.saveselect_dispcnt_mask, 0x020755C8}, {l.saveselect_wait_state, 0x020755CC},
      {l.saveselect_sub_dispcnt, 0x020755E0}, {l.saveselect_overlay_50, 0x02076670},
      {l.saveselect_overlay_118, 0x02076674}, {l.saveselect_overlay_230, 0x02076664},
      {l.saveselect_overlay_1cc, 0x02076C60}, {l.saveselect_overlay_1e0, 0x02076C64},
      {l.saveselect_overlay_1b8, 0x02076C6C}, {l.saveselect_overlay_21c, 0x02076C54},
      {l.saveselect_overlay_1cf, 0x02076C5C}, {l.saveselect_return_state, 0x020755DC},
      {l.saveselect_palette, 0x02076C70},     {l.saveselect_message, 0x02076C74},
      {l.loop_a_register, 0x0209F4FC},        {l.loop_b_register, 0x0209F648},
  };
  for (const auto& [value, address] : fields) EXPECT_EQ(value, planted(address)) << std::hex << address;
  // planted(0x0204AEFC) is 0xA504AEFC, whose low 16 bits are 0xAEFC.
  EXPECT_EQ(l.scene_backdrop, 0xAEFCu);  // the low half of the word at 0x0204AEFC

  // Load table: case 0 is no branch, 7 conditional, 12 without a literal.
  ASSERT_EQ(l.load_overlays.size(), 21u);
  for (std::uint32_t id = 0; id <= 20; ++id) {
    const bool absent = id == 0 || id == 7 || id == 12;
    // Present cases hold 100 plus their index, so case 5 gives 105.
    EXPECT_EQ(l.load_overlays[id], absent ? std::nullopt : std::optional<std::uint32_t>(100 + id)) << id;
  }
  // Unload table: a bound of 25, but only the 21 looked-up cases are read (the later ones lead outside).
  ASSERT_EQ(l.unload_overlays.size(), 21u);
  for (std::uint32_t id = 0; id <= 20; ++id) EXPECT_EQ(l.unload_overlays[id], 100 + id) << id;
}

TEST(FlowLayout, FailuresNameTheFirstBadAddressInReadingOrder) {
  GUEST_IMAGE_REQUIRE(image, "flow_layout");
  struct Case {
    const char* what;
    std::function<void(rom::EngineImage&)> damage;
    const char* text;
  } cases[] = {
      {"image ends before the last word", [](rom::EngineImage& i) { i.static_image.resize(0x9F648); },
       "address 0x209f648 outside the static image"},
      {"image ends inside the overlay cases", [](rom::EngineImage& i) { i.static_image.resize(0x90010); },
       "address 0x2090014 outside the static image"},
      {"image ends before the top words", [](rom::EngineImage& i) { i.static_image.resize(0x4C07A); },
       "address 0x204c078 outside the static image"},
      {"load routine without its compare",
       [](rom::EngineImage& i) { support::put_u32(i.static_image, 0x8A994, 0xE1A00000); },
       "jump table at 0x208a998 without a bound"},
      {"unload routine without its dispatch",
       [](rom::EngineImage& i) { support::put_u32(i.static_image, 0x8ABD8, 0xE1A00000); },
       "no jump table in 0x208abd4"},
      {"image based elsewhere", [](rom::EngineImage& i) { i.static_base = 0x02100000; },
       "address 0x204c078 outside the static image"},
  };
  // The offsets show the image is based at 0x02000000: cutting it to 0x9F648 bytes leaves the last
  // word, at 0x0209F648, outside, and a 0x4C07A-byte image holds only two bytes of the word at
  // 0x0204C078, which is reported ahead of every higher address.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy, so no damage carries over to the next case.
    rom::EngineImage damaged = image;
    c.damage(damaged);
    auto layout = rom::read_flow_layout(damaged);
    ASSERT_FALSE(layout);
    EXPECT_EQ(layout.error(), c.text);
  }
}

}  // namespace
