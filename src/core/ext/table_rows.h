// Building blocks of the constant native tables: row makers, the order check the tables assert at
// compile time, and the bisection every lookup uses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <string_view>

#include "core/ext/lookup.h"

namespace ext {

inline constexpr bool kNoShadow = true;  // never compared against the game's routine
inline constexpr bool kCompare = false;

constexpr NativeRow handler(std::uint32_t address, std::string_view name, bool no_shadow, NativeHandler native) {
  return {address, {NativeKind::Handler, native, {}, name, no_shadow}};
}
// Every Handler row names its native: a row without one does not compile. (Comparing a function's
// address with null is no constant expression under the sanitizers, so this is not a static_assert.)
NativeRow handler(std::uint32_t address, std::string_view name, bool no_shadow, std::nullptr_t) = delete;
constexpr NativeRow labelled(std::uint32_t address, std::string_view name, std::string_view label) {
  return {address, {NativeKind::Labelled, nullptr, label, name, false}};
}
constexpr NativeRow named(std::uint32_t address, std::string_view name) {
  return {address, {NativeKind::Named, nullptr, {}, name, false}};
}
constexpr NativeRow none(std::uint32_t address) { return {address, {}}; }

// Ascending with no address twice, so that bisection finds the one row of an address.
template <std::ranges::forward_range Rows>
constexpr bool strictly_ascending(const Rows& rows) {
  return std::ranges::adjacent_find(rows, [](const auto& a, const auto& b) { return a.address >= b.address; }) ==
         std::ranges::end(rows);
}

template <class Row>
constexpr const Row* find_row(std::span<const Row> rows, std::uint32_t address) {
  const auto it = std::ranges::lower_bound(rows, address, {}, &Row::address);
  return it != rows.end() && it->address == address ? &*it : nullptr;
}

template <class Row, std::size_t N>
constexpr const Row* find_row(const std::array<Row, N>& rows, std::uint32_t address) {
  return find_row(std::span<const Row>(rows), address);
}

}  // namespace ext
