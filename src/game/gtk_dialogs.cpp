#include "game/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <string>

namespace game {
namespace {

// Set once the process is ending; no dialog waits for an answer from then on.
bool g_dismissed = false;

// Runs a dialog modally. Once the process is ending every dialog reads as cancelled: one dismissed
// while it ran, and one asked for later, which is never shown.
gint run_dialog(GtkWidget* dialog) {
  if (g_dismissed) return GTK_RESPONSE_CANCEL;
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  return g_dismissed ? GTK_RESPONSE_CANCEL : response;
}

// The window the dialogs belong to: the program's window when it exists, so they stay above it.
GtkWindow* parent_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* w = windows; w; w = w->next)
    if (gtk_widget_get_visible(GTK_WIDGET(w->data)) && !GTK_IS_DIALOG(w->data)) found = GTK_WINDOW(w->data);
  g_list_free(windows);
  return found;
}

gint run_message(GtkMessageType type, GtkButtonsType buttons, std::string_view title, std::string_view text) {
  const std::string body(text);
  GtkWidget* dialog = gtk_message_dialog_new(parent_window(), GTK_DIALOG_MODAL, type, buttons, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  const gint response = run_dialog(dialog);
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return response;
}

// The chooser answers the first typed character by showing its location entry and moving the focus
// there, but the entry is realized only in the next layout pass, which runs after every input event
// already queued: keys typed quickly after the first (or sent at once, as a paste or an input tool does)
// reached an entry that could not take them. They were lost with a toolkit critical each. The entry is
// realized as a key arrives, before the window hands the key on to it.
gboolean realize_focus(GtkWidget* dialog, GdkEvent*, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  if (focus && !gtk_widget_get_realized(focus) && gtk_widget_get_realized(dialog)) gtk_widget_realize(focus);
  return FALSE;  // the key goes on as usual
}

std::optional<std::filesystem::path> run_chooser(GtkWidget* dialog) {
  std::optional<std::filesystem::path> chosen;
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(realize_focus), nullptr);
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(realize_focus), nullptr);
  if (run_dialog(dialog) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return chosen;
}

}  // namespace

bool start_toolkit() {
  static const bool started = gtk_init_check(nullptr, nullptr);
  return started;
}

void dismiss_dialogs() {
  g_dismissed = true;
  // Every dialog shown, ours and those a chooser opens itself (the question before overwriting), so
  // that each nested run returns.
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
  g_list_free(windows);
}

void GtkDialogs::message(std::string_view title, std::string_view text) {
  run_message(GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, title, text);
}

bool GtkDialogs::ok_cancel(std::string_view title, std::string_view text) {
  return run_message(GTK_MESSAGE_INFO, GTK_BUTTONS_OK_CANCEL, title, text) == GTK_RESPONSE_OK;
}

std::optional<std::filesystem::path> GtkDialogs::open_file(std::string_view title, const FileFilter& filter) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(std::string(title).c_str(), parent_window(),
                                                  GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileFilter* f = gtk_file_filter_new();
  gtk_file_filter_set_name(f, filter.name.c_str());
  for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), f);
  return run_chooser(dialog);
}

std::optional<std::filesystem::path> GtkDialogs::save_file(std::string_view title, std::string_view proposed_name) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(std::string(title).c_str(), parent_window(),
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), std::string(proposed_name).c_str());
  return run_chooser(dialog);
}

}  // namespace game
