// Map, screen, save-data and UI accessors. Each reads the global it works on from its own routine's
// literal pool (the static word named at each native), even where two routines name the same record.
#include "natives/game/accessors.h"

#include <array>
#include <optional>

#include "code.h"
#include "core/ext/call.h"
#include "core/machine.h"
#include "core/ram.h"
#include "natives/game/flags.h"
#include "natives/game/guest_words.h"
#include "natives/game/memory.h"

namespace natives {

namespace {

// Fields of the map state record.
constexpr std::uint32_t kCharId = 0x1C;
constexpr std::uint32_t kMapMode = 0x20;
constexpr std::uint32_t kField34 = 0x34;
constexpr std::uint32_t kBgmId = 0x38;

constexpr std::uint32_t kMapModeBit = 0x1;
constexpr std::uint32_t kRouteStateBit = 0x00100000;
constexpr std::uint32_t kQueuedItemBit = 0x100;
constexpr std::uint32_t kNoClass = 0xFFFFFFFF;
// The screen record the two screen getters fall back on when their routine holds no literal load.
constexpr std::uint32_t kDefaultScreenRecord = 0x0214FDE0;

// The word at field `offset` of the global whose address is the static word at `literal`.
std::uint32_t field(runtime::Machine& m, std::uint32_t literal, std::uint32_t offset) {
  return word_at(m, rom::read_static_word(m, literal) + offset);
}
void set_field(runtime::Machine& m, std::uint32_t literal, std::uint32_t offset, std::uint32_t value) {
  put(m, rom::read_static_word(m, literal) + offset, value);
}

std::uint32_t call_with(runtime::Machine& m, ext::Host& host, std::uint32_t address,
                        std::optional<std::uint32_t> word) {
  if (!word) return ext::call(m, host, address, {}, 0);
  const std::array args{ext::NativeArg::word(*word)};
  return ext::call(m, host, address, args, 1);
}

// The screen record of a getter whose routine loads it from its literal pool.
std::uint32_t screen_record(runtime::Machine& m, std::uint32_t routine) {
  // A literal outside the static image is a broken image, as for every static word a native reads.
  const auto literal = code::find_literal_load(m.engine, routine);
  if (!literal) util::fatal(literal.error());
  return literal->value_or(kDefaultScreenRecord);
}

struct ActiveChar {
  std::uint32_t id = 0, mode = 0, kind = 0;
};

// No current character: where the selector says to look for one.
ActiveChar find_active_char(runtime::Machine& m, ext::Host& host, std::uint32_t selector) {
  ActiveChar c;
  if (selector == 0) {
    const std::uint32_t f = global_object(m, kGameFlagsLiteral);
    const std::uint32_t a = f != 0 ? word_at(m, f + kFlagWordA) : 0;
    const std::uint32_t b = f != 0 ? word_at(m, f + kFlagWordB) : 0;
    if (f != 0 && (a & kMapModeBit) != 0) {
      c = {call_with(m, host, 0x0209F020, std::nullopt), 1};  // SceneRoute_SelectTextRoute
    } else if (f != 0 && (a & kRouteStateBit) != 0) {
      c = {call_with(m, host, 0x020DD26C, std::nullopt), 16};  // StateLogic_UpdateData_dd26c
    } else if (f != 0 && (b & kQueuedItemBit) != 0) {
      c = {call_with(m, host, 0x020F92BC, std::nullopt), 16};  // ItemDb_GetSelectedQueueValue
    } else {
      const std::uint32_t map = rom::read_static_word(m, 0x02070504);
      return {word_at(m, map + kCharId), word_at(m, map + kMapMode), field(m, 0x02070508, 0x18)};
    }
  } else if (selector == 4) {
    constexpr std::uint32_t kCheckWorkState = 0x020B4784;  // MapEvent_CheckWorkState
    std::uint32_t id = call_with(m, host, kCheckWorkState, 0);
    if (id == 0) id = call_with(m, host, kCheckWorkState, 1);
    c = {id, 8};
  }
  c.kind = classify_word(m, c.id);
  return c;
}

}  // namespace

std::uint32_t current_map_mode(runtime::Machine& machine) {
  const std::uint32_t f = global_object(machine, kGameFlagsLiteral);
  if (f != 0 && (word_at(machine, f + kFlagWordA) & kMapModeBit) != 0) return 1;
  return field(machine, 0x020702B8, kMapMode);
}

std::uint32_t MapArc_GetCurrentCharId(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return field(machine, 0x02070268, kCharId);
}
std::uint32_t MapArc_ClearCurrentCharId(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  set_field(machine, 0x0207027C, kCharId, 0);
  return 0;
}
std::uint32_t MapArc_SetCurrentMode(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  set_field(machine, 0x0207028C, kMapMode, ext::arg(args, count, 0));
  return 0;
}
std::uint32_t MapArc_GetCurrentMode(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return current_map_mode(machine);
}
std::uint32_t MapArc_SetField34(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  set_field(machine, 0x0207039C, kField34, ext::arg(args, count, 0));
  return 0;
}
std::uint32_t MapArc_SetBgmId(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  set_field(machine, 0x020703BC, kBgmId, ext::arg(args, count, 0));
  return 0;
}
std::uint32_t MapArc_GetBgmId(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return field(machine, 0x020703CC, kBgmId);
}

// The active character: the current one with the map mode, or, without one, what the selector names
// (0: the route, state or item the flags point at, else the map state's own; 4: the map event's work
// state). The mode and the id's class go to the second and third arguments when the call passed them.
std::uint32_t MapArc_GetActiveCharIdAndMode(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                            std::uint32_t count) {
  ActiveChar c;
  c.id = word_at(machine, rom::read_static_word(machine, 0x0206FC78));
  if (c.id != 0) {
    c.mode = current_map_mode(machine);
    c.kind = classify_word(machine, c.id);
  } else {
    c = find_active_char(machine, host, ext::arg(args, count, 0));
    if (c.id == 0) c = {0, 0, kNoClass};
  }
  store_out_words(machine, args, count, 1, std::array{c.mode});
  store_out_words(machine, args, count, 2, std::array{c.kind});
  return c.id;
}

std::uint32_t CharId_GetGlobalValue(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  machine.charge_time(3);
  return field(machine, 0x0206FC78, 0);
}

std::uint32_t Screen_GetNext(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return field(machine, 0x020885F0, 4);
}
std::uint32_t Screen_GetField10(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return word_at(machine, screen_record(machine, 0x020885F4) + 0x10);
}
std::uint32_t Screen_GetResult(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return field(machine, 0x02088620, 0x14);
}
std::uint32_t Screen_GetAltResult(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return word_at(machine, screen_record(machine, 0x02088634) + 0x1C);
}
std::uint32_t Screen_GetEntryArg(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return field(machine, 0x0208A1FC, 0x1C);
}
std::uint32_t Screen_SetEntryArg(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  set_field(machine, 0x0208A20C, 0x1C, ext::arg(args, count, 0));
  return 0;
}
std::uint32_t Screen_GetSaved(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return rom::read_static_word(machine, 0x0208A238);
}
std::uint32_t Screen_GetSavedSize(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return rom::read_static_word(machine, 0x0208A290);
}

// Starts a screen: the sprites' draw state first, then the screen id and two ready flags. The id
// 0xFFFFFFFF means no screen.
std::uint32_t Screen_Begin(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count) {
  constexpr std::uint32_t kNoScreen = 0xFFFFFFFF;
  const std::uint32_t screen = ext::arg(args, count, 0);
  if (screen == kNoScreen) return 0;
  call_with(machine, host, 0x020887B4, screen);  // Sprite_DispatchDrawState
  const std::uint32_t s = rom::read_static_word(machine, 0x020882C4);
  put(machine, s, screen);
  put(machine, s + 8, 1);
  put(machine, s + 12, 1);
  return 0;
}

// 21 keys with their procedure words, 8 bytes apart; the 22nd procedure word is the default.
std::uint32_t Screen_ProcedureTable(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                    std::uint32_t count) {
  constexpr std::uint32_t kKeys = 21;
  const std::uint32_t keys = rom::read_static_word(machine, 0x02087564);
  const std::uint32_t procedures = rom::read_static_word(machine, 0x02087568);
  const std::uint32_t key = ext::arg(args, count, 0);
  std::uint32_t i = 0;
  while (i < kKeys && word_at(machine, keys + 8 * i) != key) ++i;
  return word_at(machine, procedures + 8 * i);
}

std::uint32_t SaveData_IsRecord0Used(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return ram::read8(machine.bus, global_object(machine, 0x0209412C) + 0x168) != 0 ? 1 : 0;
}

// Runs 2, 3, ..., 99, 2, ...: the step wraps as the game's 32-bit addition does, and the comparison is
// signed, so a counter pushed to the largest signed value wraps negative and stays below 99.
std::uint32_t SaveSelect_TickWaitCounter(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  const std::uint32_t counter = rom::read_static_word(machine, 0x02077390) + 0x0C;
  const std::uint32_t next = word_at(machine, counter) + 1;
  put(machine, counter, static_cast<std::int32_t>(next) > 99 ? 2 : next);
  return 0;
}

std::uint32_t UiInput_Reset(runtime::Machine& machine, ext::Host& host, ext::NativeArgs, std::uint32_t) {
  call_with(machine, host, 0x02070280, 10);          // MapArc_SetCurrentMode
  call_with(machine, host, 0x02070228, 0x80000000);  // MapArc_SetCurrentCharId
  ram::write8(machine.bus, field(machine, 0x02063A7C, 0) + 0x7A, 1);  // the game state's byte
  return 0;
}

std::uint32_t UiSelection_SetValue(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  ram::write8(machine.bus, rom::read_static_word(machine, 0x020B96D8),
              static_cast<std::uint8_t>(ext::arg(args, count, 0)));
  return 0;
}

std::uint32_t Ui_SetFlagsOfs4_0_1(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  set_field(machine, 0x020410FC, 4, 0);
  set_field(machine, 0x02041100, 4, 1);
  return 0;
}

// Whether the id is one of nine words of either of two tables; stops at the first match.
std::uint32_t Mod2049a04_IsIdInTables(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                      std::uint32_t count) {
  constexpr std::uint32_t kTableWords = 9;
  const std::uint32_t id = ext::arg(args, count, 0);
  for (const std::uint32_t literal : {0x02049A9Cu, 0x02049AA0u}) {
    const std::uint32_t table = rom::read_static_word(machine, literal);
    for (std::uint32_t i = 0; i < kTableWords; ++i)
      if (word_at(machine, table + 4 * i) == id) return 1;
  }
  return 0;
}

}  // namespace natives
