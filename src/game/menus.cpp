/*
 * Builds the menu model in a fixed order: the application menu, Game, View, Sound, Controls, Help.
 * It stores in Menus the id of each item the program uses, at the moment that item is made.
 * Builder appends nodes to one flat vector whose index is the id, and attaches each node to the
 * submenu being filled. menu starts a new top-level menu, and inside redirects additions into a
 * submenu for the length of one call. Once a back end is attached, check states live only there,
 * while labels are kept in both the model and the back end.
 */
#include "game/menus.h"

#include <fmt/format.h>

#include "game/settings.h"

namespace game {

namespace {

// Appends nodes to the model: each call adds one item to the submenu being filled.
class Builder {
 public:
  explicit Builder(Menus& m) : m_(m) {}
  // A top-level menu is not attached to any parent. It is listed in top and becomes the target of
  // the items that follow.
  ItemId menu(const std::string& label) {
    const ItemId id = add({ItemKind::Submenu, label, "", false, {}}, false);
    m_.top.push_back(id);
    parent_ = id;
    return id;
  }
  ItemId submenu(const std::string& label) { return add({ItemKind::Submenu, label, "", false, {}}); }
  ItemId plain(const std::string& label, const std::string& accel = "") {
    return add({ItemKind::Plain, label, accel, false, {}});
  }
  ItemId check(const std::string& label, bool on, const std::string& accel = "") {
    return add({ItemKind::Check, label, accel, on, {}});
  }
  void separator() { add({ItemKind::Separator, "", "", false, {}}); }
  // Items added inside `fill` go into the submenu.
  template <typename F>
  void inside(ItemId submenu_id, F fill) {
    // parent_ is restored afterwards, so calls can nest and later items go back into the enclosing
    // menu.
    const ItemId outer = parent_;
    parent_ = submenu_id;
    fill();
    parent_ = outer;
  }

