// The pad-to-DS mapping, first on pad states, then end to end through SDL's virtual joysticks.
#include "game/gamepad.h"

#include <SDL.h>

#include <gtest/gtest.h>

namespace {

using game::PadButton;

// Builds the one-bit mask for key bit i, so bit(9) is 0x200; the cast keeps it in the 16-bit word
// that pad_mask returns.
constexpr std::uint16_t bit(unsigned i) { return static_cast<std::uint16_t>(1u << i); }

// Each case presses one button and expects exactly one bit, which pins the order East, South,
// Back, Start, Right, Left, Up, Down, right and left shoulders, North, West to bits 0 through 11.
TEST(PadMask, MapsEachButtonByPosition) {
  const std::pair<PadButton, std::uint16_t> cases[] = {
      {PadButton::East, bit(0)},          {PadButton::South, bit(1)},        {PadButton::Back, bit(2)},
      {PadButton::Start, bit(3)},         {PadButton::Right, bit(4)},        {PadButton::Left, bit(5)},
      {PadButton::Up, bit(6)},            {PadButton::Down, bit(7)},         {PadButton::RightShoulder, bit(8)},
      {PadButton::LeftShoulder, bit(9)},  {PadButton::North, bit(10)},       {PadButton::West, bit(11)},
  };
  for (const auto& [button, want] : cases) {
    game::PadState pad;
    pad.set(button, true);
    EXPECT_EQ(game::pad_mask(pad), want) << static_cast<int>(button);
  }
}

// A deflection of exactly 0.5 presses nothing, while 0.51 does. Positive x gives Right (bit 4),
// negative x Left (bit 5), positive y Up (bit 6) and negative y Down (bit 7). (0.6, 0.6) presses
// two directions, but (0.2, -0.9) presses only Down because x stays under the threshold.
TEST(PadMask, TheStickPressesOnlyBeyondHalfWay) {
  struct Case {
    float x, y;
    std::uint16_t want;
  };
  for (const Case c : {Case{0.6f, 0.6f, bit(4) | bit(6)}, Case{0.5f, 0, 0}, Case{-0.5f, -0.5f, 0}, Case{0, 0.5f, 0},
                       Case{-0.51f, 0, bit(5)}, Case{0, -0.51f, bit(7)}, Case{-1, 1, bit(5) | bit(6)},
                       Case{0.2f, -0.9f, bit(7)}}) {
    game::PadState pad;
    pad.stick_x = c.x;
    pad.stick_y = c.y;
    EXPECT_EQ(game::pad_mask(pad), c.want) << c.x << "," << c.y;
  }
}

// A virtual pad with the standard controller layout: buttons and axes in SDL's controller order.
class VirtualPad {
 public:
  // The device is opened only when the attach call returns an index of zero or more; otherwise
  // joystick_ stays null and ok() reports the failure.
  VirtualPad() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "test pad";
    index_ = SDL_JoystickAttachVirtualEx(&desc);
    if (index_ >= 0) joystick_ = SDL_JoystickOpen(index_);
  }
  // Device indices shift as joysticks come and go. The instance id is taken before closing, and
  // the loop detaches whichever index still carries it.
  ~VirtualPad() {
    if (joystick_) {
      const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
      SDL_JoystickClose(joystick_);
      for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
  }
  bool ok() const { return joystick_ != nullptr; }
  void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0); }
  void axis(SDL_GameControllerAxis a, Sint16 v) { SDL_JoystickSetVirtualAxis(joystick_, a, v); }

 private:
  int index_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

class Gamepads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = game::Gamepad::start();
    ASSERT_TRUE(started) << started.error();
    pads = std::move(*started);
  }
  std::unique_ptr<game::Gamepad> pads;
};

// Presses on two pads are ORed: SDL's B on one pad gives bit 0, and its left shoulder on the other
// gives bit 9.
TEST_F(Gamepads, ReadsButtonsAndTheStickOfEveryPad) {
  VirtualPad one, two;
  ASSERT_TRUE(one.ok() && two.ok()) << SDL_GetError();
  EXPECT_EQ(pads->poll(true), 0u);

  one.button(SDL_CONTROLLER_BUTTON_B, true);
  two.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
  EXPECT_EQ(pads->poll(true), bit(0) | bit(9)) << "a button held on either pad presses";

  one.button(SDL_CONTROLLER_BUTTON_B, false);
  two.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
  struct Case {
    Sint16 x, y;  // SDL's axes: y points down
    std::uint16_t want;
  };
  // SDL's axes run from -32768 to 32767. So 19660 (about 0.6) presses, 16383 (just under half)
  // does not, and -16384 falls at exactly half; a negative y means up (bit 6).
  for (const Case c : {Case{19660, -19660, bit(4) | bit(6)}, Case{16383, 0, 0}, Case{-16384, -16384, 0},
                       Case{-19660, 19660, bit(5) | bit(7)}, Case{0, 32767, bit(7)}, Case{-32768, 0, bit(5)}}) {
    one.axis(SDL_CONTROLLER_AXIS_LEFTX, c.x);
    one.axis(SDL_CONTROLLER_AXIS_LEFTY, c.y);
    EXPECT_EQ(pads->poll(true), c.want) << c.x << "," << c.y;
  }
}

// With the setting off, poll still empties SDL's queue, so a fresh pump and peek find no events;
// the held Start (bit 3) shows as soon as polling is on again.
TEST_F(Gamepads, SettingOffIgnoresPadsButDrainsTheirEvents) {
  VirtualPad pad;
  ASSERT_TRUE(pad.ok()) << SDL_GetError();
  pad.button(SDL_CONTROLLER_BUTTON_START, true);
  EXPECT_EQ(pads->poll(false), 0u);
  SDL_PumpEvents();
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);
  EXPECT_EQ(pads->poll(true), bit(3));
}

}  // namespace
