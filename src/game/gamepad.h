// Gamepad through SDL's game-controller subsystem (no SDL video): the fixed mapping of pad buttons
// and the left stick onto the DS buttons, polled once per idle step on the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace game {

// A pad's inputs by position: the face buttons by compass point, whatever the pad prints on them.
enum class PadButton { South, East, West, North, Back, Start, LeftShoulder, RightShoulder, Up, Down, Left, Right, Count };

struct PadState {
  std::array<bool, static_cast<std::size_t>(PadButton::Count)> buttons{};
  float stick_x = 0;  // left stick, -1 (left) to 1 (right)
  float stick_y = 0;  // left stick, -1 (down) to 1 (up)
  void set(PadButton b, bool down) { buttons[static_cast<std::size_t>(b)] = down; }
  bool operator[](PadButton b) const { return buttons[static_cast<std::size_t>(b)]; }
};

// The DS buttons one pad holds (bit i = button i in DS order). The stick presses a direction only
// beyond half way: exactly ±0.5 presses nothing.
std::uint16_t pad_mask(const PadState& pad);

class Gamepad {
 public:
  // Starts SDL's game-controller subsystem without its signal handlers; a failure gives SDL's text
  // (the caller prints "no gamepad support: {}").
  static std::expected<std::unique_ptr<Gamepad>, std::string> start();
  ~Gamepad();
  Gamepad(const Gamepad&) = delete;
  Gamepad& operator=(const Gamepad&) = delete;

  // Takes every pending pad event (opening pads that arrive, closing those that leave); then the
  // OR of pad_mask over every connected pad, or 0 when the gamepad setting is off.
  std::uint16_t poll(bool enabled);

 private:
  Gamepad() = default;
  struct Pads;
  std::unique_ptr<Pads> pads_;
};

}  // namespace game