 private:
  ItemId add(MenuNode node, bool attach = true) {
    // An id is the node's index in nodes, so ids run densely from 0 in the order items are made.
    const auto id = static_cast<ItemId>(m_.nodes.size());
    m_.nodes.push_back(std::move(node));
    if (attach) m_.nodes[parent_].children.push_back(id);
    return id;
  }
  Menus& m_;
  ItemId parent_ = 0;
};

void game_menu(Builder& b, Menus& m, const MenuChoices& c) {
  b.menu("Game");
  // Close the Lid always starts unchecked, whatever the choices.
  m.close_lid = b.check("Close the Lid", false, "CmdOrCtrl+L");
  b.inside(b.submenu("Clock"), [&] {
    // Only the offset equal to c.clock_hours is checked. An hour value not in CLOCK_OFFSETS leaves
    // the whole list unchecked.
    for (std::size_t k = 0; k < CLOCK_OFFSETS.size(); ++k)
      m.clock[k] = b.check(clock_label(CLOCK_OFFSETS[k]), CLOCK_OFFSETS[k] == c.clock_hours);
  });
  b.separator();
  m.import_save = b.plain("Import Save\u2026");
  m.export_save = b.plain("Export Save\u2026");
  b.separator();
  m.english = b.check("English Translation (restarts)", c.english);
  m.keep_recordings = b.check("Keep Session Recordings (for bug reports)", c.keep_recordings);
  b.separator();
  m.show_game_folder = b.plain("Show Game Folder");
}

void view_menu(Builder& b, Menus& m, const MenuChoices& c) {
  b.menu("View");
  // Items 1 to 4 are stored at n - 1 and get CmdOrCtrl+1 to CmdOrCtrl+4. For example, resolution 2
  // checks "2x Resolution".
  for (std::uint64_t n = 1; n <= 4; ++n)
    m.resolution[n - 1] = b.check(resolution_label(n), c.resolution == n, fmt::format("CmdOrCtrl+{}", n));
  b.separator();
  m.smooth_motion = b.check("Smooth Motion (30 fps heroine)", c.smooth_motion, "CmdOrCtrl+M");
  b.separator();
  m.texture_filtering = b.check("Texture Filtering", c.texture_filtering);
  m.smooth_toon_shading = b.check("Smooth Toon Shading", c.smooth_toon_shading);
  m.outlines_at_ds_thickness = b.check("Outlines at DS Thickness", c.outlines_at_ds_thickness);
  m.anti_aliasing = b.check("Anti-aliasing (2x2 3D)", c.anti_aliasing);
  m.enhanced_textures = b.check("Enhanced Textures (FSR 1, mods)", c.enhanced_textures);
  auto presets = [&](const char* label, std::array<ItemId, 3>& items, std::uint64_t chosen) {
    b.inside(b.submenu(label), [&] {
      // Preset index k is checked when it equals chosen, so a choice of 1 checks "Smooth (denoised
      // FSR)".
      for (std::size_t k = 0; k < UPSCALE_PRESETS.size(); ++k) items[k] = b.check(UPSCALE_PRESETS[k], chosen == k);
    });
  };
  presets("Background Upscaling", m.background_upscaling, c.background_preset);
  presets("Texture Upscaling", m.texture_upscaling, c.texture_preset);
  b.separator();
  m.smooth_window_scaling = b.check("Smooth Window Scaling", c.smooth_window_scaling);
  b.separator();
  m.gpu_3d = b.check("Draw 3D on the GPU", c.gpu_renderer);
  m.actual_size = b.plain("Actual Size", "CmdOrCtrl+0");
  // Full Screen starts unchecked, like Close the Lid.
  m.full_screen = b.check("Full Screen", false, "F11");
}

void sound_menu(Builder& b, Menus& m, const MenuChoices& c) {
  b.menu("Sound");
  for (std::size_t k = 0; k < VOLUME_STEPS.size(); ++k)
    m.volume[k] = b.check(volume_label(VOLUME_STEPS[k]), VOLUME_STEPS[k] == c.volume);
  b.separator();
  m.use_microphone = b.check("Use the Microphone", c.mic);
  b.inside(b.submenu("Output Device (restarts)"), [&] {
    // The first entry, paired with no name, is checked when no output is chosen. A chosen name
    // that the audio host does not list leaves every entry unchecked.
    m.output_devices.emplace_back(b.check("System Default", !c.output), std::nullopt);
    for (const auto& name : c.output_devices) m.output_devices.emplace_back(b.check(name, c.output == name), name);
  });
}

void controls_menu(Builder& b, Menus& m, const MenuChoices& c) {
  b.menu("Controls");
  for (std::size_t i = 0; i < kButtonCount; ++i) m.controls[i] = b.plain(control_label(i, c.keys[i]));
  b.separator();
  m.reset_keys = b.plain("Reset Keys");
  m.use_gamepad = b.check("Use Gamepad", c.gamepad);
}

}  // namespace

std::string resolution_label(std::uint64_t n) { return fmt::format("{}x Resolution", n); }
std::string clock_label(std::int64_t hours) {
  // The sign is always shown: 3 gives "+3 Hours" and -6 gives "-6 Hours".
  return hours == 0 ? std::string("The Computer's Time") : fmt::format("{:+} Hours", hours);
}
std::string volume_label(std::uint32_t percent) {
  // For example 75 gives "Volume 75%".
  return percent == 0 ? std::string("Mute") : fmt::format("Volume {}%", percent);
}

Menus build_menus(const MenuChoices& c) {
  Menus m;
  Builder b(m);
  // This menu is made first, so it takes id 0 and comes first in top.
  b.menu("Tandem+");
  m.quit = b.plain("Quit", "CmdOrCtrl+Q");
  game_menu(b, m, c);
  view_menu(b, m, c);
  sound_menu(b, m, c);
  controls_menu(b, m, c);
  b.menu("Help");
  m.about = b.plain("About Tandem+\u2026");
  m.notices = b.plain("Third-Party Notices");
  return m;
}

void Menus::set_checked(ItemId item, bool on) {
  // With a back end only the widget changes, and the node keeps its first state. Without one, the
  // node's field is the state that checked reads.
  if (backend)
    backend->set_checked(item, on);
  else
    nodes.at(item).checked = on;
}

void Menus::set_label(ItemId item, const std::string& text) {
  // The label is stored in the model in both cases, so the model's text stays current.
  nodes.at(item).label = text;
  if (backend) backend->set_label(item, text);
}

void refresh_control_labels(Menus& menus, const KeyBindings& keys) {
  for (std::size_t i = 0; i < kButtonCount; ++i) menus.set_label(menus.controls[i], control_label(i, keys[i]));
}

}  // namespace game
