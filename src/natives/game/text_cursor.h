// The game's text cursor cuts a text into lines that fit a width and copies the part that fits into a
// line buffer. The natives measure characters as the game does, and Latin letters proportionally
// when the translation's width table is present, so that a translated line holds as many letters as
// fit. The character lengths, the line-end rule and the copy stay the game's own routines, called
// through the call entry.
#pragma once

#include <cstdint>

#include "core/ext/native.h"

namespace runtime {
struct Machine;
}

namespace natives {

// (source text, destination buffer, width in 12-pixel cells) -> source bytes consumed.
std::uint32_t TextCursor_Initialize(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
// (source text, cursor record, line index, width in 12-pixel cells) -> source bytes consumed.
std::uint32_t TextCursor_Update(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);

}  // namespace natives
