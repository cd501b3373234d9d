// The main state stack. Every native finds the stack's globals through the literal pool of the game
// routine it replaces, so each reads its own static words even where they name the same variable.
#include "natives/game/main_state.h"

#include <algorithm>
#include <array>

#include "core/ext/call.h"
#include "core/machine.h"
#include "natives/game/screen_fade.h"
#include "core/ram.h"
#include "natives/game/guest_words.h"

namespace natives {

namespace {

// Levels 0 through 13 have a slot each in the record, and kLevels is the first depth at which
// set_main_state stores the state but resets nothing.
constexpr std::int64_t kLastResetLevel = 13;
constexpr std::int64_t kLevels = 14;

// The static word at a literal-pool address; here that is the guest address of a global variable,
// not the variable's value.
std::uint32_t pointed(runtime::Machine& m, std::uint32_t literal) {
  return rom::read_static_word(m, literal);
}

// Reads the depth, then indexes the state array with it, with no bound check: a depth of 3 reads
// the word at array + 12.
std::uint32_t state_at_depth(runtime::Machine& m) {
  const std::uint32_t depth = word_at(m, pointed(m, 0x0203DBE8));
  return word_at(m, pointed(m, 0x0203DBEC) + 4 * depth);
}

// Calls a guest routine with one word argument and discards its result.
void call_with(runtime::Machine& m, ext::Host& host, std::uint32_t address, std::uint32_t value) {
  const std::array args{ext::NativeArg::word(value)};
  ext::call(m, host, address, args, 1);
}

// Boot-time calls of the save record and the game state, in the order the boot state makes them.
constexpr std::array<std::uint32_t, 5> kBootCalls{0x02093B48, 0x020634E4, 0x02093B74, 0x02093BA0, 0x02062E10};

}  // namespace

std::uint32_t current_main_state(runtime::Machine& machine) { return state_at_depth(machine); }

// Stores the state at the current depth, then resets every level from that depth through 13. A
// depth of 11, for example, resets levels 11, 12 and 13, while a depth of 14 or more only stores
// the state.
void set_main_state(runtime::Machine& machine, ext::Host& host, std::uint32_t state) {
  const std::uint32_t depth_address = pointed(machine, 0x0203DC4C);
  const std::uint32_t states = pointed(machine, 0x0203DC50);
  const std::uint32_t record = pointed(machine, 0x0203DC54);
  const std::uint32_t h = word_at(machine, depth_address);
  ram::write32(machine.bus, states + 4 * h, state);
  const auto level = static_cast<std::int64_t>(static_cast<std::int32_t>(h));
  if (level + 1 > kLevels) return;
  // A depth wrapped below 0 resets from level -1 at the lowest: the game's loop would otherwise walk
  // up to two billion levels of guest words.
  for (std::int64_t k = std::max<std::int64_t>(level, -1); k <= kLastResetLevel; ++k) {
    const auto offset = static_cast<std::uint32_t>(4 * k);
    ram::write32(machine.bus, record + 8 + offset, 0);
    const std::uint32_t task_address = record + 0x44 + offset;
    const std::uint32_t task = word_at(machine, task_address);
    // Empty task slots are skipped. A live task is passed to kEndTask before its slot is zeroed,
    // so the routine still finds it in place.
    if (task == 0) continue;
    call_with(machine, host, kEndTask, task);
    ram::write32(machine.bus, task_address, 0);
  }
}

// The routine at 0x0203FF24 runs first with its static word, then both screens are faded to white,
// then the boot calls run. kTopState is returned whatever they do.
std::uint32_t run_boot_state(runtime::Machine& machine, ext::Host& host) {
  call_with(machine, host, 0x0203FF24, pointed(machine, 0x0203FB04));
  for (const std::uint32_t screen : {1u, 2u}) {
    const std::array args{ext::NativeArg::word(screen), ext::NativeArg::word(1)};
    ScreenFade_ToWhite(machine, host, args, 2);
  }
  for (const std::uint32_t address : kBootCalls) ext::call(machine, host, address, {}, 0);
  return kTopState;
}

// Adds one with 32-bit wraparound and no upper bound. The literal differs from the ones the
// decrement and state_at_depth read.
std::uint32_t Main_IncStateDepth(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  const std::uint32_t d = pointed(machine, 0x0203DBB8);
  ram::write32(machine.bus, d, word_at(machine, d) + 1);
  return 0;
}

// Decrementing a depth of 0 gives 0xFFFFFFFF, which set_main_state reads as level -1.
std::uint32_t Main_DecStateDepth(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  const std::uint32_t d = pointed(machine, 0x0203DBD0);
  ram::write32(machine.bus, d, word_at(machine, d) - 1);
  return 0;
}

std::uint32_t Main_GetStateAtDepth(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return state_at_depth(machine);
}

std::uint32_t Main_SetState(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count) {
  set_main_state(machine, host, ext::arg(args, count, 0));
  return 0;
}

// The next state is stored at the same depth, and set_main_state resets the levels from that depth
// upward as usual.
std::uint32_t Main_AdvanceStateSequence(runtime::Machine& machine, ext::Host& host, ext::NativeArgs, std::uint32_t) {
  set_main_state(machine, host, state_at_depth(machine) + 1);
  return 0;
}

// Stores the value as the record's object word at +4, then calls the routine named by the second
// literal, with bit 0 of its address cleared, on the same value. The routine's result is returned.
std::uint32_t GameState_SetPointer(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                   std::uint32_t count) {
  const std::uint32_t value = ext::arg(args, count, 0);
  ram::write32(machine.bus, pointed(machine, 0x02063524) + 4, value);
  const std::array call_args{ext::NativeArg::word(value)};
  return ext::call(machine, host, pointed(machine, 0x02063528) & ~1u, call_args, 1);
}

namespace {
// Unlike global_object, the object here is the word at the variable itself, not at +4. Reads
// `size` bytes at object + offset.
std::uint32_t record_field(runtime::Machine& m, std::uint32_t literal, std::uint32_t offset, std::uint32_t size) {
  return ram::read(m.bus, word_at(m, pointed(m, literal)) + offset, size);
}
}  // namespace

std::uint32_t GameState_GetField0x78(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return record_field(machine, 0x020639F0, 0x78, 1);
}
std::uint32_t GameState_GetField0x7a(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return record_field(machine, 0x02063A90, 0x7A, 1);
}
std::uint32_t GameState_GetField0x98(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return record_field(machine, 0x02063CD4, 0x98, 4);
}
std::uint32_t GameFlow_GetStateField4(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return record_field(machine, 0x020920F4, 4, 4);
}

}  // namespace natives
