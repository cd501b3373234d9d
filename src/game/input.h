// The player's keyboard and mouse as the DS sees them: key bindings and their names and labels, the
// keyboard mask the bound keys drive, rebinding a button, and the stylus from the mouse. All of it
// runs on the main thread; the window code feeds it events and reads the masks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace game {

inline constexpr std::size_t kButtonCount = 12;

// Binding names in DS button order (A, B, Select, Start, Right, Left, Up, Down, R, L, X, Y); an
// empty name is no key.
using KeyBindings = std::array<std::string, kButtonCount>;

inline const KeyBindings DEFAULT_KEYS = {"x",        "z",       "Backspace", "Enter", "ArrowRight", "ArrowLeft",
                                         "ArrowUp",  "ArrowDown", "w",       "q",     "s",          "a"};

// One key event as the window reports it: the key symbol, the character it types with the layout
// and the modifiers applied (0 for none), the physical key and the modifiers held.
struct KeyEvent {
  std::uint32_t keyval = 0;
  char32_t typed = 0;
  std::uint32_t hardware_keycode = 0;
  bool pressed = true;
  bool control = false;
};

// Key symbols the shell itself looks at (the X11 keysym values the window library uses).
inline constexpr std::uint32_t kKeyEscape = 0xff1b;
inline constexpr std::uint32_t kKeyF11 = 0xffc8;

// The binding name of a key: the character it types, unchanged, or the key's W3C name ("Enter",
// "ArrowUp", "F11", "Space"); none for a dead key or one without either.
std::optional<std::string> key_name(const KeyEvent& key);

// The text menus show for a binding name: "Space", an arrow, one character upper-cased, or the
// name unchanged.
std::string key_label(std::string_view name);

// The "keys" object of the settings: each button's string (an empty one included), else its default.
KeyBindings read_key_bindings(const nlohmann::json& settings);

// The Controls item texts: "{button}: {label}", or "(none)" for an empty binding.
std::string control_label(std::size_t button, std::string_view binding);
std::string rebinding_label(std::size_t button);

// A key that a menu accelerator takes by itself (without Control), with the item's name; such a key
// cannot be bound to a DS button, since the accelerator would always win.
std::optional<std::string_view> accelerator_item_of(std::string_view binding);

// What the window code must do after a keyboard event.
enum class KeyEffect {
  None,
  LeaveFullScreen,  // Escape: leave full screen and uncheck the Full Screen item
  LabelsChanged,    // rebinding ended or started: refresh the Controls labels
  BindingChanged,   // a key was bound: refresh the labels and write the settings
  BindingRefused,   // the key belongs to an accelerator: show refused_label on the rebinding item
};

struct KeyboardState {
  KeyBindings bindings = DEFAULT_KEYS;
  std::optional<std::size_t> rebinding;
  std::uint16_t mask = 0;
  // Which button each held physical key set, so that its release clears that button even when the
  // modifiers changed the key's name in between.
  std::unordered_map<std::uint32_t, std::uint16_t> held;
};

// Applies one key event. Accelerator keys (Control held, or a key an accelerator takes alone) never
// reach a DS button; the menu bar takes them.
KeyEffect key_event(KeyboardState& state, const KeyEvent& key);

// Makes `name` the binding of `button`, taking it from any other button; ends the rebinding.
void assign_key(KeyboardState& state, std::size_t button, std::string name);

// The text shown on the rebinding item when a key is refused.
std::string refused_label(std::size_t button, std::string_view binding);

// Every key up: on focus-out and after a modal dialog, whose key releases never reached the window.
void release_all(KeyboardState& state);

struct TouchPoint {
  std::uint16_t x = 0, y = 0;
  bool operator==(const TouchPoint&) const = default;
};

// The stylus under the cursor: the 384 × 256 picture (top screen left, touch screen right, turned a
// quarter turn counter-clockwise) is scaled into a surface of width × height physical pixels and
// centred. None over the top screen or outside the picture.
std::optional<TouchPoint> touch_point(double width, double height, double cursor_x, double cursor_y);

}  // namespace game
