// Two shapes the game's small routines share: a global record reached through a literal-pool word
// whose word at +4 points at the object, and getters that fill a caller's destination (a plain word
// names guest memory, a buffer of a caller on the native side takes the values directly).
#pragma once

#include <cstdint>
#include <span>

#include "core/ext/native.h"
#include "core/machine.h"
#include "core/ram.h"

namespace natives {

// A guest word, read and written through the memory bus.
inline std::uint32_t word_at(runtime::Machine& machine, std::uint32_t address) {
  return ram::read32(machine.bus, address);
}
inline void put(runtime::Machine& machine, std::uint32_t address, std::uint32_t value) {
  ram::write32(machine.bus, address, value);
}

// The object of the global record at the static word `literal`: the word at (that static word) + 4.
// It may be 0 while the game has none.
inline std::uint32_t global_object(runtime::Machine& machine, std::uint32_t literal) {
  return ram::read32(machine.bus, rom::read_static_word(machine, literal) + 4);
}

// Stores `values` through argument `index`: a Word D other than 0 gets them as consecutive words at D,
// D + 4, ...; a Buffer gets its first elements (as many as it has) set present; a missing argument, a
// Word 0 or a Zero gets nothing.
inline void store_out_words(runtime::Machine& machine, ext::NativeArgs args, std::uint32_t count,
                            std::uint32_t index, std::span<const std::uint32_t> values) {
  if (index >= count || index >= args.size()) return;
  const ext::NativeArg& out = args[index];
  if (out.kind == ext::ArgKind::Word && out.value != 0) {
    for (std::size_t i = 0; i < values.size(); ++i)
      ram::write32(machine.bus, out.value + static_cast<std::uint32_t>(4 * i), values[i]);
  } else if (out.kind == ext::ArgKind::Buffer) {
    for (std::size_t i = 0; i < values.size() && i < out.buffer.size(); ++i) out.buffer[i] = values[i];
  }
}

}  // namespace natives
