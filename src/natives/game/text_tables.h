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

namespace natives {

// Speaker name as the translated script spells it -> candidates for the game's own name, in the
// order text.json lists them: exact names, or "sha1:" and a prefix of the name's SHA-1 digest.
using SpeakerMap = std::unordered_map<std::string, std::vector<std::string>>;

// For each of the two fonts, a (start column, end column) pair for each code 32 to 126.
inline constexpr std::uint32_t kFirstWidthCode = 32;
inline constexpr std::uint32_t kLastWidthCode = 126;
inline constexpr std::size_t kFontWidthBytes = 2 * (kLastWidthCode - kFirstWidthCode + 1);  // 190
using ProportionalWidths = std::array<std::uint8_t, 2 * kFontWidthBytes>;

struct WidthFont {
  std::string_view file;  // in the content folder's assets/test_font
  std::uint8_t space;     // the space is (0, space - 2)
};
inline constexpr std::array<WidthFont, 2> kWidthFonts{{{"LC12_UTF8_R90.NFTR", 4}, {"LC10_UTF8_R90.NFTR", 3}}};

// Where the pair of a code lies in the table.
constexpr std::size_t width_pair_at(std::size_t font, std::uint32_t code) {
  return font * kFontWidthBytes + (code - kFirstWidthCode) * 2;
}

// An empty map when there is no speaker table.
SpeakerMap load_speakers(const std::filesystem::path& content);
// None unless text.json asks for proportional text and both fonts read.
std::optional<ProportionalWidths> load_proportional_widths(const std::filesystem::path& content);

// The string elements of an array, in order; anything else (or no array) gives none.
std::vector<std::string> collect_strings(const nlohmann::json* array);

// The ascending x in [0, width) at which some row holds a non-zero pixel.
std::vector<std::uint32_t> ink_columns(const std::vector<std::vector<std::uint8_t>>& rows, std::uint32_t width);

}  // namespace natives
