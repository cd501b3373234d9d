// Overlay 6's profile-text hooks: the call entry's diversion to them while overlay 6 is loaded, and
// their choice between drawing a Latin text themselves and running the game's own routine. The
// game's routines they call are small recording stubs.
#include "natives/game/overlay6_text.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/guest_call.h"
#include "support/native_machine.h"

namespace {

using ext::NativeArg;

// The two hooked entry points come from the natives header, so these tests follow whatever
// addresses the hooks are registered at.
constexpr std::uint32_t kEntry = natives::kProfileTextEntry;
constexpr std::uint32_t kById = natives::kProfileTextById;
constexpr std::uint32_t kTextWidth = 0x02084768;
constexpr std::uint32_t kDrawText = 0x02084328;
constexpr std::uint32_t kTextById = 0x0209EDE4;
constexpr std::uint32_t kCells = 0x020E5000;  // eight words per stub: r0-r3, then four stack words
constexpr std::uint32_t kText = 0x020E6000;
// Filled into every stub cell before each case, so a stub that never ran leaves this word in
// place.
constexpr std::uint32_t kUntouched = 0xEEEEEEEE;
// The two game results differ from each other and from the hooks' 0, so a result shows which
// routine answered.
constexpr std::uint32_t kEntryGameResult = 0x61;
constexpr std::uint32_t kByIdGameResult = 0x62;

// ldr r12,[pc,#28]; stmia r12!,{r0-r3}; ldmia sp,{r0-r3}; stmia r12!,{r0-r3}; ldr r0,[pc,#8]; bx lr;
// 0; 0; result; cell
std::array<std::uint32_t, 10> recording_stub(std::uint32_t cell, std::uint32_t result) {
  // The cell address sits at index 9 and the result at index 8, the slots the two pc-relative
  // loads in the comment above reach: 0 + 8 + 28 = 36 bytes and 16 + 8 + 8 = 32 bytes.
  return {0xE59FC01C, 0xE8AC000F, 0xE89D000F, 0xE8AC000F, 0xE59F0008, 0xE12FFF1E, 0, 0, result, cell};
}

// The enumerator's value picks the stub's cell: stub n records at kCells + 0x20 * n, so ByIdGame
// writes at kCells + 0x80.
enum Stub : std::uint32_t { Width, Draw, TextById, EntryGame, ByIdGame };

class Overlay6Text : public support::NativeMachine {
 protected:
  // The tests call SetUp again for each case, so this also resets every cell and the overlay list
  // between cases.
  void SetUp() override {
    GUEST_KIT_REQUIRE_ROUTINES();
    NativeMachine::SetUp();
    // The width stub answers 40 for any text.
    place(kTextWidth, Width, 40);
    place(kDrawText, Draw, 0x55);
    // The lookup stub returns kText, so the text a case puts there is what the hook reads back.
    place(kTextById, TextById, kText);
    // The two hooked addresses also get recording stubs, standing in for the game's own routines
    // that run when a hook declines.
    place(kEntry, EntryGame, kEntryGameResult);
    place(kById, ByIdGame, kByIdGameResult);
    // Proportional widths are present by default; the cases that need them absent reset this
    // afterwards.
    machine->widths = natives::ProportionalWidths{};
    load_overlay(6);
  }

