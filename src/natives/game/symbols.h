// The program's names for routines of the game's code, by guest address: the DS system library's own
// names for its routines, descriptive names in the same style for the game's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace natives {

struct GuestSymbol {
  std::uint32_t address = 0;
  std::string_view name;
};

// None for an address the table does not name. Bisection over a constant table; allocates nothing.
std::optional<std::string_view> guest_symbol_name(std::uint32_t address);

// The table, ascending by address.
std::span<const GuestSymbol> guest_symbols();

}  // namespace natives
