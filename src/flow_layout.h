// The scene flow's table of the game's addresses, overlay ids and state numbers, taken once at start-up
// from the game's own code in the static image (literal words and two jump tables), so that the flow
// hard-codes none of them. It reads only the engine image, so it sits with the other file formats.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "rom.h"
#include "util.h"

namespace rom {

struct FlowLayout {
  // The top-level state machine's numbers and overlay ids; see the flow's top-level run for roles.
  std::array<std::uint32_t, 15> top_words{};
  std::uint32_t screen_record = 0;
  // Overlay to load (unload) per screen id, at most the 21 ids the flow looks up; none = nothing.
  std::vector<std::optional<std::uint32_t>> load_overlays;
  std::vector<std::optional<std::uint32_t>> unload_overlays;
  std::uint32_t screen_dispcnt_mask = 0;
  std::uint32_t screen_sub_window = 0;
  std::uint32_t screen_restable = 0;
  std::uint32_t screen_default_restable = 0;
  std::uint32_t scene_record = 0;
  std::uint32_t scene_compare_value = 0;
  std::uint32_t scene_overlay = 0;
  std::uint32_t scene_state_out = 0;
  std::uint32_t scene_backdrop = 0;  // RGB555, from a halfword
  std::uint32_t saveselect_dispcnt_bits = 0;
  std::uint32_t saveselect_dispcnt_mask = 0;
  std::uint32_t saveselect_wait_state = 0;
  std::uint32_t saveselect_sub_dispcnt = 0;
  std::uint32_t saveselect_overlay_50 = 0;
  std::uint32_t saveselect_overlay_118 = 0;
  std::uint32_t saveselect_overlay_230 = 0;
  std::uint32_t saveselect_overlay_1cc = 0;
  std::uint32_t saveselect_overlay_1e0 = 0;
  std::uint32_t saveselect_overlay_1b8 = 0;
  std::uint32_t saveselect_overlay_21c = 0;
  std::uint32_t saveselect_overlay_1cf = 0;
  std::uint32_t saveselect_return_state = 0;
  std::uint32_t saveselect_palette = 0;
  std::uint32_t saveselect_message = 0;
  std::uint32_t loop_a_register = 0;
  std::uint32_t loop_b_register = 0;
};

// The highest screen id the flow looks up in the overlay tables.
inline constexpr std::uint32_t kMaxScreenId = 20;

// Reads the whole layout, or the first failure in reading order: "address {:#x} outside the static
// image", "no jump table in {:#x}" or "jump table at {:#x} without a bound". A foreign or damaged
// static image fails here, at start-up, rather than later inside the game.
util::Result<FlowLayout> read_flow_layout(const EngineImage& image);

}  // namespace rom
