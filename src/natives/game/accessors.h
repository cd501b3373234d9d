// Small accessors of the game's map state, screen records, save data and user interface: field
// getters and setters, the active character and its map mode, the screen procedure table, an id
// membership test and a few resets.
#pragma once

#include <cstdint>

#include "core/ext/native.h"

namespace runtime {
struct Machine;
}

namespace natives {

// The map mode: 1 while the game-flags object's map-mode bit is set, else the map state's mode word.
std::uint32_t current_map_mode(runtime::Machine& machine);

std::uint32_t MapArc_GetCurrentCharId(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t MapArc_ClearCurrentCharId(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t MapArc_SetCurrentMode(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t MapArc_GetCurrentMode(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t MapArc_SetField34(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t MapArc_SetBgmId(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t MapArc_GetBgmId(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t MapArc_GetActiveCharIdAndMode(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t CharId_GetGlobalValue(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Screen_GetNext(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Screen_GetField10(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Screen_GetResult(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Screen_GetAltResult(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Screen_GetEntryArg(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Screen_SetEntryArg(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Screen_GetSaved(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Screen_GetSavedSize(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Screen_Begin(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Screen_ProcedureTable(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t SaveData_IsRecord0Used(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t SaveSelect_TickWaitCounter(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t UiInput_Reset(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t UiSelection_SetValue(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Ui_SetFlagsOfs4_0_1(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t Mod2049a04_IsIdInTables(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);

}  // namespace natives
