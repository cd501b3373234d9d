/*
 * Turns SDL game-controller input into the DS's 16-bit button mask. Gamepad objects come only from
 * start, which brings up the subsystem that the destructor closes down. Gamepad keeps its open
 * controllers in a map keyed by joystick instance id. Each poll drains SDL's event queue to open
 * arriving pads and close departing ones. It then reads every open pad into a PadState and ORs
 * their pad_mask results.
 */
#include "game/gamepad.h"

#include <SDL.h>

#include <map>

namespace game {

namespace {

// Pairs a pad input with its DS mask bit. kButtonBits covers bits 0 to 11.
struct PadBit {
  PadButton button;
  unsigned bit;
};

// East is the DS's A and South its B, as on the console itself.
constexpr PadBit kButtonBits[] = {
    {PadButton::East, 0},  {PadButton::South, 1},        {PadButton::Back, 2},          {PadButton::Start, 3},
    {PadButton::Right, 4}, {PadButton::Left, 5},         {PadButton::Up, 6},            {PadButton::Down, 7},
    {PadButton::RightShoulder, 8}, {PadButton::LeftShoulder, 9}, {PadButton::North, 10}, {PadButton::West, 11},
};

// SDL names the face buttons by layout, with A the bottom one, so South reads SDL's A and East
// reads its B.
constexpr std::pair<PadButton, SDL_GameControllerButton> kSdlButtons[] = {
    {PadButton::South, SDL_CONTROLLER_BUTTON_A},
    {PadButton::East, SDL_CONTROLLER_BUTTON_B},
    {PadButton::West, SDL_CONTROLLER_BUTTON_X},
    {PadButton::North, SDL_CONTROLLER_BUTTON_Y},
    {PadButton::Back, SDL_CONTROLLER_BUTTON_BACK},
    {PadButton::Start, SDL_CONTROLLER_BUTTON_START},
    {PadButton::LeftShoulder, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
    {PadButton::RightShoulder, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
    {PadButton::Up, SDL_CONTROLLER_BUTTON_DPAD_UP},
    {PadButton::Down, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
    {PadButton::Left, SDL_CONTROLLER_BUTTON_DPAD_LEFT},
    {PadButton::Right, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
};

// These are the same bits the d-pad entries of kButtonBits use, so the stick and the d-pad OR into
// one direction.
constexpr unsigned kRight = 4, kLeft = 5, kUp = 6, kDown = 7;

// -32768..32767 onto -1..1, each side by its own full scale, so that half way is exactly ±0.5.
float axis(SDL_GameController* pad, SDL_GameControllerAxis a) {
  const auto v = static_cast<float>(SDL_GameControllerGetAxis(pad, a));
  // For example, -16384 gives exactly -0.5, -32768 gives -1 and 32767 gives 1.
  return v < 0 ? v / 32768.0f : v / 32767.0f;
}

PadState read_pad(SDL_GameController* pad) {
  PadState state;
  for (const auto& [button, sdl] : kSdlButtons) state.set(button, SDL_GameControllerGetButton(pad, sdl) != 0);
  state.stick_x = axis(pad, SDL_CONTROLLER_AXIS_LEFTX);
  state.stick_y = -axis(pad, SDL_CONTROLLER_AXIS_LEFTY);  // SDL's Y axis points down
  return state;
}

}  // namespace

std::uint16_t pad_mask(const PadState& pad) {
  unsigned mask = 0;
  for (const PadBit& b : kButtonBits)
    if (pad[b.button]) mask |= 1u << b.bit;
  // The comparisons are strict, so 0.5 itself leaves the bit clear. The stick can set only one of
  // left and right, but the d-pad may add the other.
  if (pad.stick_x > 0.5f) mask |= 1u << kRight;
  if (pad.stick_x < -0.5f) mask |= 1u << kLeft;
  if (pad.stick_y > 0.5f) mask |= 1u << kUp;
  if (pad.stick_y < -0.5f) mask |= 1u << kDown;
  return static_cast<std::uint16_t>(mask);
}

struct Gamepad::Pads {
  std::map<SDL_JoystickID, SDL_GameController*> open;
};

std::expected<std::unique_ptr<Gamepad>, std::string> Gamepad::start() {
  // Set before the subsystem starts, so SDL installs no signal handlers of its own.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return std::unexpected(std::string(SDL_GetError()));
  // Built with new because the constructor is private, which make_unique cannot reach.
  std::unique_ptr<Gamepad> g(new Gamepad);
  g->pads_ = std::make_unique<Pads>();
  return g;
}

Gamepad::~Gamepad() {
  // Every pad still open is closed before the subsystem is quit.
  for (const auto& [id, pad] : pads_->open) SDL_GameControllerClose(pad);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

std::uint16_t Gamepad::poll(bool enabled) {
  SDL_Event event;
  // Events are drained even when the setting is off, so pads that join or leave are tracked either
  // way.
  while (SDL_PollEvent(&event) != 0) {
    if (event.type == SDL_CONTROLLERDEVICEADDED) {
      SDL_GameController* pad = SDL_GameControllerOpen(event.cdevice.which);
      // A pad announced twice is opened once; the second handle only adds a reference.
      if (pad && !pads_->open.emplace(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)), pad).second)
        SDL_GameControllerClose(pad);
    } else if (event.type == SDL_CONTROLLERDEVICEREMOVED) {
      // For a removal, which is the joystick instance id. For an arrival it is a device index,
      // which is why the map key comes from the opened pad.
      if (auto it = pads_->open.find(event.cdevice.which); it != pads_->open.end()) {
        SDL_GameControllerClose(it->second);
        pads_->open.erase(it);
      }
    }
  }
  // With the setting off, pads stay open but contribute nothing.
  if (!enabled) return 0;
  std::uint16_t mask = 0;
  for (const auto& [id, pad] : pads_->open) mask = static_cast<std::uint16_t>(mask | pad_mask(read_pad(pad)));
  return mask;
}

}  // namespace game
