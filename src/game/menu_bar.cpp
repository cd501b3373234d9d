/*
 * Shows the menu model as a GTK menu bar. The back end makes one widget per model node,
 * recursively from the top-level menus, and keeps them by item id so that checks and labels can be
 * read and changed later. An activation of a plain or check item is queued as its id and drained
 * by next_event, while checks set by the program are muted by a flag so that only the player's
 * choices are queued. Accelerator texts are parsed into GTK keys and attached through one
 * accelerator group on the window.
 */
#include "game/menu_bar.h"

#include <gtk/gtk.h>

#include <deque>

#include "util.h"

namespace game {

namespace {

class GtkMenuBackend final : public MenuBackend {
 public:
  // widgets_ is sized to every node before make runs, because make stores by id. links_ is
  // reserved to its full size before the pushes, so the Link addresses handed to the signal
  // handlers never move through a reallocation.
  GtkMenuBackend(Menus& menus, GtkWidget* window, GtkWidget* box) : widgets_(menus.nodes.size(), nullptr) {
    accel_ = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accel_);
    links_.reserve(menus.nodes.size());
    for (ItemId i = 0; i < menus.nodes.size(); ++i) links_.push_back({this, i});
    GtkWidget* bar = gtk_menu_bar_new();
    for (ItemId top : menus.top) gtk_menu_shell_append(GTK_MENU_SHELL(bar), make(menus, top));
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
  }
  // Drops the reference that gtk_accel_group_new gave the back end.
  ~GtkMenuBackend() override { g_object_unref(accel_); }

  // A plain item, submenu or separator reads as unchecked; at() throws for an id beyond the model.
  bool checked(ItemId item) const override {
    GtkWidget* w = widgets_.at(item);
    return GTK_IS_CHECK_MENU_ITEM(w) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
  }
  // GTK activates a check item when its state is set; that activation is the program's, not the
  // player's, so it is not queued.
  void set_checked(ItemId item, bool on) override {
    GtkWidget* w = widgets_.at(item);
    if (!GTK_IS_CHECK_MENU_ITEM(w)) return;
    quiet_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), on ? TRUE : FALSE);
    quiet_ = false;
  }
  void set_label(ItemId item, const std::string& text) override {
    gtk_menu_item_set_label(GTK_MENU_ITEM(widgets_.at(item)), text.c_str());
  }
  std::optional<ItemId> next_event() override {
    if (events_.empty()) return std::nullopt;
    const ItemId id = events_.front();
    events_.pop_front();
    return id;
  }

 private:
  struct Link {
    GtkMenuBackend* self;
    ItemId item;
  };
  // One static handler serves every item: data is that item's Link, which carries both the back
  // end and the id.
  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* link = static_cast<Link*>(data);
    if (!link->self->quiet_) link->self->events_.push_back(link->item);
  }

  // Children are appended in model order, so the bar shows the model's order. The widget is stored
  // under its id before its signal is connected.
  GtkWidget* make(const Menus& menus, ItemId id) {
    const MenuNode& n = menus.nodes[id];
    GtkWidget* w = nullptr;
    switch (n.kind) {
      case ItemKind::Separator: w = gtk_separator_menu_item_new(); break;
      case ItemKind::Submenu: {
        w = gtk_menu_item_new_with_label(n.label.c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), accel_);
        for (ItemId c : n.children) gtk_menu_shell_append(GTK_MENU_SHELL(sub), make(menus, c));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        break;
      }
      case ItemKind::Check:
        w = gtk_check_menu_item_new_with_label(n.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), n.checked ? TRUE : FALSE);
        break;
      case ItemKind::Plain: w = gtk_menu_item_new_with_label(n.label.c_str()); break;
    }
    if (w == nullptr) util::fatal("the menu bar could not make an item");
    widgets_[id] = w;
    // Only plain and check items connect to activate, so submenu headers and separators never
    // queue an event.
    if (n.kind == ItemKind::Plain || n.kind == ItemKind::Check)
      g_signal_connect(w, "activate", G_CALLBACK(on_activate), &links_[id]);
    // For example "CmdOrCtrl+Q" gives the key q with the control mask. An empty or unparsable text
    // adds no accelerator.
    if (const auto accel = parse_accelerator(n.accelerator))
      gtk_widget_add_accelerator(w, "activate", accel_, accel->key,
                                 accel->control ? GDK_CONTROL_MASK : GdkModifierType(0), GTK_ACCEL_VISIBLE);
    return w;
  }

  std::vector<GtkWidget*> widgets_;
  std::vector<Link> links_;
  std::deque<ItemId> events_;
  GtkAccelGroup* accel_ = nullptr;
  bool quiet_ = false;
};

}  // namespace

// The prefix "CmdOrCtrl+" sets control and is removed. A single remaining character is lowercased
// and mapped through its Unicode value, so "Q" and "q" give the same key. Longer names such as
// "F11" go through GDK's key name table, and an unknown name gives none.
std::optional<AcceleratorKey> parse_accelerator(const std::string& text) {
  if (text.empty()) return std::nullopt;
  AcceleratorKey out;
  std::string key = text;
  if (constexpr std::string_view kCtrl = "CmdOrCtrl+"; key.starts_with(kCtrl)) {
    out.control = true;
    key.erase(0, kCtrl.size());
  }
  if (key.size() == 1) {
    out.key = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(key[0])));
  } else {
    out.key = gdk_keyval_from_name(key.c_str());
    if (out.key == GDK_KEY_VoidSymbol) return std::nullopt;
  }
  return out;
}

void attach_menu_bar(Menus& menus, GtkWidget* window, GtkWidget* box) {
  // From here on, Menus reads and sets check states through the widgets rather than the nodes.
  menus.backend = std::make_unique<GtkMenuBackend>(menus, window, box);
}

}  // namespace game
