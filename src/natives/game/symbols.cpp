/*
 * Answers name lookups by guest address from the constant symbol table and also hands out that
 * table whole.
 */
#include "natives/game/symbols.h"

#include "natives/game/symbol_rows.h"

namespace natives {

using detail::kSymbols;

std::optional<std::string_view> guest_symbol_name(std::uint32_t address) {
  if (const GuestSymbol* found = ext::find_row(kSymbols, address)) return found->name;
  return std::nullopt;
}

std::span<const GuestSymbol> guest_symbols() { return kSymbols; }

}  // namespace natives
