// The menu bar as a model: every menu and item with its label, kind, accelerator and first state,
// and a handle of every item the program acts on or reads. A toolkit back end shows the model and
// reports the items the player chooses; the check states live in the back end, so that what the
// player sees is what the program reads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/input.h"

namespace game {

inline constexpr std::array<std::uint32_t, 5> VOLUME_STEPS = {100, 75, 50, 25, 0};
inline constexpr std::array<std::int64_t, 9> CLOCK_OFFSETS = {0, 3, 6, 9, 12, -3, -6, -9, -12};
inline constexpr std::array<const char*, 3> UPSCALE_PRESETS = {"Sharp (FSR)", "Smooth (denoised FSR)", "Soft"};

using ItemId = std::uint32_t;

enum class ItemKind { Submenu, Plain, Check, Separator };

struct MenuNode {
  ItemKind kind = ItemKind::Plain;
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+Q", "F11"; empty: none
  bool checked = false;     // the first state of a check item
  std::vector<ItemId> children;
};

// The toolkit's side of the menu bar.
class MenuBackend {
 public:
  virtual ~MenuBackend() = default;
  virtual bool checked(ItemId item) const = 0;
  // Set by the program: delivers no event.
  virtual void set_checked(ItemId item, bool on) = 0;
  virtual void set_label(ItemId item, const std::string& text) = 0;
  // The next item the player chose (by pointer or accelerator), without waiting. A check item's state
  // is already toggled when its event arrives.
  virtual std::optional<ItemId> next_event() = 0;
};

// What the menus are built from: the graphics options and the settings in force.
struct MenuChoices {
  std::uint64_t resolution = 1;
  std::uint64_t background_preset = 1, texture_preset = 1;
  bool smooth_motion = false, texture_filtering = false, smooth_toon_shading = false,
       outlines_at_ds_thickness = false, anti_aliasing = false, enhanced_textures = false,
       smooth_window_scaling = false;
  bool gpu_renderer = false;  // the presenter has a GPU renderer
  KeyBindings keys = DEFAULT_KEYS;
  bool english = true, keep_recordings = false, gamepad = true, mic = true;
  std::optional<std::string> output;
  std::int64_t clock_hours = 0;
  std::uint32_t volume = 100;
  std::vector<std::string> output_devices;  // as the audio host lists them
};

class Menus {
 public:
  // The model: nodes by id; the six top-level menus in order.
  std::vector<MenuNode> nodes;
  std::vector<ItemId> top;

  std::array<ItemId, 4> resolution{};
  std::array<ItemId, 3> background_upscaling{}, texture_upscaling{};
  std::array<ItemId, 5> volume{};
  std::vector<std::pair<ItemId, std::optional<std::string>>> output_devices;
  std::array<ItemId, 9> clock{};
  std::array<ItemId, kButtonCount> controls{};
  ItemId smooth_motion = 0, texture_filtering = 0, smooth_toon_shading = 0, outlines_at_ds_thickness = 0,
         anti_aliasing = 0, enhanced_textures = 0, smooth_window_scaling = 0, gpu_3d = 0;
  ItemId actual_size = 0, full_screen = 0;
  ItemId quit = 0, import_save = 0, export_save = 0, english = 0, keep_recordings = 0, close_lid = 0,
         show_game_folder = 0, use_microphone = 0, reset_keys = 0, use_gamepad = 0, about = 0, notices = 0;

  // Shown by; none until the window made it (then the model's first states are the back end's).
  std::unique_ptr<MenuBackend> backend;

  bool checked(ItemId item) const { return backend ? backend->checked(item) : nodes.at(item).checked; }
  void set_checked(ItemId item, bool on);
  void set_label(ItemId item, const std::string& text);
  // Checks item k of the list and unchecks the others.
  template <std::size_t N>
  void radio(const std::array<ItemId, N>& items, std::size_t k) {
    for (std::size_t i = 0; i < N; ++i) set_checked(items[i], i == k);
  }
  // The index of the checked item of a list; none when none is.
  template <std::size_t N>
  std::optional<std::size_t> checked_index(const std::array<ItemId, N>& items) const {
    for (std::size_t i = 0; i < N; ++i)
      if (checked(items[i])) return i;
    return std::nullopt;
  }
};

Menus build_menus(const MenuChoices& choices);

// The labels of the generated lists.
std::string resolution_label(std::uint64_t n);
std::string clock_label(std::int64_t hours);
std::string volume_label(std::uint32_t percent);

// Sets the twelve Controls items to their bindings' labels.
void refresh_control_labels(Menus& menus, const KeyBindings& keys);

}  // namespace game
