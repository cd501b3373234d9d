/*
 * Turns window key events into DS button masks and binding names, labels the bindings for the
 * menus, and maps the mouse to the touch screen. key_event is the entry point for keys. While a
 * button is being rebound it hands the key to rebinding_key. Otherwise it drops menu accelerators,
 * names the key with key_name, and sets the bit of the button bound to that name in the held map,
 * from which the mask is rebuilt. A binding read from the settings matches a key only when it is
 * spelled exactly as key_name spells it.
 */
#include "game/input.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "game/settings.h"
#include "util.h"

namespace game {

namespace {

// One row of the named-key table: a key symbol and the binding name it gets.
struct NamedKey {
  std::uint32_t keyval;
  const char* name;
};

// Keys without a character, by the W3C UI Events key values (keypad keys give the same names as
// their main-block twins).
constexpr NamedKey kNamedKeys[] = {
    {0xff0d, "Enter"},      {0xff8d, "Enter"},       {0xff08, "Backspace"},   {0xff09, "Tab"},
    {0xfe20, "Tab"},        {kKeyEscape, "Escape"},  {0x0020, "Space"},       {0xff80, "Space"},
    {0xffff, "Delete"},     {0xff9f, "Delete"},      {0xff63, "Insert"},      {0xff9e, "Insert"},
    {0xff50, "Home"},       {0xff95, "Home"},        {0xff57, "End"},         {0xff9c, "End"},
    {0xff55, "PageUp"},     {0xff9a, "PageUp"},      {0xff56, "PageDown"},    {0xff9b, "PageDown"},
    {0xff51, "ArrowLeft"},  {0xff96, "ArrowLeft"},   {0xff52, "ArrowUp"},     {0xff97, "ArrowUp"},
    {0xff53, "ArrowRight"}, {0xff98, "ArrowRight"},  {0xff54, "ArrowDown"},   {0xff99, "ArrowDown"},
    {0xffe1, "Shift"},      {0xffe2, "Shift"},       {0xffe3, "Control"},     {0xffe4, "Control"},
    {0xffe9, "Alt"},        {0xffea, "Alt"},         {0xffe7, "Meta"},        {0xffe8, "Meta"},
    {0xffeb, "Super"},      {0xffec, "Super"},       {0xfe03, "AltGraph"},    {0xffe5, "CapsLock"},
    {0xff7f, "NumLock"},    {0xff14, "ScrollLock"},  {0xff13, "Pause"},       {0xff61, "PrintScreen"},
    {0xff67, "ContextMenu"}, {0xff6a, "Help"},
};

// Function keys form one contiguous range of key symbols, so key_name numbers them by offset:
// kKeyF11 is ten above kKeyF1 and is named "F11".
constexpr std::uint32_t kKeyF1 = 0xffbe, kKeyF35 = 0xffe0;
// Dead keys only start a composed character; key_name gives them no name, so they cannot be bound.
constexpr std::uint32_t kDeadFirst = 0xfe50, kDeadLast = 0xfe93;

// Encodes one code point as UTF-8: one byte below 0x80, two below 0x800, three below 0x10000, else
// four, each continuation byte carrying six bits. For example U+00E4 becomes 0xC3 0xA4.
std::string utf8(char32_t c) {
  std::string s;
  const auto u = static_cast<std::uint32_t>(c);
  auto byte = [&](std::uint32_t b) { s.push_back(static_cast<char>(b)); };
  if (u < 0x80) {
    byte(u);
  } else if (u < 0x800) {
    byte(0xC0 | (u >> 6));
    byte(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    byte(0xE0 | (u >> 12));
    byte(0x80 | ((u >> 6) & 0x3F));
    byte(0x80 | (u & 0x3F));
  } else {
    byte(0xF0 | (u >> 18));
    byte(0x80 | ((u >> 12) & 0x3F));
    byte(0x80 | ((u >> 6) & 0x3F));
    byte(0x80 | (u & 0x3F));
  }
  return s;
}

// The code points of a UTF-8 text; none when it is not valid UTF-8.
std::optional<std::u32string> code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
    // 11110xxx is 4. Any other lead byte, or a sequence running past the end, makes the whole text
    // invalid.
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    // 0x7F >> len keeps the payload bits of a multi-byte lead: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    std::uint32_t c = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + k]);
      if ((cont & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (cont & 0x3F);
    }
    out.push_back(static_cast<char32_t>(c));
    i += len;
  }
  return out;
}

// Upper case of one character for the labels: ASCII and the Latin-1 letters (the keys of European
// layouts); other characters are shown as they are.
char32_t upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  // Latin-1 lower-case letters sit 0x20 above their capitals, so ä (0xE4) becomes Ä (0xC4); 0xF7
  // is skipped because it is the division sign, not a letter.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  return c;
}

// One menu accelerator: whether Control must be held, the key, and the menu item it triggers.
struct Accelerator {
  bool control;
  std::uint32_t keyval;  // lower-case character or key symbol
  const char* item;
};

// The menu bar's accelerators; they are chosen before any DS button sees the key.
constexpr Accelerator kAccelerators[] = {
    {true, 'q', "Quit"},          {true, 'l', "Close the Lid"},   {true, '1', "1x Resolution"},
    {true, '2', "2x Resolution"}, {true, '3', "3x Resolution"},   {true, '4', "4x Resolution"},
    {true, 'm', "Smooth Motion (30 fps heroine)"}, {true, '0', "Actual Size"}, {false, kKeyF11, "Full Screen"},
};

bool is_accelerator(const KeyEvent& key) {
  // Upper-case letter symbols are folded to lower case, so Control+Shift+Q still matches the 'q'
  // row. An accelerator without Control (F11) matches whether or not Control is held.
  const std::uint32_t sym = key.keyval >= 'A' && key.keyval <= 'Z' ? key.keyval + 0x20 : key.keyval;
  return std::ranges::any_of(kAccelerators, [&](const Accelerator& a) {
    return a.keyval == sym && (!a.control || key.control);
  });
}

// The mask is the OR of the bits of every held physical key. Two physical keys naming the same
// binding each hold the bit, so releasing one keeps it set while the other is down.
std::uint16_t held_mask(const KeyboardState& state) {
  std::uint16_t mask = 0;
  for (const auto& [code, bits] : state.held) mask = static_cast<std::uint16_t>(mask | bits);
  return mask;
}

// While a button waits for a key, only presses count. Escape cancels the wait. An accelerator
// pressed with Control is ignored and the wait goes on, while one taken alone is refused. A key
// without a name is ignored.
KeyEffect rebinding_key(KeyboardState& state, std::size_t button, const KeyEvent& key) {
  if (!key.pressed) return KeyEffect::None;
  if (key.keyval == kKeyEscape) {
    state.rebinding.reset();
    return KeyEffect::LabelsChanged;
  }
  if (is_accelerator(key)) return key.control ? KeyEffect::None : KeyEffect::BindingRefused;
  auto name = key_name(key);
  if (!name) return KeyEffect::None;
  assign_key(state, button, std::move(*name));
  return KeyEffect::BindingChanged;
}

}  // namespace

