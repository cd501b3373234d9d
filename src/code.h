// Readers of the game's own ARM code in the static image: the scene flow and some natives take the
// game's global addresses and overlay ids from its routines' jump tables and literal pools instead of
// hard-coding them. They read only the engine image, so they sit with the other file formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rom.h"
#include "util.h"

namespace code {

// One case of a jump table: an unconditional B to `target`, or (is_branch false) anything else.
struct JumpEntry {
  bool is_branch = false;
  std::uint32_t target = 0;

  bool operator==(const JumpEntry&) const = default;
};

// The jump table of the routine at `routine`, which dispatches with ADDLS PC, PC, Rm, LSL #2 after a
// CMP Rn, #bound within its first 64 instructions. The table has bound + 1 cases; only the first
// `max_entries` are decoded, so a damaged image cannot make a table reach far beyond what its user
// looks up. Failures: "no jump table in {:#x}", "jump table at {:#x} without a bound", and
// "address {:#x} outside the static image" for any word read outside the image.
util::Result<std::vector<JumpEntry>> find_jump_table(const rom::EngineImage& image, std::uint32_t routine,
                                                     std::size_t max_entries);

// The word that the routine at `routine` loads first with a PC-relative LDR among its first eight
// instructions, or none when there is no such load. Fails with "address {:#x} outside the static
// image" when an instruction or the literal lies outside the image.
util::Result<std::optional<std::uint32_t>> find_literal_load(const rom::EngineImage& image,
                                                             std::uint32_t routine);

}  // namespace code
