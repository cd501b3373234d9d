// The game-routine native table and the lookup over all three tables. The lookup is declared with the
// call entry (core/ext/lookup.h), which the machine core uses; the tables live with the natives they
// name.
#include <algorithm>
#include <array>

#include "core/ext/lookup.h"
#include "core/ext/table_rows.h"
#include "natives/game/accessors.h"
#include "natives/game/bit_reader.h"
#include "natives/game/call_through.h"
#include "natives/game/display.h"
#include "natives/game/flags.h"
#include "natives/game/g7221.h"
#include "natives/game/game_clock.h"
#include "natives/game/main_state.h"
#include "natives/game/matrix.h"
#include "natives/game/memory.h"
#include "natives/game/oam_manager.h"
#include "natives/game/overlay.h"
#include "natives/game/screen_fade.h"
#include "natives/game/speaker.h"
#include "natives/game/sprite.h"
#include "natives/game/symbol_rows.h"
#include "natives/game/text.h"
#include "natives/game/text_cursor.h"
#include "natives/sdk/native_rows.h"

namespace ext {

namespace {

// Every Handler row has its native. Labelled rows from 0x02158298 on lie in overlays and are never
// hooked; they answer only the calls natives make through the call entry. The two None rows are the scene-loop
// initialisers, which the native scene flow replaces only when its own code calls them. Natives whose
// names read like queries but that store through pointer arguments (MapArc_GetActiveCharIdAndMode,
// Text_GetGlyphWidth, GameClock_GetDate) carry the no-shadow flag: running the game's routine after
// them would store a second time (a text pointer would advance twice).
constexpr std::array kGameNatives{
    handler(0x01FF8000, "MIi_DmaSetParameters", kCompare, &natives::MIi_DmaSetParameters),
    handler(0x02000950, "MIi_UncompressBackward", kNoShadow, &natives::MIi_UncompressBackward),
    handler(0x020019E4, "G7221_ResetDecoderBuffers", kNoShadow, natives::G7221_ResetDecoderBuffers),
    handler(0x02001A58, "G7221_DecodeFrame", kCompare, natives::G7221_DecodeFrame),
    handler(0x02004DCC, "NNSi_G3dFuncSbc_NODEMIX", kNoShadow, &natives::NNSi_G3dFuncSbc_NODEMIX),
    handler(0x02011068, "CpuLoadOAMSub_", kNoShadow, &natives::CpuLoadOAMSub_),
    handler(0x0201107C, "CpuLoadOAMMain_", kNoShadow, &natives::CpuLoadOAMMain_),
    handler(0x020112CC, "NNS_G2dEntryOamManagerOam", kCompare, &natives::NNS_G2dEntryOamManagerOam),
    handler(0x02011398, "NNS_G2dEntryOamManagerAffine", kCompare, &natives::NNS_G2dEntryOamManagerAffine),
    handler(0x02011454, "NNS_G2dApplyOamManagerToHW", kNoShadow, &natives::NNS_G2dApplyOamManagerToHW),
    handler(0x02011650, "NNS_G2dResetOamManagerBuffer", kNoShadow, &natives::NNS_G2dResetOamManagerBuffer),
    handler(0x02012694, "LetterChar", kNoShadow, &natives::LetterChar),
    handler(0x020135D0, "NNSi_G2dBitReaderRead", kCompare, &natives::NNSi_G2dBitReaderRead),
    handler(0x02019A10, "MTX_Concat44", kNoShadow, &natives::MTX_Concat44),
    handler(0x0201A73C, "GX_DispOn", kNoShadow, &natives::GX_DispOn),
    handler(0x0201A950, "G2x_SetBlendAlpha_", kNoShadow, &natives::G2x_SetBlendAlpha_),
    handler(0x0201E678, "MIi_FIFOCallback", kNoShadow, &natives::MIi_FIFOCallback),
    handler(0x0201E874, "MIi_CpuClear16", kNoShadow, &natives::MIi_CpuClear16),
    handler(0x0201E88C, "MIi_CpuCopy16", kNoShadow, &natives::MIi_CpuCopy16),
    handler(0x0201E8D4, "MIi_CpuSend32", kNoShadow, &natives::MIi_CpuSend32),
    handler(0x0201E8EC, "MIi_CpuClearFast", kNoShadow, &natives::MIi_CpuClearFast),
    handler(0x0201EF8C, "MI_UncompressLZ8", kNoShadow, &natives::MI_UncompressLZ8),
    handler(0x0201FB18, "OS_SetIrqFunction", kNoShadow, &natives::OS_SetIrqFunction),
    handler(0x0201FBA0, "OS_GetIrqFunction", kCompare, &natives::OS_GetIrqFunction),
    handler(0x0201FC2C, "OSi_EnterDmaCallback", kNoShadow, &natives::OSi_EnterDmaCallback),
    handler(0x0201FCE4, "OS_EnableIrqMask", kCompare, &natives::OS_EnableIrqMask),
    handler(0x0201FD44, "OS_ResetRequestIrqMask", kCompare, &sdk::OS_ResetRequestIrqMask),
    handler(0x020211B0, "DC_InvalidateRange", kNoShadow, &sdk::DC_InvalidateRange),
    handler(0x020211E8, "DC_FlushRange", kNoShadow, &sdk::DC_FlushRange),
    handler(0x0202CAF0, "MemCopyBytes", kCompare, &natives::MemCopyBytes),
    handler(0x0202CB10, "memset", kNoShadow, &natives::memset),
    handler(0x0202F3FC, "strncmp", kCompare, &natives::strncmp),
    handler(0x020307B8, "Libc_Bzero", kCompare, &natives::Libc_Bzero),
    handler(0x02033180, "_ll_sdiv", kCompare, &natives::_ll_sdiv),
    handler(0x020333C8, "_s32_div_f", kCompare, &natives::_s32_div_f),
    handler(0x0203DBA4, "Main_IncStateDepth", kNoShadow, &natives::Main_IncStateDepth),
    handler(0x0203DBBC, "Main_DecStateDepth", kNoShadow, &natives::Main_DecStateDepth),
    handler(0x0203DBD4, "Main_GetStateAtDepth", kCompare, &natives::Main_GetStateAtDepth),
    handler(0x0203DBF0, "Main_SetState", kNoShadow, &natives::Main_SetState),
    handler(0x0203DC58, "Main_AdvanceStateSequence", kNoShadow, &natives::Main_AdvanceStateSequence),
    handler(0x020410E0, "Ui_SetFlagsOfs4_0_1", kNoShadow, &natives::Ui_SetFlagsOfs4_0_1),
    handler(0x020414BC, "Display_SetLcdScreenSwap", kNoShadow, &natives::Display_SetLcdScreenSwap),
    handler(0x02043084, "Gfx_SetBgVisibleFlag", kNoShadow, &natives::Gfx_SetBgVisibleFlag),
    labelled(0x02044514, "Gfx_GetBgScreenSize", "display"),
    handler(0x020451F8, "ScreenFade_ToBlack", kNoShadow, &natives::ScreenFade_ToBlack),
    handler(0x02045250, "ScreenFade_ToWhite", kNoShadow, &natives::ScreenFade_ToWhite),
    handler(0x020452A4, "ScreenFade_ToClear", kNoShadow, &natives::ScreenFade_ToClear),
    handler(0x02045318, "ScreenFade_IsActive", kCompare, &natives::ScreenFade_IsActive),
    handler(0x02047D40, "GfxRes_CallHookPtr", kNoShadow, &natives::GfxRes_CallHookPtr),
    handler(0x02047D4C, "BgLoad_CallHookPtr", kNoShadow, &natives::BgLoad_CallHookPtr),
    handler(0x020485D0, "Sprite_BuildPriorityLists", kNoShadow, &natives::Sprite_BuildPriorityLists),
    handler(0x020490E0, "Sprite_DrawAll", kNoShadow, &natives::Sprite_DrawAll),
    handler(0x0204948C, "Sprite_CopyCellOamsWithFlip", kCompare, &natives::Sprite_CopyCellOamsWithFlip),
    labelled(0x02049994, "scene machine helper", "scene"),
    handler(0x02049A4C, "Mod2049a04_IsIdInTables", kCompare, &natives::Mod2049a04_IsIdInTables),
    labelled(0x02049AA4, "scene machine helper", "scene"),
    labelled(0x02049D3C, "scene machine helper", "scene"),
    labelled(0x02049DFC, "scene machine helper", "scene"),
    labelled(0x02049F98, "scene machine helper", "scene"),
    labelled(0x02049FD4, "scene machine helper", "scene"),
    labelled(0x0204A05C, "scene machine helper", "scene"),
    labelled(0x0204AF34, "Mod204af08_InitGameSystems", "boot"),
    labelled(0x0204AFB8, "Mod204af08_ShutdownGameSystems", "boot"),
    labelled(0x0204F664, "MapCtl_UpdateTouchSelection", "room heroine"),
    handler(0x020507FC, "Char_LookupIdByName", kCompare, &natives::Char_LookupIdByName),
    labelled(0x02051FC4, "Transform_UpdateFrame", "camera"),
    labelled(0x020521BC, "Transform_UpdateInputContext", "camera"),
    labelled(0x020521E0, "Transform_GetInputContextStatus", "boot"),
    labelled(0x02052568, "Transform_SetContextEnabled", "camera"),
    handler(0x02052738, "Projection_SetCallback", kNoShadow, &natives::Projection_SetCallback),
    handler(0x02053620, "GameFlags_Assign", kNoShadow, &natives::GameFlags_Assign),
    handler(0x02053680, "GameFlags_Test", kCompare, &natives::GameFlags_Test),
    handler(0x020536C0, "GameFlags_SetBitRange", kCompare, &natives::GameFlags_SetBitRange),
    labelled(0x020536D4, "GameFlags_HandleTimeModeChange", "calendar"),
    handler(0x020537F0, "GameFlags_GetField0xe0", kCompare, &natives::GameFlags_GetField0xe0),
    handler(0x02053E68, "GameFlags_SetField0x0", kNoShadow, &natives::GameFlags_SetField0x0),
    handler(0x02053E7C, "GameFlags_GetField0x0", kCompare, &natives::GameFlags_GetField0x0),
    handler(0x02053E90, "GameFlags_PushField0x4", kNoShadow, &natives::GameFlags_PushField0x4),
    named(0x02053EC4, "GameFlags_SetField0xc"),
    handler(0x02053F88, "GameFlags_SetField0x98", kNoShadow, &natives::GameFlags_SetField0x98),
    labelled(0x02055734, "GameFlags_AdvanceCalendarEvents", "calendar"),
    labelled(0x02055890, "GameFlags_RunClockSynchronization", "calendar"),
    labelled(0x02055E04, "SaveData_InitializeClockFields", "calendar"),
    labelled(0x020568E8, "GameFlags_ConfigureField0x90", "calendar"),
    labelled(0x02056BD4, "GameFlags_UpdateField0xa4", "calendar"),
    named(0x020575D0, "GameFlags_ClearSequenceState"),
    named(0x02057818, "GameFlags_SetField0x102"),
    named(0x0205782C, "GameFlags_GetField0x102"),
    named(0x02057868, "GameFlags_SetByte0x104"),
    named(0x020578AC, "GameFlags_SetByte0x105"),
    handler(0x02057918, "GameFlags_ComputeField0x104", kNoShadow, &natives::GameFlags_ComputeField0x104),
    handler(0x02057984, "GameFlags_CopyVec4_Ofs0xb8_0xc8", kNoShadow, &natives::GameFlags_CopyVec4_Ofs0xb8_0xc8),
    handler(0x02057A24, "GameFlags_CallHookWithConst", kCompare, &natives::GameFlags_CallHookWithConst),
    named(0x02057A6C, "GameFlags_SetField0x110"),
    labelled(0x0205E52C, "GameClock_ClearUpdateCallback", "scripts"),
    labelled(0x0205E5A0, "GameClock_LoadState", "scripts"),
    labelled(0x0205E7C4, "GameClock_SaveState", "scripts"),
    labelled(0x0205E99C, "GameClock_ClearRtcCache", "scripts"),
    labelled(0x0205E9F8, "GameClock_ClearManualTime", "scripts"),
    handler(0x0205EBF4, "TimePeriod_FromHour", kCompare, &natives::TimePeriod_FromHour),
    handler(0x0205F0CC, "GameClock_CallHookWith1", kNoShadow, &natives::GameClock_CallHookWith1),
    handler(0x0205F0DC, "GameClock_CallHookWith0", kNoShadow, &natives::GameClock_CallHookWith0),
    handler(0x0205F2AC, "GameClock_GetHour", kCompare, &natives::GameClock_GetHour),
    handler(0x0205F4B0, "GameClock_GetYear", kCompare, &natives::GameClock_GetYear),
    handler(0x0205F53C, "GameClock_GetMonth", kCompare, &natives::GameClock_GetMonth),
    handler(0x0205F5C8, "GameClock_GetDay", kCompare, &natives::GameClock_GetDay),
    labelled(0x0205F6A4, "GameClock_CallHookGet*", "calendar"),
    labelled(0x0205F6B0, "GameClock_CallHookGet*", "calendar"),
    labelled(0x0205F6BC, "GameClock_CallHookGet*", "calendar"),
    labelled(0x0205F6C8, "GameClock_CallHookGet*", "calendar"),
    labelled(0x0205F6D4, "GameClock_CallHookGet*", "calendar"),
    labelled(0x0205F6E0, "GameClock_CallHookGet*", "calendar"),
    labelled(0x0205F6EC, "GameClock_CallHookGet*", "calendar"),
    handler(0x0205F728, "GameClock_GetTimePeriod", kCompare, &natives::GameClock_GetTimePeriod),
    handler(0x0205F97C, "GameClock_GetDate", kNoShadow, &natives::GameClock_GetDate),
    handler(0x02063514, "GameState_SetPointer", kNoShadow, &natives::GameState_SetPointer),
    handler(0x020639E0, "GameState_GetField0x78", kCompare, &natives::GameState_GetField0x78),
    handler(0x02063A80, "GameState_GetField0x7a", kCompare, &natives::GameState_GetField0x7a),
    handler(0x02063CC4, "GameState_GetField0x98", kCompare, &natives::GameState_GetField0x98),
    labelled(0x0206C428, "TaskList global", "scene"),
    labelled(0x0206C450, "TaskList global", "scene"),
    handler(0x0206FC6C, "CharId_GetGlobalValue", kCompare, &natives::CharId_GetGlobalValue),
    labelled(0x02070228, "MapArc_SetCurrentCharId", "scene selection"),
    handler(0x0207025C, "MapArc_GetCurrentCharId", kCompare, &natives::MapArc_GetCurrentCharId),
    handler(0x0207026C, "MapArc_ClearCurrentCharId", kNoShadow, &natives::MapArc_ClearCurrentCharId),
    handler(0x02070280, "MapArc_SetCurrentMode", kNoShadow, &natives::MapArc_SetCurrentMode),
    handler(0x02070290, "MapArc_GetCurrentMode", kCompare, &natives::MapArc_GetCurrentMode),
    handler(0x02070390, "MapArc_SetField34", kNoShadow, &natives::MapArc_SetField34),
    handler(0x020703B0, "MapArc_SetBgmId", kNoShadow, &natives::MapArc_SetBgmId),
    handler(0x020703C0, "MapArc_GetBgmId", kCompare, &natives::MapArc_GetBgmId),
    handler(0x020703D0, "MapArc_GetActiveCharIdAndMode", kNoShadow, &natives::MapArc_GetActiveCharIdAndMode),
    labelled(0x02072A88, "GameSnd scene audio", "audio"),
    labelled(0x02073178, "GameSnd scene audio", "audio"),
    labelled(0x02074470, "SaveSelect_Init", "save select"),
    labelled(0x02074580, "SaveSelect_Shutdown", "save select"),
    labelled(0x020745C0, "SaveSelect_RefreshNewestSlotDisplay", "save select"),
    labelled(0x02076C78, "Display_ResetBgAndVram", "display"),
    handler(0x02077370, "SaveSelect_TickWaitCounter", kNoShadow, &natives::SaveSelect_TickWaitCounter),
    labelled(0x0207F910, "DateUi_SelectNightStyle", "date ui"),
    handler(0x0208475C, "Text_InvokeCallback", kCompare, &natives::Text_InvokeCallback),
    handler(0x02084A48, "Text_ReadCharSJIS", kCompare, &natives::Text_ReadCharSJIS),
    handler(0x02084A94, "Text_GetGlyphWidth", kNoShadow, &natives::Text_GetGlyphWidth),
    labelled(0x02085018, "Bg_AdvanceGfxSequence", "screens"),
    labelled(0x02085360, "Bg_SelectState", "screens"),
    labelled(0x02085568, "Bg_DispatchState", "backdrop"),
    handler(0x02087538, "Screen_ProcedureTable", kCompare, &natives::Screen_ProcedureTable),
    handler(0x0208757C, "Screen_ClearObject", kNoShadow, &natives::Screen_ClearObject),
    labelled(0x020875FC, "Screen_LoadLayout", "screens"),
    labelled(0x02088288, "Screen_RestartSprites", "screens"),
    handler(0x02088298, "Screen_Begin", kNoShadow, &natives::Screen_Begin),
    labelled(0x020882E0, "Screen_RunCurrent", "screens"),
    handler(0x020885E4, "Screen_GetNext", kCompare, &natives::Screen_GetNext),
    handler(0x020885F4, "Screen_GetField10", kCompare, &natives::Screen_GetField10),
    handler(0x02088614, "Screen_GetResult", kCompare, &natives::Screen_GetResult),
    handler(0x02088634, "Screen_GetAltResult", kCompare, &natives::Screen_GetAltResult),
    handler(0x020886B4, "Sprite_SetField8", kNoShadow, &natives::Sprite_SetField8),
    handler(0x020886C4, "Sprite_SetFieldc", kNoShadow, &natives::Sprite_SetFieldc),
    handler(0x020886E8, "Sprite_SetField20", kNoShadow, &natives::Sprite_SetField20),
    handler(0x02089CE0, "Sprite_ClearAnimation", kNoShadow, &natives::Sprite_ClearAnimation),
    labelled(0x02089D44, "Sprite_ProcessAnimationFrame", "screens"),
    handler(0x0208A1F0, "Screen_GetEntryArg", kCompare, &natives::Screen_GetEntryArg),
    handler(0x0208A200, "Screen_SetEntryArg", kNoShadow, &natives::Screen_SetEntryArg),
    handler(0x0208A230, "Screen_GetSaved", kNoShadow, &natives::Screen_GetSaved),
    handler(0x0208A23C, "Sprite_ClearContext", kNoShadow, &natives::Sprite_ClearContext),
    handler(0x0208A288, "Screen_GetSavedSize", kCompare, &natives::Screen_GetSavedSize),
    labelled(0x0208A344, "Screen_InitializeBgs", "screens"),
    labelled(0x0208A488, "Screen_LoadSprites", "screens"),
    labelled(0x0208A5E4, "Screen_DrawSprites", "screens"),
    handler(0x0208BA18, "TextCursor_Initialize", kCompare, &natives::TextCursor_Initialize),
    handler(0x0208BB14, "TextCursor_Update", kCompare, &natives::TextCursor_Update),
    handler(0x0209176C, "FadeState_InvokeCallbackA", kCompare, &natives::FadeState_InvokeCallbackA),
    labelled(0x02091FF0, "GameFlow_InvokeCallbackMode8", "scene"),
    handler(0x020920E4, "GameFlow_GetStateField4", kCompare, &natives::GameFlow_GetStateField4),
    handler(0x0209410C, "SaveData_IsRecord0Used", kCompare, &natives::SaveData_IsRecord0Used),
    handler(0x02094348, "SaveData_InvokeCallbackWithField1ec", kNoShadow, &natives::SaveData_InvokeCallbackWithField1ec),
    labelled(0x0209A088, "GameFlags_TestScopedBit", "scoped flags"),
    labelled(0x0209A0BC, "GameFlags_SetScopedBit", "scoped flags"),
    labelled(0x0209F354, "SceneRoute_ProcessClockTransition", "calendar"),
    none(0x0209F4CC),
    handler(0x0209F500, "SceneLoop_NopCallbackA", kNoShadow, &natives::SceneLoop_NopCallbackA),
    none(0x0209F618),
    handler(0x0209F64C, "SceneLoop_NopCallbackB", kNoShadow, &natives::SceneLoop_NopCallbackB),
    labelled(0x020A57C0, "ClockWidget_UpdateStateB", "scene"),
    labelled(0x020A59BC, "ClockWidget_RunStateMachine", "scene"),
    labelled(0x020B3134, "Schedule_DispatchEventLoad", "scene selection"),
    handler(0x020B7A68, "UiFlow_ThunkTertiary", kNoShadow, &natives::UiFlow_ThunkTertiary),
    labelled(0x020B7B3C, "UiChoice_ResetPrimary", "continue"),
    labelled(0x020B7B5C, "UiChoice_ResetSecondary", "continue"),
    labelled(0x020B7B80, "UiChoice_DispatchInput", "continue"),
    handler(0x020B85E0, "UiInput_Reset", kNoShadow, &natives::UiInput_Reset),
    handler(0x020B96CC, "UiSelection_SetValue", kNoShadow, &natives::UiSelection_SetValue),
    labelled(0x020B96DC, "FlowState_InitSingleton", "flow state"),
    labelled(0x020D2C38, "SprFx_SelectDataMu_d2c38", "calendar"),
    handler(0x020D9FC8, "RandEvent_InvokeCallbackData_d9fc8", kNoShadow, &natives::RandEvent_InvokeCallbackData_d9fc8),
    handler(0x020EF978, "Overlay_Load", kNoShadow, &natives::Overlay_Load),
    handler(0x020EF9EC, "Overlay_Unload", kNoShadow, &natives::Overlay_Unload),
    handler(0x020EFA50, "Overlay_IsLoaded", kCompare, &natives::Overlay_IsLoaded),
    labelled(0x02158298, "ov02 scene sub-screen", "scene"),
    labelled(0x021582F4, "ov02 scene poll", "scene"),
    labelled(0x0215836C, "ov02 scene poll", "scene"),
    labelled(0x021583E4, "ov02 scene sub-screen", "scene"),
    labelled(0x0215847C, "ov02 scene poll", "scene"),
    labelled(0x02158584, "ov02 scene poll", "scene"),
    labelled(0x02159888, "ov02 scene sub-screen", "scene"),
    labelled(0x021598D4, "ov02 scene sub-screen", "scene"),
    labelled(0x02159A6C, "ov02 scene poll", "scene"),
    labelled(0x02159A88, "ov02 scene poll", "scene"),
    labelled(0x02159A98, "ov02 scene sub-screen", "scene"),
    labelled(0x02159C84, "ov02 scene poll", "scene"),
    labelled(0x0215A148, "ov02 scene poll", "scene"),
    labelled(0x02161528, "ov00 boot pass done", "boot"),
    labelled(0x02161674, "ov00 boot pass", "boot"),
    labelled(0x0216168C, "ov00 boot pass", "boot"),
    labelled(0x021616A8, "ov00 boot pass", "boot"),
    labelled(0x0216A920, "ov20/ov43 time screens", "continue"),
    labelled(0x0216A938, "ov20/ov43 time screens", "continue"),
    labelled(0x0216A9A8, "ov13 title screen", "title"),
    labelled(0x0216AB44, "ov20/ov43 time screens", "continue"),
    labelled(0x0216AC5C, "ov20/ov43 time screens", "continue"),
};

// The merge in walk_tables below takes the lowest front address of each table on every step, so
// the game table has to ascend; this check rejects an out-of-order row at compile time.
static_assert(strictly_ascending(kGameNatives));

// Counts the game rows of one kind. It runs only inside the static_assert below, so it costs
// nothing at run time.
constexpr std::size_t count_kind(NativeKind kind) {
  return std::ranges::count_if(kGameNatives, [kind](const NativeRow& r) { return r.entry.kind == kind; });
}
// These counts pin the table's makeup. Adding a row, removing one, or switching a row between
// handler, labelled, named and none fails the build until the matching number here is updated, so
// a changed row kind cannot go unnoticed.
static_assert(count_kind(NativeKind::Handler) == 123 && count_kind(NativeKind::Labelled) == 87 &&
              count_kind(NativeKind::Named) == 7 && count_kind(NativeKind::None) == 2);

// The game addresses offered for hooking, read as list 1 by candidate(). They need not ascend,
// because list_hooked_addresses sorts what it collects. An entry is returned as hooked only if
// hooked() accepts it, so an address whose merged entry is not Handler or Labelled is skipped.
constexpr std::array<std::uint32_t, 64> kGameCandidates{
    0x02001A58, 0x020019E4, 0x0201E88C, 0x0201E874, 0x0201E8D4, 0x0201E8EC,
    0x0202CAF0, 0x020307B8, 0x020211E8, 0x020211B0, 0x0202F3FC, 0x020333C8,
    0x02033180, 0x0201A73C, 0x0201A950, 0x020414BC, 0x02041DE0, 0x02041E1C,
    0x02084ED4, 0x020410E0, 0x020537F0, 0x020885F4, 0x0208A1F0, 0x0208A200,
    0x02087538, 0x0208757C, 0x02088298, 0x02088288, 0x02085018, 0x020875FC,
    0x0208A344, 0x0208A488, 0x0208A5E4, 0x02085360, 0x02085568, 0x02004DCC,
    0x02019A10, 0x020135D0, 0x02012694, 0x0201107C, 0x02011068, 0x02011454,
    0x02011650, 0x020112CC, 0x02011398, 0x0204948C, 0x020485D0, 0x020490E0,
    0x02000950, 0x0201EF8C, 0x01FF8000, 0x0201FD44, 0x0201FCE4, 0x0201FC2C,
    0x0201E678, 0x0201FB18, 0x0201FBA0, 0x0206FC6C, 0x02084A94, 0x0208475C,
    0x02084A48, 0x0208BB14, 0x0208BA18, 0x020507FC,
};

// The answer for every address any of the three tables lists, merged at compile time into one sorted
// index, so that a lookup is one bisection over packed addresses. The SDK table wins over the game
// table, and both over the symbol table's names.
using sdk::detail::kSdkNatives;
using natives::detail::kSymbols;

// Calls visit(address, entry) for every listed address, ascending.
template <class Visit>
constexpr void walk_tables(Visit visit) {
  // i, j and k index the SDK, game and symbol tables. Each loop step visits the smallest front
  // address among the three.
  std::size_t i = 0, j = 0, k = 0;
  // An exhausted table reports kEnd, so min() ignores it. Once all three report kEnd the walk
  // ends. A table listing 0xFFFFFFFF would have that row mistaken for the end, which the assertion
  // after kIndex rules out.
  constexpr std::uint32_t kEnd = 0xFFFFFFFF;  // no table lists it (asserted below)
  for (;;) {
    const std::uint32_t s = i < kSdkNatives.size() ? kSdkNatives[i].address : kEnd;
    const std::uint32_t g = j < kGameNatives.size() ? kGameNatives[j].address : kEnd;
    const std::uint32_t y = k < kSymbols.size() ? kSymbols[k].address : kEnd;
    // Example: fronts s=0x100, g=0x100, y=0x080 give a=0x080. Only the symbol is visited and only
    // k advances. On the next step a=0x100, and both s and g match.
    const std::uint32_t a = std::min({s, g, y});
    // Reached only when every table is exhausted, because real addresses stay below kEnd.
    if (a == kEnd) return;
    // The order of these tests sets the precedence: an SDK row shadows a game row at the same
    // address, and either one shadows a symbol name.
    if (s == a)
      visit(a, kSdkNatives[i].entry);
    else if (g == a)
      visit(a, kGameNatives[j].entry);
    else
      visit(a, NativeEntry{NativeKind::Named, nullptr, {}, kSymbols[k].name, false});
    // Every table whose front equals a advances, not only the one visited. A shared address
    // therefore yields one merged entry, and the losing rows are dropped instead of being visited
    // on a later step.
    i += s == a;
    j += g == a;
    k += y == a;
  }
}

// First pass over the tables, made only to size MergedIndex's arrays. It gives the number of
// distinct listed addresses, which can be lower than the three table sizes added together.
constexpr std::size_t count_listed() {
  std::size_t n = 0;
  walk_tables([&n](std::uint32_t, const NativeEntry&) { ++n; });
  return n;
}

// Two parallel arrays: addresses[n] is the key for entries[n]. Keeping the addresses packed on
// their own lets the bisection read only 32-bit keys.
struct MergedIndex {
  std::array<std::uint32_t, count_listed()> addresses{};
  std::array<NativeEntry, count_listed()> entries{};
};

// Second pass of the same walk, so it visits exactly count_listed() addresses. n therefore stays
// within both arrays, and compile-time evaluation would reject any overrun.
constexpr MergedIndex merge_tables() {
  MergedIndex index;
  std::size_t n = 0;
  walk_tables([&](std::uint32_t a, const NativeEntry& e) {
    index.addresses[n] = a;
    index.entries[n] = e;
    ++n;
  });
  return index;
}

// Built entirely at compile time. At run time the merged index is a read-only constant, and
// nothing allocates or sorts it.
constexpr MergedIndex kIndex = merge_tables();
// A table's largest address sits at its back, so these checks keep every real address below the
// kEnd sentinel that walk_tables uses.
static_assert(kSdkNatives.back().address != 0xFFFFFFFF && kGameNatives.back().address != 0xFFFFFFFF &&
              kSymbols.back().address != 0xFFFFFFFF);
// No neighbour pair may have the first address at or above the second, so the merged addresses
// strictly increase. The bisection in lookup_native depends on this, and it also catches an SDK or
// symbol table that is out of order.
static_assert(std::ranges::adjacent_find(kIndex.addresses, std::ranges::greater_equal{}) == kIndex.addresses.end());

// Returned for any address no table lists, and when the bisection lands on a different address. It
// has no handler and the name "?".
constexpr NativeEntry kUnnamed{NativeKind::Named, nullptr, {}, "?", false};

// An address counts as hooked only if it is at or below kLastHookedAddress and its entry is
// Handler or Labelled. Named and None rows never qualify. It goes through lookup_native, so an
// installed override can change the answer.
bool hooked(std::uint32_t address) {
  // This bound rejects the address before any lookup, whatever row it has.
  if (address > kLastHookedAddress) return false;
  const NativeKind kind = lookup_native(address).kind;
  return kind == NativeKind::Handler || kind == NativeKind::Labelled;
}

// Candidate `index` of list `list`, none past the list's end.
std::optional<std::uint32_t> candidate(std::size_t list, std::size_t index) {
  // Lists are numbered 0 for symbol addresses, 1 for kGameCandidates and 2 for SDK native
  // addresses. next_hooked_address visits them in that order.
  switch (list) {
    case 0:
      return index < kSymbols.size() ? std::optional(kSymbols[index].address) : std::nullopt;
    case 1:
      return index < kGameCandidates.size() ? std::optional(kGameCandidates[index]) : std::nullopt;
    case 2:
      return index < kSdkNatives.size() ? std::optional(kSdkNatives[index].address) : std::nullopt;
    // Any list number from kCandidateLists on has no candidates. This is also what makes the
    // cursor loop stop.
    default:
      return std::nullopt;
  }
}

// Must equal the number of cases in candidate(). If it were larger, the cursor would step through
// empty lists; if smaller, later lists would never be scanned.
constexpr std::size_t kCandidateLists = 3;

}  // namespace

// Both spans refer to arrays with static storage, so they stay valid for the whole run and never
// dangle.
std::span<const NativeRow> game_native_rows() { return kGameNatives; }
std::span<const std::uint32_t> game_hook_candidates() { return kGameCandidates; }

namespace {
// Empty until set_lookup_override installs one. lookup_native consults it ahead of the merged
// index on every call.
LookupOverride lookup_override = nullptr;
}

// Passing nullptr removes the override and returns lookups to the merged index alone.
void set_lookup_override(LookupOverride lookup) { lookup_override = lookup; }

// Answers a native lookup for one address. An installed override may answer first; otherwise the
// result is the merged entry for that exact address, or kUnnamed.
NativeEntry lookup_native(std::uint32_t address) {
  if (lookup_override) [[unlikely]] {
    // An override that returns nullopt does not hide the tables: the lookup falls through to the
    // merged index for that address.
    if (const std::optional<NativeEntry> entry = lookup_override(address)) return *entry;
  }
  // Bisection without branches on the data: the last listed address not above `address`.
  const std::uint32_t* base = kIndex.addresses.data();
  // The merged index is never empty, because each table has a back() checked above.
  std::size_t n = kIndex.addresses.size();
  // Each step keeps base on an address not above the target and shrinks the window by half. The
  // loop ends with n=1 and base at the last such address, or at the first slot if the target lies
  // below every address.
  while (n > 1) {
    const std::size_t half = n / 2;
    // Example with addresses {10,20,30,40} and target 30. First n=4, half=2: base[2]=30≤30, so
    // base moves two slots and n=2. Then half=1: base[1]=40>30, so base stays and n=1. *base is
    // 30, so entry 2 is returned.
    base = base[half] <= address ? base + half : base;
    // Subtracting half, not halving n, keeps the rest of the window when n is odd. For n=3 and
    // half=1, two slots remain.
    n -= half;
  }
  // The bisection finds the nearest address not above the target, so this check turns a near miss
  // into kUnnamed. With the same four addresses, 25 ends on 20 and 5 ends on 10, and both return
  // kUnnamed.
  if (*base != address) return kUnnamed;
  // The slot's offset from the start of the addresses array is its index into the parallel entries
  // array.
  return kIndex.entries[static_cast<std::size_t>(base - kIndex.addresses.data())];
}

// Returns the next hooked address after the cursor's position, or nullopt once every list is
// spent. Repeated calls with one cursor walk list 0, then 1, then 2, in their stored order.
std::optional<std::uint32_t> next_hooked_address(HookCursor& cursor) {
  while (cursor.list < kCandidateLists) {
    const auto address = candidate(cursor.list, cursor.index);
    // The current list is used up, so the cursor moves to the start of the next one. When list
    // reaches kCandidateLists the loop exits, and any later call returns nullopt at once.
    if (!address) {
      ++cursor.list;
      cursor.index = 0;
      continue;
    }
    // The index advances before the test, so a caller resuming after a returned address continues
    // with the next candidate instead of getting the same address again.
    ++cursor.index;
    if (hooked(*address)) return address;
  }
  return std::nullopt;
}

// Gathers every hooked candidate from all three lists into one ascending list without repeats.
std::vector<std::uint32_t> list_hooked_addresses() {
  std::vector<std::uint32_t> out;
  HookCursor cursor;
  while (const auto address = next_hooked_address(cursor)) out.push_back(*address);
  // An address can appear in more than one list, for example both as a symbol and as a game
  // candidate. std::ranges::unique removes only adjacent repeats, so the sort must come first.
  std::ranges::sort(out);
  const auto [first, last] = std::ranges::unique(out);
  // unique moves the repeats to the tail and returns that range, so erasing it leaves exactly one
  // copy of each address.
  out.erase(first, last);
  return out;
}

}  // namespace ext