  void place(std::uint32_t at, Stub stub, std::uint32_t result) {
    const auto words = recording_stub(kCells + 0x20 * stub, result);
    for (std::size_t i = 0; i < words.size(); ++i) ram::write(bus(), at + 4 * static_cast<std::uint32_t>(i), words[i], 4);
    // Refilling the cell with the marker erases whatever an earlier case recorded there.
    for (std::uint32_t i = 0; i < 8; ++i) ram::write(bus(), kCells + 0x20 * stub + 4 * i, kUntouched, 4);
  }
  // As the overlay loader leaves it: the list holds the overlay, and the hook addresses are marked.
  void load_overlay(std::optional<std::uint32_t> id) {
    machine->loaded_overlays.clear();
    // With no id the list stays empty, which matches no overlay.
    if (id) machine->loaded_overlays.push_back({*id, 0x0217C000, 0x02180000});
    // A hook is marked only when its overlay equals id; an empty id compares unequal to every
    // overlay, so all hooks are cleared.
    for (const auto& hook : natives::kOverlayHooks) {
      if (hook.overlay == id) ram::set_hook(bus(), hook.address);
      else ram::clear_hook(bus(), hook.address);
    }
  }
  std::vector<std::uint32_t> cell(Stub stub, std::uint32_t words) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < words; ++i) out.push_back(ram::read(bus(), kCells + 0x20 * stub + 4 * i, 4));
    return out;
  }
  // Looks only at the stored r0, so a call made with r0 equal to the marker would count as no
  // call.
  bool called(Stub stub) { return cell(stub, 1)[0] != kUntouched; }
  // The units one call of a stub costs when interpreted.
  std::uint64_t stub_cost(std::uint32_t at, Stub stub) {
    // The probe call writes to the cell, so the cell is saved first and restored afterwards to
    // keep the probe from looking like a real call.
    const auto saved = cell(stub, 8);
    call(at, {1});
    for (std::uint32_t i = 0; i < 8; ++i) ram::write(bus(), kCells + 0x20 * stub + 4 * i, saved[i], 4);
    return charged;
  }
  // count is the number of arguments the callee sees and may be smaller than words, as in the "not
  // passed" cases.
  std::uint32_t call_with(std::uint32_t address, const std::vector<std::uint32_t>& words, std::uint32_t count) {
    std::vector<NativeArg> args;
    for (const std::uint32_t w : words) args.push_back(NativeArg::word(w));
    const std::uint64_t before = units();
    const std::uint32_t result = ext::call(*machine, host, address, args, count);
    // charged holds only this call's units, read by the tests right after it.
    charged = units() - before;
    return result;
  }
};

TEST_F(Overlay6Text, TheCallEntryDivertsToTheHooksOnlyWhileOverlay6IsLoaded) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> overlay;
    bool from_interpreted_code, native;
  };
  const Case cases[] = {
      {"overlay 6 loaded", 6, false, true},
      {"overlay 6 loaded, reached by interpreted code", 6, true, true},
      {"another overlay in its place", 7, false, false},
      {"another overlay, reached by interpreted code", 7, true, false},
      {"no overlay", {}, false, false},
  };
  for (const Case& c : cases) {
    SetUp();
    put(kText, std::string("Abc\0", 4));
    load_overlay(c.overlay);
    std::uint32_t result = 0;
    if (c.from_interpreted_code) {
      // The first argument of the interpreted call routine is the target address; three arguments
      // follow.
      const NativeArg args[4] = {NativeArg::word(kEntry), NativeArg::word(1), NativeArg::word(kText),
                                 NativeArg::word(3)};
      result = interp::call_guest(*machine, host, kit.routine(support::Routine::ArmCall), args, 4);
    } else {
      result = call_with(kEntry, {1, kText, 3, 100}, 4);
    }
    // The hook answers 0; when it is not taken, the game stub's result comes back instead.
    EXPECT_EQ(result, c.native ? 0u : kEntryGameResult) << c.name;
    EXPECT_EQ(called(Draw), c.native) << c.name;
    EXPECT_EQ(called(EntryGame), !c.native) << c.name;
    // The entry's hook mark follows overlay 6 alone, whichever way the entry was reached.
    EXPECT_EQ(ram::hook_marked(bus(), kEntry), c.overlay == 6u) << c.name;
    EXPECT_TRUE(machine->messages.empty()) << c.name;
  }
}

