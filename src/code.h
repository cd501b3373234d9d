// Readers of the game's ARM code in the static image: the jump table a routine dispatches through and
// the literal a routine loads first. The scene flow reads its game addresses with them once at
// start-up, and a few natives find their globals the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "rom.h"

namespace code {

// One case of a jump table: an unconditional branch to `target`, or any other instruction.
struct JumpEntry {
  bool is_branch = false;
  std::uint32_t target = 0;
  bool operator==(const JumpEntry&) const = default;
};

// The cases of the jump table of the routine at `routine`, which dispatches with
// ADDLS PC, PC, Rm, LSL #2 after a CMP Rn, #bound within its first 64 instructions: bound + 1 entries.
// Stops the program with "no jump table in {:#x}" or "jump table at {:#x} without a bound", and with the
// static word's stop for a read outside the image (the code is fixed for this one game).
std::vector<JumpEntry> find_jump_table(const rom::EngineImage& image, std::uint32_t routine);

// The word loaded by the first LDR Rd, [PC, #±imm12] (condition always) among the routine's first 8
// instructions, or none.
std::optional<std::uint32_t> find_literal_load(const rom::EngineImage& image, std::uint32_t routine);

}  // namespace code
