// Key names and labels, the key bindings and rebinding, the keyboard mask the bound keys drive, and
// the stylus position from the mouse.
#include "game/input.h"

#include <gtest/gtest.h>

#include "util.h"

namespace {

using game::KeyEffect;
using game::KeyEvent;

// Key symbols as the window reports them.
constexpr std::uint32_t kReturn = 0xff0d, kLeft = 0xff51, kDown = 0xff54, kShiftL = 0xffe1, kF5 = 0xffc2,
                        kDeadAcute = 0xfe51, kSpace = 0x20, kBackSpace = 0xff08;

KeyEvent typed(char32_t c, std::uint32_t code, bool pressed = true, bool control = false) {
  // Latin-1 characters are their own key symbols.
  return KeyEvent{static_cast<std::uint32_t>(c < 0x100 ? c : 0x01000000 | c), c, code, pressed, control};
}
KeyEvent named(std::uint32_t keyval, std::uint32_t code, bool pressed = true) {
  return KeyEvent{keyval, 0, code, pressed, false};
}

TEST(KeyName, GivesTheTypedCharacterOrTheW3cName) {
  struct Case {
    KeyEvent key;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {typed(U'x', 53), "x"},
      {typed(U'X', 53), "X"},
      {typed(U'\u00e4', 48), "\u00e4"},
      {typed(U'\u0436', 48), "\u0436"},
      {named(kReturn, 36), "Enter"},
      {named(0xff8d, 104), "Enter"},
      {named(kBackSpace, 22), "Backspace"},
      {named(game::kKeyEscape, 9), "Escape"},
      {named(kSpace, 65), "Space"},
      {named(kLeft, 113), "ArrowLeft"},
      {named(kDown, 116), "ArrowDown"},
      {named(kShiftL, 50), "Shift"},
      {named(kF5, 71), "F5"},
      {named(game::kKeyF11, 95), "F11"},
      {named(kDeadAcute, 21), std::nullopt},
      {named(0x1008ff13, 123), std::nullopt},  // a media key that types nothing
      {KeyEvent{0x61, 0x01, 38, true, true}, std::nullopt},  // a control character
  };
  for (const auto& c : cases) EXPECT_EQ(game::key_name(c.key), c.want) << std::hex << c.key.keyval;
}

TEST(KeyLabel, ShowsNamesAsTheMenusDo) {
  const std::pair<std::string, std::string> cases[] = {
      {" ", "Space"},         {"Space", "Space"},          {"ArrowLeft", "\u2190"}, {"ArrowUp", "\u2191"},
      {"ArrowRight", "\u2192"}, {"ArrowDown", "\u2193"},    {"x", "X"},               {"X", "X"},
      {"\u00e4", "\u00c4"},   {"\u0436", "\u0436"},        {"1", "1"},               {"Enter", "Enter"},
      {"Backspace", "Backspace"}, {"F11", "F11"},           {"", ""},                 {"xy", "xy"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(game::key_label(name), want) << name;
}

TEST(KeyBindings, ReadFromTheSettingsWithDefaultsForWhatIsNotAString) {
  struct Case {
    const char* json;
    std::vector<std::pair<std::size_t, std::string>> changed;  // from the defaults
  };
  const std::vector<Case> cases = {
      {R"({})", {}},
      {R"({"keys": 3})", {}},
      {R"({"keys": ["x"]})", {}},
      {R"({"keys": {"A": "p", "Y": ""}})", {{0, "p"}, {11, ""}}},
      {R"({"keys": {"B": 5, "Start": null, "L": "F11", "Down": "ArrowUp"}})", {{9, "F11"}, {7, "ArrowUp"}}},
      {R"({"keys": {"a": "p"}})", {}},
  };
  for (const auto& c : cases) {
    game::KeyBindings want = game::DEFAULT_KEYS;
    for (const auto& [i, name] : c.changed) want[i] = name;
    EXPECT_EQ(game::read_key_bindings(nlohmann::json::parse(c.json)), want) << c.json;
  }
  EXPECT_EQ(game::read_key_bindings(nlohmann::json::array()), game::DEFAULT_KEYS);
}

TEST(Keyboard, BoundKeysDriveTheirButtonsUntilTheirPhysicalKeyIsReleased) {
  game::KeyboardState kb;
  EXPECT_EQ(game::key_event(kb, typed(U'x', 53)), KeyEffect::None);
  EXPECT_EQ(kb.mask, 1u << 0);
  game::key_event(kb, named(kReturn, 36));
  EXPECT_EQ(kb.mask, (1u << 0) | (1u << 3));
  // Shift goes down while x is held: the release reports "X", but it is the same key.
  game::key_event(kb, named(kShiftL, 50));
  game::key_event(kb, typed(U'X', 53, false));
  EXPECT_EQ(kb.mask, 1u << 3);
  game::key_event(kb, named(kReturn, 36, false));
  EXPECT_EQ(kb.mask, 0u);
  // Shift held: "X" is bound to nothing, so A stays up.
  game::key_event(kb, typed(U'X', 53));
  EXPECT_EQ(kb.mask, 0u);
}

TEST(Keyboard, TwoKeysWithOneNameHoldTheButtonUntilBothAreUp) {
  game::KeyboardState kb;
  game::key_event(kb, named(kReturn, 36));
  game::key_event(kb, named(0xff8d, 104));  // the keypad's Enter
  game::key_event(kb, named(kReturn, 36, false));
  EXPECT_EQ(kb.mask, 1u << 3);
  game::key_event(kb, named(0xff8d, 104, false));
  EXPECT_EQ(kb.mask, 0u);
}

TEST(Keyboard, ReleaseAllLiftsEveryKey) {
  game::KeyboardState kb;
  for (auto [c, code] : {std::pair{U'x', 53u}, {U'z', 52u}, {U'a', 38u}}) game::key_event(kb, typed(c, code));
  ASSERT_EQ(kb.mask, (1u << 0) | (1u << 1) | (1u << 11));
  game::release_all(kb);
  EXPECT_EQ(kb.mask, 0u);
  // A release that arrives after the focus came back changes nothing, and a new press works.
  game::key_event(kb, typed(U'x', 53, false));
  game::key_event(kb, typed(U'z', 52));
  EXPECT_EQ(kb.mask, 1u << 1);
}

TEST(Keyboard, EscapeLeavesFullScreenAndDrivesNoButton) {
  game::KeyboardState kb;
  kb.bindings[0] = "Escape";
  EXPECT_EQ(game::key_event(kb, named(game::kKeyEscape, 9)), KeyEffect::LeaveFullScreen);
  EXPECT_EQ(game::key_event(kb, named(game::kKeyEscape, 9, false)), KeyEffect::LeaveFullScreen);
  EXPECT_EQ(kb.mask, 0u);
}

TEST(Keyboard, AcceleratorsWinOverBindings) {
  game::KeyboardState kb;  // L is "q" by default, and Control+Q quits
  game::key_event(kb, typed(U'q', 24, true, true));
  EXPECT_EQ(kb.mask, 0u);
  game::key_event(kb, typed(U'q', 24));
  EXPECT_EQ(kb.mask, 1u << 9);
  game::key_event(kb, typed(U'q', 24, false));
  // Control with a key no accelerator takes still plays.
  game::key_event(kb, typed(U'x', 53, true, true));
  EXPECT_EQ(kb.mask, 1u << 0);
  // A settings file that bound F11 to a button: Full Screen keeps it.
  kb.bindings[4] = "F11";
  game::key_event(kb, named(game::kKeyF11, 95));
  EXPECT_EQ(kb.mask, 1u << 0);
}

TEST(Rebinding, TakesTheNextKeyAndMovesItFromItsOldButton) {
  game::KeyboardState kb;
  kb.rebinding = 0;
  EXPECT_EQ(game::key_event(kb, typed(U'z', 52, false)), KeyEffect::None) << "releases are ignored";
  EXPECT_EQ(game::key_event(kb, named(kDeadAcute, 21)), KeyEffect::None) << "a dead key cannot be bound";
  ASSERT_TRUE(kb.rebinding);
  EXPECT_EQ(game::key_event(kb, typed(U'z', 52)), KeyEffect::BindingChanged);
  EXPECT_FALSE(kb.rebinding);
  EXPECT_EQ(kb.bindings[0], "z");
  EXPECT_EQ(kb.bindings[1], "");
  EXPECT_EQ(kb.mask, 0u) << "the key that was bound does not press anything";
  EXPECT_EQ(game::control_label(1, kb.bindings[1]), "B: (none)");
  EXPECT_EQ(game::control_label(0, kb.bindings[0]), "A: Z");
}

TEST(Rebinding, EscapeKeepsTheOldBinding) {
  game::KeyboardState kb;
  kb.rebinding = 6;
  EXPECT_EQ(game::key_event(kb, named(game::kKeyEscape, 9)), KeyEffect::LabelsChanged);
  EXPECT_FALSE(kb.rebinding);
  EXPECT_EQ(kb.bindings, game::DEFAULT_KEYS);
}

TEST(Rebinding, AKeyAnAcceleratorTakesIsRefusedAndRebindingGoesOn) {
  game::KeyboardState kb;
  kb.rebinding = 2;
  EXPECT_EQ(game::key_event(kb, named(game::kKeyF11, 95)), KeyEffect::BindingRefused);
  EXPECT_EQ(kb.rebinding, 2u);
  EXPECT_EQ(kb.bindings, game::DEFAULT_KEYS);
  EXPECT_EQ(game::refused_label(2, "F11"), "Select: F11 is the key of Full Screen, press another\u2026");
  // Control+Q goes to the menu; the rebinding waits for a key.
  EXPECT_EQ(game::key_event(kb, typed(U'q', 24, true, true)), KeyEffect::None);
  EXPECT_EQ(kb.rebinding, 2u);
  EXPECT_EQ(game::key_event(kb, named(kF5, 71)), KeyEffect::BindingChanged);
  EXPECT_EQ(kb.bindings[2], "F5");
}

TEST(Rebinding, AcceleratorOwnersAreNamed) {
  EXPECT_EQ(game::accelerator_item_of("F11"), "Full Screen");
  EXPECT_EQ(game::accelerator_item_of("q"), std::nullopt) << "Quit needs Control";
  EXPECT_EQ(game::accelerator_item_of("F5"), std::nullopt);
}

TEST(Rebinding, LabelsNameTheButton) {
  EXPECT_EQ(game::rebinding_label(3), "Start: press a key\u2026");
  EXPECT_EQ(game::control_label(6, "ArrowUp"), "Up: \u2191");
  EXPECT_EQ(game::control_label(11, " "), "Y: Space");
}

TEST(Rebinding, AnIndexPastTheButtonsIsABrokenInvariant) {
  game::KeyboardState kb;
  EXPECT_THROW(game::assign_key(kb, 12, "p"), util::Fatal);
}

TEST(Touch, MapsTheRightHalfOfThePictureAtEachScale) {
  struct Case {
    double w, h, x, y;
    std::optional<game::TouchPoint> want;
  };
  const std::vector<Case> cases = {
      {384, 256, 192, 0, game::TouchPoint{255, 0}},
      {384, 256, 383.9, 255.9, game::TouchPoint{0, 191}},
      {384, 256, 191.9, 10, std::nullopt},   // top screen
      {384, 256, 200, 256, std::nullopt},    // below the picture
      {384, 256, 200, -0.1, std::nullopt},
      {384, 256, 200, 0.5, game::TouchPoint{255, 8}},  // the row the cursor is in
      {384, 256, 200, 1.0, game::TouchPoint{254, 8}},
      {768, 512, 577, 3, game::TouchPoint{254, 96}},
      {1152, 768, 577, 0, game::TouchPoint{255, 0}},
      {1152, 768, 1151, 767, game::TouchPoint{0, 191}},
      {1536, 1024, 1535, 0, game::TouchPoint{255, 191}},
      // A wide window: bars left and right; s = 2, the picture starts at x = 116.
      {1000, 512, 616, 256, game::TouchPoint{127, 58}},
      {1000, 512, 116 + 768, 256, std::nullopt},
      // A tall window: bars above and below; s = 1, the picture starts at y = 72.
      {384, 400, 300, 72 + 100, game::TouchPoint{155, 108}},
      {384, 400, 300, 71, std::nullopt},
      {0, 0, 0, 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(game::touch_point(c.w, c.h, c.x, c.y), c.want) << c.w << "x" << c.h << " at " << c.x << "," << c.y;
}

}  // namespace
