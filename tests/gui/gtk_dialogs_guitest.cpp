// The toolkit's file chooser as the shell runs it, on the X display: a path typed in one quick burst,
// as a paste or an input tool sends it, reaches the chooser whole and without toolkit criticals.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "game/gtk_dialogs.h"
#include "support/content_folder.h"
#include "support/test_folder.h"

// The X headers come last: their macros would clash with names above.
#include <gdk/gdkx.h>

namespace {

namespace fs = std::filesystem;

int g_criticals = 0;

void count_critical(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  ++g_criticals;
  g_log_default_handler(domain, level, message, nullptr);
}

// Types `keys` into the chooser once it is on the screen. xdotool runs while the toolkit's loop waits
// for it, so every key is queued before the toolkit handles the first: the burst a fast typist, a
// paste or an input tool gives.
struct Typist {
  std::string title, keys;
  bool sent = false;
};

// The mapped window with the title, if any.
GtkWidget* shown_window(const std::string& title) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w; w = w->next) {
    const gchar* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (gtk_widget_get_mapped(GTK_WIDGET(w->data)) && t && title == t) found = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return found;
}

gboolean type_into_chooser(gpointer data) {
  auto& typist = *static_cast<Typist*>(data);
  GtkWidget* chooser = shown_window(typist.title);
  // Mapped by the X server too (the toolkit marks it mapped when it asks for it).
  if (!chooser || gdk_window_get_state(gtk_widget_get_window(chooser)) & GDK_WINDOW_STATE_WITHDRAWN)
    return G_SOURCE_CONTINUE;
  const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(chooser));
  // Until the server has the window viewable, focusing it fails (and is tried again).
  const std::string command = "xdotool windowfocus --sync " + std::to_string(xid) + " 2>/dev/null " + typist.keys;
  typist.sent = std::system(command.c_str()) == 0;
  return typist.sent ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Should the keys go astray, the chooser is cancelled rather than left waiting for ever.
gboolean cancel_chooser(gpointer data) {
  if (GtkWidget* chooser = shown_window(static_cast<Typist*>(data)->title))
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  return G_SOURCE_CONTINUE;
}

TEST(GtkDialogs, APathTypedInOneBurstReachesTheChooserWhole) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(game::start_toolkit()) << "no display";
  support::TestFolder root;
  const fs::path save = root / "my_backup.sav";
  support::write_test_file(save, util::Bytes(512 * 1024, 0xA5));

  // The first character ("/") makes the chooser show its location entry; the rest follow at once.
  Typist typist{"Import a Tandem+ save", "type --delay 0 '" + save.string() + "' && xdotool key Return"};
  const guint source = g_timeout_add(200, type_into_chooser, &typist);
  const guint watchdog = g_timeout_add_seconds(20, cancel_chooser, &typist);
  g_criticals = 0;
  const guint handler = g_log_set_handler("Gtk", G_LOG_LEVEL_CRITICAL, count_critical, nullptr);
  game::GtkDialogs dialogs;
  const auto chosen = dialogs.open_file(typist.title, game::FileFilter{"DS save", {"sav"}});
  g_log_remove_handler("Gtk", handler);
  g_source_remove(watchdog);
  if (!typist.sent) g_source_remove(source);

  EXPECT_TRUE(typist.sent);
  EXPECT_EQ(chosen, std::optional<fs::path>(save));
  EXPECT_EQ(g_criticals, 0);
}

}  // namespace
