// The profile-text hooks of overlay 6.
#include "natives/game/overlay6_text.h"

#include <algorithm>

#include "core/ext/call.h"
#include "core/ext/lookup.h"
#include "core/machine.h"

namespace natives {

namespace {

using ext::NativeArg;
using runtime::Machine;

constexpr std::uint32_t kTextWidth = 0x02084768;  // (text) -> width in pixels
constexpr std::uint32_t kDrawText = 0x02084328;   // the game's general text routine, eight words
constexpr std::uint32_t kTextById = 0x0209EDE4;   // (b, c, d) -> address of the text
// The entry routine scans at most 256 bytes of its text. The by-id routine takes its scan length
// from argument 4.
constexpr std::uint64_t kEntryTextLimit = 256;
constexpr std::uint32_t kEntryAlignArgument = 6;  // non-zero: right-align the text
constexpr std::uint32_t kByIdLimitArgument = 4;

// Any byte below 0x80 counts. The NUL terminator also falls in that range, so holds_latin tests
// for it first.
bool latin(std::uint8_t byte) { return byte < 0x80; }

// Does the NUL-ended text at address hold a Latin letter within its first `limit` bytes?
bool holds_latin(const Machine& m, std::uint32_t address, std::uint64_t limit) {
  // Stops at the first NUL (false), the first byte below 0x80 (true), or the limit (false). For
  // example, 0x82 0xA0 'A' gives true at the third byte.
  for (std::uint64_t i = 0; i < limit; ++i) {
    const std::uint8_t byte = ram::read8(m.bus, static_cast<std::uint32_t>(address + i));
    if (byte == 0) return false;
    if (latin(byte)) return true;
  }
  return false;
}

}  // namespace

const OverlayHook* live_overlay_hook(const Machine& m, std::uint32_t address) {
  // The first table entry with this address is taken. An address not in the table, or one whose
  // overlay id is not in loaded_overlays, gives null.
  const auto hook = std::ranges::find(kOverlayHooks, address, &OverlayHook::address);
  if (hook == std::ranges::end(kOverlayHooks)) return nullptr;
  const bool loaded = std::ranges::any_of(m.loaded_overlays, [&](const auto& o) { return o.id == hook->overlay; });
  return loaded ? &*hook : nullptr;
}

std::uint32_t Ov06ProfileDlt_DrawProfileTextEntry(Machine& m, ext::Host& host, ext::NativeArgs args,
                                                  std::uint32_t count) {
  const std::uint32_t text = ext::arg(args, count, 1);
  // The game's own routine is called unhooked, so the call does not come back into this native.
  if (!m.widths || !holds_latin(m, text, kEntryTextLimit))
    return ext::call_guest_unhooked(m, host, kProfileTextEntry, args, count);
  const NativeArg text_arg[1] = {NativeArg::word(text)};
  const std::uint32_t width = ext::call(m, host, kTextWidth, text_arg, 1);
  std::uint32_t x = ext::arg(args, count, 3);
  // Right alignment against a point 12 pixels on. For example, x 100 and width 40 draw at 72.
  if (ext::arg(args, count, kEntryAlignArgument) != 0) x = x + 12 - width;  // guest arithmetic wraps
  // Arguments 0 and 2 pass through; the last four words are fixed.
  const NativeArg draw[8] = {NativeArg::word(ext::arg(args, count, 0)), NativeArg::word(text),
                             NativeArg::word(ext::arg(args, count, 2)), NativeArg::word(x),
                             NativeArg::word(0), NativeArg::word(0), NativeArg::word(2), NativeArg::word(32)};
  ext::call(m, host, kDrawText, draw, 8);
  m.charge_time(40);
  return 0;
}

std::uint32_t Ov06ProfileDlt_DrawProfileTextById(Machine& m, ext::Host& host, ext::NativeArgs args,
                                                 std::uint32_t count) {
  // Read as signed, so a limit of 0 or one with the top bit set (such as 0xFFFFFFFF, −1) goes
  // straight to the game's routine.
  const auto limit = static_cast<std::int32_t>(ext::arg(args, count, kByIdLimitArgument));
  if (m.widths && limit > 0) {
    // The three selector arguments are cut to 16, 8 and 16 bits before the lookup.
    const NativeArg which[3] = {NativeArg::word(ext::arg(args, count, 1) & 0xFFFF),
                                NativeArg::word(ext::arg(args, count, 2) & 0xFF),
                                NativeArg::word(ext::arg(args, count, 3) & 0xFFFF)};
    const std::uint32_t text = ext::call(m, host, kTextById, which, 3);
    if (holds_latin(m, text, static_cast<std::uint64_t>(limit))) {
      // A text holding a Latin letter is not drawn at all; only time is charged.
      m.charge_time(30);
      return 0;
    }
  }
  return ext::call_guest_unhooked(m, host, kProfileTextById, args, count);
}

}  // namespace natives

// The call entry asks this before its native lookup (declared with the lookup).
ext::NativeHandler ext::live_overlay_native(const runtime::Machine& m, std::uint32_t address) {
  const natives::OverlayHook* hook = natives::live_overlay_hook(m, address);
  // A null handler tells the call entry that no overlay hook answers for the address.
  return hook ? hook->native : nullptr;
}
