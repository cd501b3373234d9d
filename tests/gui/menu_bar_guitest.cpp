// The menu model as a real GTK menu bar on the X display: accelerators choose their items, a
// check item the program sets delivers nothing, and the idle step carries the chosen items out.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "game/fakes.h"
#include "game/gtk_dialogs.h"
#include "game/idle.h"
#include "game/machine_thread.h"
#include "game/menu_bar.h"

namespace {

class MenuBar : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(game::start_toolkit()) << "no display";
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    app.shared = std::make_shared<game::SharedState>();
    app.volume_cell = std::make_shared<std::atomic<std::uint32_t>>(100);
    app.keys = game::DEFAULT_KEYS;
    app.menus = std::make_shared<game::Menus>(game::build_menus(game::MenuChoices{}));
    game::attach_menu_bar(*app.menus, window, box);
    gtk_widget_show_all(window);
    pump();
  }
  void TearDown() override {
    // The menus are released before the window they were attached to is destroyed, and pending
    // work from both is then run off.
    app.menus.reset();
    if (window) gtk_widget_destroy(window);
    pump();
  }
  // Runs every ready main-loop source without blocking and stops at the first iteration that
  // dispatches nothing, so all queued toolkit work is done before the test checks anything.
  static void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // The return value says whether any accelerator group on the window took the key; the pump
  // afterwards lets the activated item's handlers queue their events before the caller reads them.
  bool accelerate(guint key, GdkModifierType mods) {
    const bool taken = gtk_accel_groups_activate(G_OBJECT(window), key, mods);
    pump();
    return taken;
  }
  // Drains the backend's queue, so each call sees only the events queued since the previous call.
  std::vector<game::ItemId> events() {
    std::vector<game::ItemId> out;
    while (auto e = app.menus->backend->next_event()) out.push_back(*e);
    return out;
  }
  GtkWidget* window = nullptr;
  game::App app;
  fakes::ScriptedDialogs dialogs;
};

TEST_F(MenuBar, AcceleratorsChooseTheirItems) {
  const auto& m = *app.menus;
  struct Case {
    guint key;
    GdkModifierType mods;
    game::ItemId item;
  };
  // The cases run in this order and each must yield exactly its own item. Ctrl+L toggles the
  // close-lid check item once here, which the check after the loop relies on.
  const Case cases[] = {
      {GDK_KEY_q, GDK_CONTROL_MASK, m.quit},          {GDK_KEY_l, GDK_CONTROL_MASK, m.close_lid},
      {GDK_KEY_3, GDK_CONTROL_MASK, m.resolution[2]}, {GDK_KEY_m, GDK_CONTROL_MASK, m.smooth_motion},
      {GDK_KEY_0, GDK_CONTROL_MASK, m.actual_size},   {GDK_KEY_F11, GdkModifierType(0), m.full_screen},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(accelerate(c.key, c.mods)) << gdk_keyval_name(c.key);
    EXPECT_EQ(events(), std::vector<game::ItemId>{c.item}) << gdk_keyval_name(c.key);
  }
  EXPECT_TRUE(app.menus->checked(m.close_lid)) << "a check item toggles before its event";
  // Without Control, q matches no accelerator: the call reports the key as not taken and queues
  // nothing.
  EXPECT_FALSE(accelerate(GDK_KEY_q, GdkModifierType(0))) << "q alone stays a game key";
  EXPECT_TRUE(events().empty());
}

TEST_F(MenuBar, ControlQThroughTheAcceleratorEndsTheLoop) {
  ASSERT_TRUE(accelerate(GDK_KEY_q, GDK_CONTROL_MASK));
  // The idle step reads the quit event the accelerator queued and acts on it.
  game::idle_step(app, dialogs);
  EXPECT_TRUE(app.quit_requested);
  EXPECT_TRUE(app.shared->read_input().stop) << "the machine is told to stop first";
}

TEST_F(MenuBar, ARadioItemSetByTheProgramDoesNotFireAgain) {
  auto& m = *app.menus;
  // GTK activates a check item whenever its state is set; set by the program, that is no choice.
  m.set_checked(m.volume[2], true);
  // Both state changes come from the program, so neither may queue an event even though GTK
  // activates the item for each.
  m.set_checked(m.volume[2], false);
  pump();
  EXPECT_TRUE(events().empty());
  // The player's choice arrives once; the radio action that follows adds nothing.
  ASSERT_TRUE(accelerate(GDK_KEY_3, GDK_CONTROL_MASK));
  ASSERT_EQ(events(), std::vector<game::ItemId>{m.resolution[2]});
  // The program marks the chosen radio entry after the player's event; this must add no second
  // event and must leave only entry 2 checked.
  m.radio(m.resolution, 2);
  pump();
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(m.checked_index(m.resolution), 2u);
  EXPECT_FALSE(m.checked(m.resolution[0]));
}

TEST_F(MenuBar, LabelsChangeOnTheBar) {
  auto& m = *app.menus;
  // Twelve key names, one per control in order. Lowercase "z" comes back as "Z", and an empty name
  // is shown as "(none)".
  game::refresh_control_labels(m, {"z", "", "Backspace", "Enter", "ArrowRight", "ArrowLeft", "ArrowUp", "ArrowDown",
                                   "w", "q", "s", "a"});
  EXPECT_EQ(m.nodes[m.controls[0]].label, "A: Z");
  EXPECT_EQ(m.nodes[m.controls[1]].label, "B: (none)");
}

TEST(Accelerators, ParseTheModelsTexts) {
  struct Case {
    const char* text;
    std::optional<game::AcceleratorKey> want;
  };
  // Only "CmdOrCtrl+" sets the control flag. An empty text and an unknown key name both give no
  // key rather than a default.
  const Case cases[] = {
      {"CmdOrCtrl+Q", game::AcceleratorKey{GDK_KEY_q, true}}, {"CmdOrCtrl+4", game::AcceleratorKey{GDK_KEY_4, true}},
      {"F11", game::AcceleratorKey{GDK_KEY_F11, false}},       {"", std::nullopt},
      {"CmdOrCtrl+Nonsense", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = game::parse_accelerator(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->key, c.want->key) << c.text;
      EXPECT_EQ(got->control, c.want->control) << c.text;
    }
  }
}

}  // namespace