// Table names come first, then the F range, then dead keys. Any other key is named by the
// character it types, and is rejected when that is a control character, a surrogate or beyond
// U+10FFFF. A key that types nothing (typed 0) has no name.
std::optional<std::string> key_name(const KeyEvent& key) {
  for (const NamedKey& k : kNamedKeys)
    if (k.keyval == key.keyval) return std::string(k.name);
  if (key.keyval >= kKeyF1 && key.keyval <= kKeyF35) return fmt::format("F{}", key.keyval - kKeyF1 + 1);
  if (key.keyval >= kDeadFirst && key.keyval <= kDeadLast) return std::nullopt;
  const auto c = static_cast<std::uint32_t>(key.typed);
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
    return std::nullopt;
  return utf8(key.typed);
}

std::string key_label(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {" ", "Space"},          {"Space", "Space"},      {"ArrowLeft", "\u2190"},
      {"ArrowUp", "\u2191"},   {"ArrowRight", "\u2192"}, {"ArrowDown", "\u2193"},
  };
  for (const auto& [from, to] : kLabels)
    if (name == from) return std::string(to);
  // A single-character name is shown upper-cased, so "x" labels as "X". Longer names such as
  // "Backspace" stay as they are, and so does text that is not valid UTF-8.
  if (const auto points = code_points(name); points && points->size() == 1) return utf8(upper((*points)[0]));
  return std::string(name);
}

// Starts from the defaults. A settings value that is not an object, or a missing or non-object
// "keys" entry, keeps them all. Only string entries replace a button's default, so an empty string
// unbinds it while a number is ignored.
KeyBindings read_key_bindings(const nlohmann::json& settings) {
  KeyBindings keys = DEFAULT_KEYS;
  const auto found = settings.is_object() ? settings.find("keys") : settings.end();
  if (!settings.is_object() || found == settings.end() || !found->is_object()) return keys;
  for (std::size_t i = 0; i < kButtonCount; ++i) {
    const auto entry = found->find(kButtonNames[i]);
    if (entry != found->end() && entry->is_string()) keys[i] = entry->get<std::string>();
  }
  return keys;
}

