#include "code.h"

#include <fmt/format.h>

#include "util.h"

namespace code {

namespace {

constexpr std::uint32_t kJumpScanWords = 64;
constexpr std::uint32_t kLiteralScanWords = 8;

bool is_cmp_immediate(std::uint32_t w) { return w >> 28 == 0xE && (w >> 20 & 0xFF) == 0x35; }
bool is_addls_pc(std::uint32_t w) { return w >> 28 == 0x9 && (w >> 4 & 0xFFFFFF) == 0x08FF10; }

// The ARM data-processing immediate: 8 bits rotated right by twice the rotate field.
std::uint32_t arm_immediate(std::uint32_t w) {
  const std::uint32_t value = w & 0xFF;
  const std::uint32_t rotate = 2 * (w >> 8 & 0xF);
  return rotate == 0 ? value : (value >> rotate | value << (32 - rotate));
}

}  // namespace

std::vector<JumpEntry> find_jump_table(const rom::EngineImage& image, std::uint32_t routine) {
  std::optional<std::uint32_t> bound;
  for (std::uint32_t i = 0; i < kJumpScanWords; ++i) {
    const std::uint32_t at = routine + 4 * i;
    const std::uint32_t w = rom::read_static_word(image, at);
    if (is_cmp_immediate(w)) bound = arm_immediate(w);
    if (!is_addls_pc(w)) continue;
    if (!bound) util::fatal(fmt::format("jump table at {:#x} without a bound", at));
    const std::uint32_t table = at + 8;
    std::vector<JumpEntry> entries;
    // The bound is a guest value of up to 32 bits: each entry is read (and checked inside the image)
    // before the next is added, so an oversized bound stops at the image's end.
    for (std::uint64_t k = 0; k <= *bound; ++k) {
      const std::uint32_t entry = table + static_cast<std::uint32_t>(4 * k);
      const std::uint32_t e = rom::read_static_word(image, entry);
      if (e >> 24 != 0xEA) {
        entries.push_back({});
        continue;
      }
      const auto offset = static_cast<std::uint32_t>(static_cast<std::int32_t>(e << 8) >> 6);  // imm24 * 4
      entries.push_back({true, entry + 8 + offset});
    }
    return entries;
  }
  util::fatal(fmt::format("no jump table in {:#x}", routine));
}

std::optional<std::uint32_t> find_literal_load(const rom::EngineImage& image, std::uint32_t routine) {
  for (std::uint32_t i = 0; i < kLiteralScanWords; ++i) {
    const std::uint32_t at = routine + 4 * i;
    const std::uint32_t w = rom::read_static_word(image, at);
    if ((w & 0xFF7F0000) != 0xE51F0000) continue;
    const std::uint32_t imm = w & 0xFFF;
    const std::uint32_t literal = (w & 0x00800000) != 0 ? at + 8 + imm : at + 8 - imm;
    return rom::read_static_word(image, literal);
  }
  return std::nullopt;
}

}  // namespace code
