/*
 * Reads the patch folder's text.json and builds two optional tables from it: a speaker map from
 * names to candidate strings, and a pair of ink columns for each code of each listed font. Each
 * loader reads and parses the file anew. A missing file, bad JSON or a member of the wrong type
 * gives an empty map or no table. The widths come from the glyph pictures of the font files, with
 * each glyph's columns shifted by its left offset.
 */
#include "natives/game/text_tables.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "extract/content.h"
#include "font.h"
#include "util.h"

namespace natives {
namespace {

namespace fs = std::filesystem;

// The patch folder's text.json, beside the content folder (its parent's patch folder). Nothing is
// read while the player has switched the translation off, or when the content folder is the root
// or an empty path and so has no parent.
std::optional<nlohmann::json> read_text_json(const fs::path& content) {
  // Any value of the variable, even an empty one, turns reading off, since getenv only reports
  // whether it is set.
  if (std::getenv("TD_NO_PATCH")) return std::nullopt;
  auto patch = extract::sibling_folder(content, "patch");
  if (!patch) return std::nullopt;
  auto bytes = util::read_file(*patch / "text.json");
  if (!bytes) return std::nullopt;
  auto json = util::parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!json || !json->is_object()) return std::nullopt;
  return std::move(*json);
}

// For font `index`, each code gets a pair (first inked column, last inked column). The first code,
// and any code whose glyph has no ink, gets the space pair (0, space - 2), for example (0, 2) when
// space is 4.
void fill_font_widths(const font::NftrFont& f, std::size_t index, std::uint8_t space, ProportionalWidths& table) {
  for (std::uint32_t code = kFirstWidthCode; code <= kLastWidthCode; ++code) {
    std::uint32_t glyph = f.glyph_of(code);
    auto picture = font::glyph_rows(f, glyph);
    auto ink = ink_columns(picture.rows, picture.width);
    std::size_t at = width_pair_at(index, code);
    if (code == kFirstWidthCode || ink.empty()) {
      table[at] = 0;
      table[at + 1] = static_cast<std::uint8_t>(space - 2);
      continue;
    }
    // Columns are 8-bit: a glyph that starts left of the pen (left offset -1, ink at 0) stores 255.
    auto left = static_cast<std::uint8_t>(f.width_of(glyph).left);
    table[at] = static_cast<std::uint8_t>(left + ink.front());
    table[at + 1] = static_cast<std::uint8_t>(left + ink.back());
  }
}

}  // namespace

std::vector<std::string> collect_strings(const nlohmann::json* array) {
  std::vector<std::string> out;
  if (!array || !array->is_array()) return out;
  for (const auto& e : *array)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Each column is scanned down the rows and stops at the first inked one, so every x appears once
// and in ascending order. Rows shorter than the width count as blank past their end. For example,
// rows {0,1,0} and {0,0,1} with width 3 give {1, 2}.
std::vector<std::uint32_t> ink_columns(const std::vector<std::vector<std::uint8_t>>& rows, std::uint32_t width) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t x = 0; x < width; ++x)
    for (const auto& row : rows)
      if (x < row.size() && row[x] != 0) {
        out.push_back(x);
        break;
      }
  return out;
}

SpeakerMap load_speakers(const fs::path& content) {
  SpeakerMap map;
  auto json = read_text_json(content);
  if (!json) return map;
  auto speakers = json->find("speakers");
  if (speakers == json->end() || !speakers->is_object()) return map;
  // Speakers whose value holds no string elements are left out, so every entry in the map has at
  // least one candidate.
  for (const auto& [name, value] : speakers->items()) {
    auto candidates = collect_strings(&value);
    if (!candidates.empty()) map.emplace(name, std::move(candidates));
  }
  return map;
}

std::optional<ProportionalWidths> load_proportional_widths(const fs::path& content) {
  auto json = read_text_json(content);
  if (!json) return std::nullopt;
  auto proportional = json->find("proportional");
  // Only a JSON boolean true turns widths on; a missing member, false, or the string "true" leaves
  // them off.
  if (proportional == json->end() || !proportional->is_boolean() || !proportional->get<bool>()) return std::nullopt;
  ProportionalWidths table{};
  for (std::size_t i = 0; i < kWidthFonts.size(); ++i) {
    auto bytes = util::read_file(content / "assets" / "test_font" / kWidthFonts[i].file);
    // One missing or unparsable font file discards the whole table, not just that font's pairs.
    if (!bytes) return std::nullopt;
    auto f = font::parse_nftr(*bytes);
    if (!f) return std::nullopt;
    fill_font_widths(*f, i, kWidthFonts[i].space, table);
  }
  return table;
}

}  // namespace natives