TEST_F(Overlay6Text, EntryDrawsALatinTextThroughTheGeneralRoutine) {
  struct Case {
    const char* name;
    std::string text;
    bool widths;
    std::uint32_t count, seventh;
    std::optional<std::uint32_t> x;  // drawn at x; none: the game's routine ran
  };
  const Case cases[] = {
      {"right-aligned", std::string("Abc\0", 4), true, 7, 1, 72},
      {"seventh argument 0", std::string("Abc\0", 4), true, 7, 0, 100},
      {"seventh argument not passed", std::string("Abc\0", 4), true, 6, 1, 100},
      {"a Latin letter after Japanese", std::string("\x82\xA0z\0", 4), true, 7, 1, 72},
      {"Japanese only", std::string("\x82\xA0\x82\xA2\0", 5), true, 7, 1, {}},
      {"empty text", std::string("\0", 1), true, 7, 1, {}},
      {"no proportional widths", std::string("Abc\0", 4), false, 7, 1, {}},
  };
  const std::uint64_t width_cost = stub_cost(kTextWidth, Width);
  const std::uint64_t draw_cost = stub_cost(kDrawText, Draw);
  // Index 3, 100, is the x that is either passed through or replaced; index 6 is the seventh
  // argument each case overrides.
  const std::vector<std::uint32_t> words = {0xA0, kText, 0xA2, 100, 0xA4, 0xA5, 1, 0xA7};
  for (const Case& c : cases) {
    SetUp();
    put(kText, c.text);
    if (!c.widths) machine->widths.reset();
    std::vector<std::uint32_t> args = words;
    args[6] = c.seventh;
    // With count 6 the seventh word is never passed, so the hook draws at the x it was given.
    const std::uint32_t result = call_with(kEntry, args, c.count);
    if (c.x) {
      EXPECT_EQ(result, 0u) << c.name;
      EXPECT_EQ(cell(Width, 1), std::vector<std::uint32_t>{kText}) << c.name;
      // The first three arguments reach the draw routine unchanged and x takes the fourth place.
      EXPECT_EQ(cell(Draw, 8), (std::vector<std::uint32_t>{0xA0, kText, 0xA2, *c.x, 0, 0, 2, 32})) << c.name;
      EXPECT_EQ(charged, 40 + width_cost + draw_cost) << c.name;
      EXPECT_FALSE(called(EntryGame)) << c.name;
    } else {
      EXPECT_EQ(result, kEntryGameResult) << c.name;
      EXPECT_FALSE(called(Width) || called(Draw)) << c.name;
      // The game's routine gets the first four arguments in registers, just as they were passed.
      EXPECT_EQ(cell(EntryGame, 4), std::vector<std::uint32_t>(args.begin(), args.begin() + 4)) << c.name;
    }
    EXPECT_TRUE(ram::hook_marked(bus(), kEntry)) << c.name;
  }
}

TEST_F(Overlay6Text, ByIdLeavesOutALatinTextWithinItsByteLimit) {
  struct Case {
    const char* name;
    std::string text;
    bool widths;
    std::uint32_t count, limit;
    bool left_out;
  };
  // The Latin letter sits at byte 3, so a limit of 4 covers it and a limit of 3 does not.
  const std::string latin_fourth("\x82\xA0\x82" "A\0", 5);
  const Case cases[] = {
      {"Latin letter within the limit", latin_fourth, true, 5, 4, true},
      {"Latin letter past the limit", latin_fourth, true, 5, 3, false},
      {"limit 0", std::string("A\0", 2), true, 5, 0, false},
      {"negative limit", std::string("A\0", 2), true, 5, 0xFFFFFFFF, false},
      {"limit not passed", std::string("A\0", 2), true, 4, 9, false},
      {"NUL before the Latin letter", std::string("\x82\0A\0", 4), true, 5, 9, false},
      {"Japanese only", std::string("\x82\xA0\x82\xA2\0", 5), true, 5, 9, false},
      {"no proportional widths", std::string("A\0", 2), false, 5, 9, false},
  };
  const std::uint64_t lookup_cost = stub_cost(kTextById, TextById);
  // The lookup receives only the low bits of arguments 1 to 3: 0x12345678 becomes 0x5678, 0x1FF
  // becomes 0xFF and 0xABCDEF becomes 0xCDEF.
  const std::vector<std::uint32_t> words = {0xB0, 0x12345678, 0x1FF, 0xABCDEF};
  for (const Case& c : cases) {
    SetUp();
    put(kText, c.text);
    if (!c.widths) machine->widths.reset();
    std::vector<std::uint32_t> args = words;
    // The limit is the fifth argument; a count of 4 leaves it unpassed.
    args.push_back(c.limit);
    const std::uint32_t result = call_with(kById, args, c.count);
    EXPECT_EQ(result, c.left_out ? 0u : kByIdGameResult) << c.name;
    EXPECT_EQ(called(ByIdGame), !c.left_out) << c.name;
    if (c.left_out) {
      EXPECT_EQ(cell(TextById, 3), (std::vector<std::uint32_t>{0x5678, 0xFF, 0xCDEF})) << c.name;
      EXPECT_EQ(charged, 30 + lookup_cost) << c.name;
    } else {
      // When the text is not left out, the game's routine receives the four register arguments
      // untouched.
      EXPECT_EQ(cell(ByIdGame, 4), words) << c.name;
    }
  }
}

}  // namespace
