// The player's lasting choices: where the user folder is, the settings file settings.json with
// every key the program reads (type, default, range) and the writer that rewrites it whole, keeping
// keys the program does not know.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "game/command_line.h"
#include "game/files.h"

namespace game {

// "tandem" in XDG_CONFIG_HOME when that holds an absolute path, else in "$HOME/.config" when HOME
// does; none when neither gives one (an empty or relative value counts as unset). Not created here.
std::optional<std::filesystem::path> config_dir();

// The value of --settings, else settings.json in the user folder, else none.
std::optional<std::filesystem::path> settings_path(Args args, const std::optional<std::filesystem::path>& user_folder);

struct SettingsFile {
  std::optional<std::filesystem::path> path;
  nlohmann::json object = nlohmann::json::object();  // keys sorted
  // Set when a file was there but could not be used (unreadable, not JSON, not an object, values
  // nested more than 64 deep): the reason. The file is moved aside to "{path}.bad" before anything
  // is written over it.
  std::optional<std::string> damaged;
};

// Reads the file whole; a missing file, or one that cannot be used, gives an empty object. Nothing
// is printed.
SettingsFile read_settings_file(const std::optional<std::filesystem::path>& path);

// Names of the DS buttons in bit order, the keys of the "keys" object.
inline constexpr std::array<const char*, 12> kButtonNames = {"A", "B",  "Select", "Start", "Right", "Left",
                                                             "Up", "Down", "R",  "L",     "X",     "Y"};

inline constexpr double kMinWindowSize = 64, kMaxWindowSize = 16384;
inline constexpr std::int64_t kMaxClockHours = 1'000'000;

struct WindowSize {
  double width = 0, height = 0;
  bool operator==(const WindowSize&) const = default;
};

// Every setting but "keys" (read with the key bindings), with its default.
struct Settings {
  bool english = true;
  bool keep_recordings = false;
  std::uint32_t volume = 100;  // 0-100
  bool gamepad = true;
  bool mic = true;
  std::optional<std::string> output;  // audio output device; none: the system's default
  std::int64_t clock_hours = 0;       // within ±kMaxClockHours
  std::optional<WindowSize> window;   // both within kMinWindowSize-kMaxWindowSize
  std::uint64_t resolution = 1;       // 1-4
  bool smooth_motion = false;
  bool texture_filtering = false;
  bool smooth_toon_shading = false;
  bool outlines_at_ds_thickness = false;
  bool anti_aliasing = false;
  bool enhanced_textures = false;
  std::uint64_t background_upscaling = 1;  // 0-2
  std::uint64_t texture_upscaling = 1;     // 0-2
  bool smooth_window_scaling = false;
  bool gpu = true;
  bool operator==(const Settings&) const = default;
};

// A key of the wrong JSON type, or a number outside what the setting can take, gives the default;
// the volume, resolution and upscaling numbers are clamped into their ranges as documented.
Settings read_settings(const nlohmann::json& object);

// Puts the values into the object (replacing the program's keys, keeping all others; "window_width"
// and "window_height" only when there is a window size) and, with a path, writes the file: its folder
// is created, the text is the object with two-space indentation, keys sorted, no final line break,
// written through a temporary sibling. A damaged file is first moved aside to "{path}.bad". A failure
// prints "could not keep the settings: {}"; the values stay in the object.
void write_settings(SettingsFile& file, const Settings& values, const std::array<std::string, 12>& keys,
                    FileSystem& fs = real_file_system());

// The text write_settings writes for an object.
std::string settings_text(const nlohmann::json& object);

}  // namespace game
