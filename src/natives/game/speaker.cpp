// The speaker lookup: translated speaker names to the game's own character entries.
#include "natives/game/speaker.h"

#include <algorithm>
#include <array>

#include "core/ext/call.h"
#include "core/machine.h"
#include "extract/rom.h"

namespace natives {

namespace {

using runtime::Machine;

// The game's own lookup, called unhooked whenever no translated match settles the name.
constexpr std::uint32_t kLookupByName = 0x020507FC;
constexpr std::uint32_t kEntryNames = 0x02050860;  // literal: the table of (name pointer, …) entries
constexpr std::uint32_t kEntryIds = 0x02050864;    // literal: the table the ids are read from
// Seven entries of 8 bytes each. Names are read up to 64 bytes.
constexpr std::uint32_t kEntries = 7;
constexpr std::uint32_t kEntrySize = 8;
constexpr std::uint32_t kNameLimit = 64;
// A candidate that begins with this prefix matches when the rest is a prefix of the hex digest of
// the entry's name. A rest longer than 40 digits never matches.
constexpr std::string_view kDigestPrefix = "sha1:";
constexpr std::size_t kDigestDigits = 40;

// Entries 3 and 6 stand for no character of their own; the game gives them id -2 without reading one.
constexpr bool fixed_id(std::uint32_t k) { return k == 3 || k == 6; }
constexpr std::int32_t kFixedId = -2;

}  // namespace

bool name_matches(util::ByteView name, std::string_view candidate) {
  if (!candidate.starts_with(kDigestPrefix))
    return std::ranges::equal(name, candidate, {}, {}, [](char c) { return static_cast<std::uint8_t>(c); });
  const std::string_view prefix = candidate.substr(kDigestPrefix.size());
  return prefix.size() <= kDigestDigits && extract::hex_digest(util::sha1(name)).starts_with(prefix);
}

std::vector<std::optional<SpeakerEntry>> find_speaker_entries(const Machine& m,
                                                              std::span<const std::string> candidates) {
  // Entry k's name pointer is read at names + 8k and its id byte at ids + 8k, sign-extended, so
  // 0xFF becomes −1.
  const std::uint32_t names = rom::read_static_word(m, kEntryNames);
  const std::uint32_t ids = rom::read_static_word(m, kEntryIds);
  std::array<SpeakerEntry, kEntries> entries;
  std::array<util::Bytes, kEntries> entry_names;
  for (std::uint32_t k = 0; k < kEntries; ++k) {
    entries[k].name = ram::read32(m.bus, names + kEntrySize * k);
    entries[k].id = fixed_id(k) ? kFixedId : static_cast<std::int8_t>(ram::read8(m.bus, ids + kEntrySize * k));
    entry_names[k] = ram::read_cstring_at(m.bus, entries[k].name, kNameLimit);
  }
  std::vector<std::optional<SpeakerEntry>> found;
  found.reserve(candidates.size());
  for (const std::string& candidate : candidates) {
    // Entries are tried from 0 to 6, and the first whose name matches is taken.
    const auto k = std::ranges::find_if(entry_names, [&](const util::Bytes& n) { return name_matches(n, candidate); });
    found.push_back(k == entry_names.end() ? std::nullopt
                                           : std::optional(entries[static_cast<std::size_t>(k - entry_names.begin())]));
  }
  return found;
}

std::uint32_t Char_LookupIdByName(Machine& m, ext::Host& host, ext::NativeArgs args, std::uint32_t count) {
  // The game's routine is used unchanged when there is no speaker map, when the name is not in it,
  // or when the candidates do not settle on one id.
  if (m.speakers.empty()) return ext::call_guest_unhooked(m, host, kLookupByName, args, count);
  const util::Bytes name = ram::read_cstring_at(m.bus, ext::arg(args, count, 0), kNameLimit);
  const auto speaker = m.speakers.find(std::string(name.begin(), name.end()));
  if (speaker == m.speakers.end()) return ext::call_guest_unhooked(m, host, kLookupByName, args, count);
  const auto found = find_speaker_entries(m, speaker->second);
  // Every candidate must be found and all must share the front one's id. Two distinct entries with
  // equal ids count as agreeing, and the front entry's name is then used.
  const bool agreed = !found.empty() && std::ranges::all_of(found, [&](const auto& e) {
    return e && e->id == found.front()->id;
  });
  if (!agreed) return ext::call_guest_unhooked(m, host, kLookupByName, args, count);
  // The game's routine gets the game's own spelling of the name in place of the translated one.
  const std::size_t passed = std::min<std::size_t>(count, args.size());
  // Only the arguments actually passed are copied. With none passed, one argument is made so that
  // argument 0 can be replaced.
  std::vector<ext::NativeArg> replaced(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(passed));
  if (replaced.empty()) replaced.resize(1);
  replaced[0] = ext::NativeArg::word(found.front()->name);
  const auto n = static_cast<std::uint32_t>(replaced.size());
  return ext::call_guest_unhooked(m, host, kLookupByName, replaced, n);
}

}  // namespace natives
