#include "flow_layout.h"

#include "code.h"

namespace rom {

namespace {

// The guest routines that pick a screen's overlay to load and to unload.
constexpr std::uint32_t kLoadOverlayRoutine = 0x0208A994;
constexpr std::uint32_t kUnloadOverlayRoutine = 0x0208ABD4;

// One element per decoded case: the first literal of a B case's target, none for any other case.
util::Result<std::vector<std::optional<std::uint32_t>>> overlay_table(const EngineImage& image,
                                                                       std::uint32_t routine) {
  auto table = code::find_jump_table(image, routine, kMaxScreenId + 1);
  if (!table) return util::fail(table.error());
  std::vector<std::optional<std::uint32_t>> ids;
  ids.reserve(table->size());
  for (const code::JumpEntry& entry : *table) {
    if (!entry.is_branch) {
      ids.emplace_back();
      continue;
    }
    auto literal = code::find_literal_load(image, entry.target);
    if (!literal) return util::fail(literal.error());
    ids.push_back(*literal);
  }
  return ids;
}

// Reads words in order into fields, stopping at the first failure.
class Reader {
 public:
  explicit Reader(const EngineImage& image) : image_(image) {}
  void word(std::uint32_t& field, std::uint32_t address) {
    if (failure_) return;
    auto w = find_static_word(image_, address);
    if (w)
      field = *w;
    else
      failure_ = w.error();
  }
  void table(std::vector<std::optional<std::uint32_t>>& field, std::uint32_t routine) {
    if (failure_) return;
    auto t = overlay_table(image_, routine);
    if (t)
      field = *std::move(t);
    else
      failure_ = t.error();
  }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  const EngineImage& image_;
  std::optional<std::string> failure_;
};

}  // namespace

util::Result<FlowLayout> read_flow_layout(const EngineImage& image) {
  FlowLayout l;
  Reader r(image);
  for (std::uint32_t i = 0; i < 13; ++i) r.word(l.top_words[i], 0x0204C078 + 4 * i);
  r.word(l.top_words[13], 0x0204B0B8);
  r.word(l.top_words[14], 0x0204B0BC);
  r.word(l.screen_record, 0x02089E00);
  r.table(l.load_overlays, kLoadOverlayRoutine);
  r.table(l.unload_overlays, kUnloadOverlayRoutine);
  r.word(l.screen_dispcnt_mask, 0x0208A1D4);
  r.word(l.screen_sub_window, 0x0208A1D0);
  r.word(l.screen_restable, 0x0208A1D8);
  r.word(l.screen_default_restable, 0x0208A1DC);
  r.word(l.scene_record, 0x0204AEF4);
  r.word(l.scene_compare_value, 0x0204AEF8);
  r.word(l.scene_overlay, 0x0204AF00);
  r.word(l.scene_state_out, 0x0204AF04);
  // The backdrop is a halfword, read as the whole word so that it too must lie wholly in the image.
  r.word(l.scene_backdrop, 0x0204AEFC);
  l.scene_backdrop &= 0xFFFF;
  r.word(l.saveselect_dispcnt_bits, 0x020755C4);
  r.word(l.saveselect_dispcnt_mask, 0x020755C8);
  r.word(l.saveselect_wait_state, 0x020755CC);
  r.word(l.saveselect_sub_dispcnt, 0x020755E0);
  r.word(l.saveselect_overlay_50, 0x02076670);
  r.word(l.saveselect_overlay_118, 0x02076674);
  r.word(l.saveselect_overlay_230, 0x02076664);
  r.word(l.saveselect_overlay_1cc, 0x02076C60);
  r.word(l.saveselect_overlay_1e0, 0x02076C64);
  r.word(l.saveselect_overlay_1b8, 0x02076C6C);
  r.word(l.saveselect_overlay_21c, 0x02076C54);
  r.word(l.saveselect_overlay_1cf, 0x02076C5C);
  r.word(l.saveselect_return_state, 0x020755DC);
  r.word(l.saveselect_palette, 0x02076C70);
  r.word(l.saveselect_message, 0x02076C74);
  r.word(l.loop_a_register, 0x0209F4FC);
  r.word(l.loop_b_register, 0x0209F648);
  if (r.failure()) return util::fail(*r.failure());
  return l;
}

}  // namespace rom
