// The shell's handlers on the App: the idle step (menu events, gamepads, dialogs, input to the
// machine, frames), the menu actions, and the keyboard, pointer and focus events of the window.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <memory>

#include "game/app.h"
#include "game/dialogs.h"
#include "game/menus.h"

namespace game {

// Builds the menus from the App's settings, starts the gamepads, and sets the App's hooks:
// on_window_created (the menu bar), on_event (input) and idle (the idle step).
void install_shell(App& app, std::shared_ptr<Dialogs> dialogs);

// One idle step. The frames taken are those waiting when it began, at most eight (take_frames).
void idle_step(App& app, Dialogs& dialogs);

// The action of one chosen menu item.
void menu_action(App& app, Dialogs& dialogs, ItemId item);

// The menu choices that a run's App starts from.
MenuChoices menu_choices(const App& app);

// Passes the View menu's check items to the presenter.
void apply_graphics_options(App& app);

// The machine thread's way to open the microphone: the default capture device over ALSA.
struct OpenedMic;
std::function<std::optional<OpenedMic>()> microphone_opener();

// Every key and the mouse button up (focus lost, a modal dialog shown).
void release_input(App& app);

}  // namespace game
