// The call-through routines as data: each names the static word that holds its target and where the
// words it passes come from. The words are all read before the call; the natives write nothing
// themselves and charge no time of their own.
#include "natives/game/call_through.h"

#include <algorithm>
#include <array>

#include "core/machine.h"
#include "core/ram.h"
#include "natives/game/guest_words.h"
#include "natives/game/memory.h"

namespace natives {

namespace {

// Tells word_of how to read a Word's value: as the word itself, as an address of a static word, as
// a save-data global's name, or, for Argument0, not at all.
enum class From : std::uint8_t {
  Constant,     // the value itself
  StaticWord,   // the static word at the value
  Argument0,    // the native's own first argument
  SaveField1ec  // the word at +0x1EC of the save-data object whose global the value names
};

struct Word {
  From from = From::Constant;
  std::uint32_t value = 0;
};

// One row per native. With forwards set, count and words are ignored; otherwise the first count
// entries of words are passed in order, so count must not exceed 3, the length of words.
struct CallThrough {
  std::uint32_t target;  // the static word holding the routine's address
  bool forwards;         // passes on the native's first four arguments; `words` unused
  std::uint32_t count;
  std::array<Word, 3> words;
};

// count and words are left zeroed because a forwarding row never reads them.
constexpr CallThrough forwarding(std::uint32_t target) { return {target, true, 0, {}}; }
// Entries of words past count default to Constant 0 and are never read; kClockHook1, for example,
// fills one of three.
constexpr CallThrough passing(std::uint32_t target, std::uint32_t count, std::array<Word, 3> words) {
  return {target, false, count, words};
}
constexpr Word constant(std::uint32_t v) { return {From::Constant, v}; }

// Caps forwarded arguments and sizes the word buffer in call_through, which also holds a passing
// row's at most three words.
constexpr std::uint32_t kMaxForwarded = 4;

// Each word is read when the native runs, not when the table is built, so StaticWord and
// SaveField1ec see the current image and memory.
std::uint32_t word_of(runtime::Machine& m, const Word& w, ext::NativeArgs args, std::uint32_t count) {
  switch (w.from) {
    case From::Constant:
      return w.value;
    case From::StaticWord:
      return rom::read_static_word(m, w.value);
    case From::Argument0:
      return ext::arg(args, count, 0);
    case From::SaveField1ec:
      // global_object finds the object through the global named by value, and the 32-bit word
      // 0x1EC past its address is passed.
      return ram::read32(m.bus, global_object(m, w.value) + 0x1EC);
  }
  // Never reached for the four enumerators; it keeps every path returning a value.
  return 0;
}

// Reads the target from its static word, gathers every word into a local buffer first, then makes
// one guest call; the callee's return value becomes the native's.
std::uint32_t call_through(runtime::Machine& m, ext::Host& host, ext::NativeArgs args, std::uint32_t count,
                           const CallThrough& row) {
  const std::uint32_t target = rom::read_static_word(m, row.target);
  std::array<std::uint32_t, kMaxForwarded> words{};
  std::uint32_t n = 0;
  if (row.forwards) {
    // As many as the call passed (the list's length bounds the count), four at most.
    n = static_cast<std::uint32_t>(std::min<std::size_t>({count, args.size(), kMaxForwarded}));
    for (std::uint32_t i = 0; i < n; ++i) words[i] = ext::arg(args, count, i);
  } else {
    n = row.count;
    // Words are gathered in row order; kClearObject, for instance, passes the native's first
    // argument, then 0, then 0x29C.
    for (std::uint32_t i = 0; i < n; ++i) words[i] = word_of(m, row.words[i], args, count);
  }
  // n is given both as the span's length and as the word count of the call.
  return call_guest_pointer(m, host, target, std::span(words.data(), n), n);
}

// These six rows pass on up to four of the native's arguments unchanged.
constexpr CallThrough kGfxResHook = forwarding(0x02047D48);
constexpr CallThrough kBgLoadHook = forwarding(0x02047D54);
constexpr CallThrough kSceneLoopA = forwarding(0x0209F508);
constexpr CallThrough kSceneLoopB = forwarding(0x0209F654);
constexpr CallThrough kUiFlowTertiary = forwarding(0x020B7A70);
constexpr CallThrough kRandEvent = forwarding(0x020D9FD0);
constexpr CallThrough kClockHook1 = passing(0x0205F0D8, 1, {constant(1)});
constexpr CallThrough kClockHook0 = passing(0x0205F0E8, 1, {constant(0)});
constexpr CallThrough kSetBitRange = passing(0x020536D0, 2, {constant(0x00100000), constant(0x00000100)});
// Passes the word stored at 0x02057A30, read on every call, not the number 0x02057A30 itself.
constexpr CallThrough kFlagsHookConst = passing(0x02057A34, 1, {Word{From::StaticWord, 0x02057A30}});
constexpr CallThrough kFadeCallbackA = passing(0x02091778, 1, {constant(32)});
// 0x0209435C names the save-data object's global; the word passed is the one at +0x1EC of that
// object.
constexpr CallThrough kSaveField1ec = passing(0x02094360, 1, {Word{From::SaveField1ec, 0x0209435C}});
// Argument0 ignores its value of 0; the first word is always the native's own first argument.
constexpr CallThrough kClearObject = passing(0x0208758C, 3, {Word{From::Argument0, 0}, constant(0), constant(0x29C)});

}  // namespace

// Each native below only picks its row, and the row alone decides the target and the words passed.
std::uint32_t GfxRes_CallHookPtr(runtime::Machine& m, ext::Host& h, ext::NativeArgs a, std::uint32_t c) {
  return call_through(m, h, a, c, kGfxResHook);
}
std::uint32_t BgLoad_CallHookPtr(runtime::Machine& m, ext::Host& h, ext::NativeArgs a, std::uint32_t c) {
  return call_through(m, h, a, c, kBgLoadHook);
}
std::uint32_t SceneLoop_NopCallbackA(runtime::Machine& m, ext::Host& h, ext::NativeArgs a, std::uint32_t c) {
  return call_through(m, h, a, c, kSceneLoopA);
}
std::uint32_t SceneLoop_NopCallbackB(runtime::Machine& m, ext::Host& h, ext::NativeArgs a, std::uint32_t c) {
  return call_through(m, h, a, c, kSceneLoopB);
}
std::uint32_t UiFlow_ThunkTertiary(runtime::Machine& m, ext::Host& h, ext::NativeArgs a, std::uint32_t c) {
  return call_through(m, h, a, c, kUiFlowTertiary);
}
std::uint32_t RandEvent_InvokeCallbackData_d9fc8(runtime::Machine& m, ext::Host& h, ext::NativeArgs a,
                                                 std::uint32_t c) {
  return call_through(m, h, a, c, kRandEvent);
}
std::uint32_t GameClock_CallHookWith1(runtime::Machine& m, ext::Host& h, ext::NativeArgs a, std::uint32_t c) {
  return call_through(m, h, a, c, kClockHook1);
}
std::uint32_t GameClock_CallHookWith0(runtime::Machine& m, ext::Host& h, ext::NativeArgs a, std::uint32_t c) {
  return call_through(m, h, a, c, kClockHook0);
}
std::uint32_t GameFlags_SetBitRange(runtime::Machine& m, ext::Host& h, ext::NativeArgs a, std::uint32_t c) {
  return call_through(m, h, a, c, kSetBitRange);
}
std::uint32_t GameFlags_CallHookWithConst(runtime::Machine& m, ext::Host& h, ext::NativeArgs a, std::uint32_t c) {
  return call_through(m, h, a, c, kFlagsHookConst);
}
std::uint32_t FadeState_InvokeCallbackA(runtime::Machine& m, ext::Host& h, ext::NativeArgs a, std::uint32_t c) {
  return call_through(m, h, a, c, kFadeCallbackA);
}
std::uint32_t SaveData_InvokeCallbackWithField1ec(runtime::Machine& m, ext::Host& h, ext::NativeArgs a,
                                                  std::uint32_t c) {
  return call_through(m, h, a, c, kSaveField1ec);
}
std::uint32_t Screen_ClearObject(runtime::Machine& m, ext::Host& h, ext::NativeArgs a, std::uint32_t c) {
  return call_through(m, h, a, c, kClearObject);
}

}  // namespace natives
