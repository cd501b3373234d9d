// What the machine keeps for the game's natives, beside its own state: the translated text's tables,
// loaded once when the machine is built and read by the text natives, and the voice decoders. Only the
// types and the two loaders are here, so that the machine core needs none of the natives' headers; the
// loaders are defined with the text natives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sound/siren.h"

namespace natives {

// Speaker name as the translated script spells it -> candidates for the game's own name, in the
// order text.json lists them: exact names, or "sha1:" and a prefix of the name's SHA-1 digest.
using SpeakerMap = std::unordered_map<std::string, std::vector<std::string>>;

// For each of the two fonts, a (start column, end column) pair for each code 32 to 126.
inline constexpr std::uint32_t kFirstWidthCode = 32;
inline constexpr std::uint32_t kLastWidthCode = 126;
inline constexpr std::size_t kFontWidthBytes = 2 * (kLastWidthCode - kFirstWidthCode + 1);  // 190
using ProportionalWidths = std::array<std::uint8_t, 2 * kFontWidthBytes>;

// An empty map when there is no speaker table.
SpeakerMap load_speakers(const std::filesystem::path& content);
// None unless text.json asks for proportional text and both fonts read.
std::optional<ProportionalWidths> load_proportional_widths(const std::filesystem::path& content);

// What the machine keeps for the voice natives.
struct VoiceState {
  std::shared_ptr<const siren::TablePack> tables;  // loaded on first need, then kept
  std::map<std::pair<std::uint32_t, std::uint32_t>, siren::SirenDecoder> decoders;  // by (context, index)
  std::uint64_t decoded_frames = 0;
  bool told_silent = false;  // the line about missing voice tables has been given
};

}  // namespace natives
