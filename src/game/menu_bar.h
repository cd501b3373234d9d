// The menu model shown as a GTK menu bar with its accelerators.
#pragma once

#include "game/menus.h"

typedef struct _GtkWidget GtkWidget;

namespace game {

// Builds the bar into `box` (packed at its top) and the accelerators onto `window`; from then on the
// bar is the model's back end: choosing an item queues its id for the idle step.
void attach_menu_bar(Menus& menus, GtkWidget* window, GtkWidget* box);

// "CmdOrCtrl+Q" or "F11" as a GTK key and modifiers; none for a text that does not parse.
struct AcceleratorKey {
  unsigned key = 0;
  bool control = false;
};
std::optional<AcceleratorKey> parse_accelerator(const std::string& text);

}  // namespace game