std::string control_label(std::size_t button, std::string_view binding) {
  return fmt::format("{}: {}", kButtonNames.at(button), binding.empty() ? std::string("(none)") : key_label(binding));
}

std::string rebinding_label(std::size_t button) { return fmt::format("{}: press a key\u2026", kButtonNames.at(button)); }

std::string refused_label(std::size_t button, std::string_view binding) {
  const auto item = accelerator_item_of(binding);
  return fmt::format("{}: {} is the key of {}, press another\u2026", kButtonNames.at(button), key_label(binding),
                     item ? *item : std::string_view("a menu item"));
}

// Only accelerators that work without Control can clash with a binding. The event is built with no
// typed character, so only named keys resolve: kKeyF11 gives "F11", and a binding of "F11" reports
// "Full Screen".
std::optional<std::string_view> accelerator_item_of(std::string_view binding) {
  for (const Accelerator& a : kAccelerators) {
    if (a.control) continue;
    const KeyEvent key{a.keyval, 0, 0, true, false};
    if (key_name(key) == binding) return a.item;
  }
  return std::nullopt;
}

// Escape is checked before the press test, so its release also reports LeaveFullScreen. Releases
// are matched by physical key through the held map, not by name.
KeyEffect key_event(KeyboardState& state, const KeyEvent& key) {
  if (state.rebinding) return rebinding_key(state, *state.rebinding, key);
  if (key.keyval == kKeyEscape) return KeyEffect::LeaveFullScreen;
  if (!key.pressed) {
    state.held.erase(key.hardware_keycode);
    state.mask = held_mask(state);
    return KeyEffect::None;
  }
  if (is_accelerator(key)) return KeyEffect::None;
  const auto name = key_name(key);
  if (!name) return KeyEffect::None;
  const auto it = std::ranges::find(state.bindings, *name);
  if (it == state.bindings.end()) return KeyEffect::None;
  // A button's bit is its index in the bindings, so "Enter" at index 3 sets 0x0008. Keying it by
  // hardware keycode lets the release clear it even if the name changed in between.
  state.held[key.hardware_keycode] = static_cast<std::uint16_t>(1u << (it - state.bindings.begin()));
  state.mask = held_mask(state);
  return KeyEffect::None;
}

void assign_key(KeyboardState& state, std::size_t button, std::string name) {
  // Clearing every other button that holds the name keeps each name bound to at most one button.
  // An out-of-range button ends the program.
  if (button >= kButtonCount) util::fatal(fmt::format("button {} out of range", button));
  for (auto& b : state.bindings)
    if (b == name) b.clear();
  state.bindings[button] = std::move(name);
  state.rebinding.reset();
}

void release_all(KeyboardState& state) {
  state.held.clear();
  state.mask = 0;
}

// s is the largest scale at which the 384 × 256 picture fits; a zero or non-finite scale (an empty
// surface) gives no point. The cursor is mapped back into picture coordinates, where the left half
// (x below 192) is the top screen.
std::optional<TouchPoint> touch_point(double width, double height, double cursor_x, double cursor_y) {
  const auto w = static_cast<float>(width), h = static_cast<float>(height);
  const double s = std::min(w / 384.0f, h * (1.0f / 256.0f));
  if (!(s > 0) || !std::isfinite(s)) return std::nullopt;
  const double u = (cursor_x - (w - 384 * s) / 2) / (384 * s);
  const double v = (cursor_y - (h - 256 * s) / 2) / (256 * s);
  const double x = 384 * u, y = 256 * v;
  if (!(x >= 192 && x < 384 && y >= 0 && y < 256)) return std::nullopt;
  // The row the cursor is in decides the touch x: row 0 is the touch screen's right edge.
  const double tx = std::clamp(255.0 - std::floor(y), 0.0, 255.0);
  // Example: on a 768 × 512 surface s is 2, and a cursor at (600, 100) is picture point (300, 50),
  // giving touch x 205 and touch y 108.
  const double ty = std::clamp(x - 192.0, 0.0, 191.0);
  return TouchPoint{static_cast<std::uint16_t>(tx), static_cast<std::uint16_t>(ty)};
}

}  // namespace game
