#include "code.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

namespace code {

namespace {

constexpr int kTableSearchWords = 64;
constexpr int kLiteralSearchWords = 8;

// CMP Rn, #imm with condition "always"; the bound is its rotated immediate.
bool is_cmp_immediate(std::uint32_t w) { return (w >> 28) == 0xE && ((w >> 20) & 0xFF) == 0x35; }
std::uint32_t rotated_immediate(std::uint32_t w) {
  return std::rotr(w & 0xFF, static_cast<int>(2 * ((w >> 8) & 0xF)));
}
// ADDLS PC, PC, Rm, LSL #2.
bool is_addls_dispatch(std::uint32_t w) { return (w >> 28) == 0x9 && ((w >> 4) & 0xFFFFFF) == 0x08FF10; }
// LDR Rd, [PC, #±imm12], condition "always", word-sized, no write-back.
bool is_pc_literal_load(std::uint32_t w) { return (w & 0xFF7F0000) == 0xE51F0000; }

JumpEntry decode_case(std::uint32_t address, std::uint32_t w) {
  if ((w >> 24) != 0xEA) return {};
  // The 24-bit word offset, sign-extended; the target wraps in 32 bits as the processor's does.
  auto offset = static_cast<std::uint32_t>(static_cast<std::int32_t>(w << 8) >> 6);
  return {true, address + 8 + offset};
}

}  // namespace

util::Result<std::vector<JumpEntry>> find_jump_table(const rom::EngineImage& image, std::uint32_t routine,
                                                     std::size_t max_entries) {
  std::optional<std::uint32_t> bound;
  for (int i = 0; i < kTableSearchWords; ++i) {
    std::uint32_t at = routine + 4 * static_cast<std::uint32_t>(i);
    auto w = rom::find_static_word(image, at);
    if (!w) return util::fail(w.error());
    if (is_cmp_immediate(*w)) bound = rotated_immediate(*w);  // a later compare replaces an earlier one
    if (!is_addls_dispatch(*w)) continue;
    if (!bound) return util::fail(fmt::format("jump table at {:#x} without a bound", at));
    std::uint32_t table = at + 8;
    auto count = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{*bound} + 1, max_entries));
    std::vector<JumpEntry> entries;
    entries.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      std::uint32_t entry_at = table + 4 * static_cast<std::uint32_t>(k);
      auto entry = rom::find_static_word(image, entry_at);
      if (!entry) return util::fail(entry.error());
      entries.push_back(decode_case(entry_at, *entry));
    }
    return entries;
  }
  return util::fail(fmt::format("no jump table in {:#x}", routine));
}

util::Result<std::optional<std::uint32_t>> find_literal_load(const rom::EngineImage& image,
                                                             std::uint32_t routine) {
  for (int i = 0; i < kLiteralSearchWords; ++i) {
    std::uint32_t at = routine + 4 * static_cast<std::uint32_t>(i);
    auto w = rom::find_static_word(image, at);
    if (!w) return util::fail(w.error());
    if (!is_pc_literal_load(*w)) continue;
    std::uint32_t imm = *w & 0xFFF;
    std::uint32_t literal = (*w & (1u << 23)) ? at + 8 + imm : at + 8 - imm;
    auto value = rom::find_static_word(image, literal);
    if (!value) return util::fail(value.error());
    return std::optional<std::uint32_t>{*value};
  }
  return std::optional<std::uint32_t>{};
}

}  // namespace code
