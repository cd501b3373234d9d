// The game finds a character by the name its script gives the speaker. The translated scripts spell
// speakers by the names that key the translation's speaker map; the native maps such a name to the
// game's own entry for that character and hands the game's own name to the game's routine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ext/native.h"
#include "util.h"

namespace runtime {
struct Machine;
}

namespace natives {

// A candidate names a game entry by its exact bytes, or as "sha1:" and a prefix of the SHA-1 digest of
// those bytes in lowercase hexadecimal ("sha1:" alone matches every name).
bool name_matches(util::ByteView name, std::string_view candidate);

// One of the game's seven speaker entries: where its name lies and the character it stands for.
struct SpeakerEntry {
  std::uint32_t name = 0;
  std::int32_t id = 0;
  bool operator==(const SpeakerEntry&) const = default;
};

// For each candidate, in order, the first of the game's speaker entries whose name it matches.
std::vector<std::optional<SpeakerEntry>> find_speaker_entries(const runtime::Machine& machine,
                                                              std::span<const std::string> candidates);

std::uint32_t Char_LookupIdByName(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);

}  // namespace natives
