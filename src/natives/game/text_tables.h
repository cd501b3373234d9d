// The translated text's own tables, loaded once when the machine is built: the speaker map that
// matches the script's speaker names to the game's character table, and the proportional widths of
// the Latin letters in the game's two text fonts. Both come from the patch folder's text.json and
// are optional: whatever goes wrong, the feature is simply off and nothing is reported.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/native_state.h"

namespace natives {

// SpeakerMap, ProportionalWidths and the two loaders, load_speakers and load_proportional_widths, are
// declared with the machine's state for the natives (core/native_state.h).

struct WidthFont {
  std::string_view file;  // in the content folder's assets/test_font
  std::uint8_t space;     // the space is (0, space - 2)
};
inline constexpr std::array<WidthFont, 2> kWidthFonts{{{"LC12_UTF8_R90.NFTR", 4}, {"LC10_UTF8_R90.NFTR", 3}}};

// Where the pair of a code lies in the table.
constexpr std::size_t width_pair_at(std::size_t font, std::uint32_t code) {
  return font * kFontWidthBytes + (code - kFirstWidthCode) * 2;
}

// The string elements of an array, in order; anything else (or no array) gives none.
std::vector<std::string> collect_strings(const nlohmann::json* array);

// The ascending x in [0, width) at which some row holds a non-zero pixel.
std::vector<std::uint32_t> ink_columns(const std::vector<std::vector<std::uint8_t>>& rows, std::uint32_t width);

}  // namespace natives
