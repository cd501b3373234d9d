// The game's text engine measures and draws Japanese text in two fixed-pitch fonts; the translation
// writes Latin letters in UTF-8 into the same scripts. These natives read a text the way the game
// does, but give Latin letters the proportional widths of the translation's width table when the
// machine holds one, and the game's own fixed widths when it does not.
#pragma once

#include <cstdint>

#include "core/ext/native.h"
#include "natives/game/text_tables.h"

namespace runtime {
struct Machine;
}

namespace natives {

// The game's font selection word: 1 selects the 12-pixel font (font 0 of the width table), anything
// else the 10-pixel one (font 1). Read anew on every use, since the game switches fonts at will.
std::uint32_t font_select_word(const runtime::Machine& machine);

// The fixed widths of the selected font: a wide (Japanese) character and a narrow one.
constexpr std::uint32_t wide_width(std::uint32_t font_word) { return font_word == 1 ? 12 : 10; }
constexpr std::uint32_t narrow_width(std::uint32_t font_word) { return font_word == 1 ? 6 : 5; }

// The proportional width of a one-byte character in the selected font: the backslash (the script's
// escape) takes no room, printable letters are as wide as their ink plus a column on each side (at
// least 1), DEL is a thin space, and every other byte the font's narrow width.
std::uint32_t proportional_width(const ProportionalWidths& widths, std::uint32_t font_word, std::uint8_t c);

std::uint32_t Text_GetGlyphWidth(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Text_ReadCharSJIS(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Text_InvokeCallback(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t LetterChar(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);

}  // namespace natives
