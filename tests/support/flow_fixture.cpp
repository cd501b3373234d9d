#include "support/flow_fixture.h"

namespace support {

rom::FlowLayout test_flow_layout() {
  rom::FlowLayout l;
  // S0 = 0x10E (and 0x10F, 0x119, 0x123), S3 = 0x130, S6 = 0x150 (and 0x151, 0x152): none of them a
  // state the top machine lists itself.
  l.top_words = {0x10E, 11, 12, 0x130, 14, 15, 0x150, 17, 0x300, 19, 20, 0x400, 22, 0x023A0000, 24};
  l.screen_record = 0x02360000;
  l.load_overlays.emplace_back();
  l.unload_overlays.emplace_back();
  for (std::uint32_t id = 1; id <= rom::kMaxScreenId; ++id) {
    l.load_overlays.push_back(100 + id);
    l.unload_overlays.push_back(200 + id);
  }
  l.screen_dispcnt_mask = 0xFFFF00EF;
  l.screen_sub_window = 0x0400104A;
  l.screen_restable = 31;
  l.screen_default_restable = 32;
  l.scene_record = 0x02370000;
  l.scene_compare_value = 0x33;
  l.scene_overlay = 2;
  l.scene_state_out = 0x02370100;
  l.scene_backdrop = 0x7FFF;
  l.saveselect_dispcnt_bits = 0x10;
  l.saveselect_dispcnt_mask = 0xFFFFE0FF;
  l.saveselect_wait_state = 0x244;
  l.saveselect_sub_dispcnt = 0x04001000;
  l.saveselect_overlay_50 = 50;
  l.saveselect_overlay_118 = 51;
  l.saveselect_overlay_230 = 52;
  l.saveselect_overlay_1cc = 53;
  l.saveselect_overlay_1e0 = 54;
  l.saveselect_overlay_1b8 = 55;
  l.saveselect_overlay_21c = 56;
  l.saveselect_overlay_1cf = 57;
  l.saveselect_return_state = 0x26C;
  l.saveselect_palette = 0x02380000;
  l.saveselect_message = 0x02380100;
  l.loop_a_register = 0x02390000;
  l.loop_b_register = 0x02390100;
  return l;
}

std::vector<std::uint32_t> overlay_routine_without_overlays() {
  std::vector<std::uint32_t> words{0xE3500014,   // cmp r0, #20
                                   0x908FF100,   // addls pc, pc, r0, lsl #2
                                   0xEAFFFFFC};  // b (the routine)
  words.insert(words.end(), 21, 0xE1A00000);     // mov r0, r0
  return words;
}

}  // namespace support
