#include "game/settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "util.h"

namespace game {

namespace {

// Anything larger is not a settings file the program wrote.
constexpr std::uint64_t kMaxSettingsFileSize = 16u << 20;

// Deeper nesting than this is no settings file the program or a person wrote; a value kept from such
// a file would grow with the square of its depth at every write (indentation).
constexpr std::size_t kMaxSettingsDepth = 64;

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

bool read_bool(const nlohmann::json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::optional<double> read_number(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The whole part of a number in [0, max]; a negative value gives 0. (A JSON number is never NaN.)
std::uint64_t clamp_whole(double value, std::uint64_t max) {
  const double whole = std::trunc(value);
  if (!(whole > 0)) return 0;
  return whole >= static_cast<double>(max) ? max : static_cast<std::uint64_t>(whole);
}

std::optional<WindowSize> read_window(const nlohmann::json& object) {
  const auto w = read_number(object, "window_width");
  const auto h = read_number(object, "window_height");
  auto fits = [](double v) { return v >= kMinWindowSize && v <= kMaxWindowSize; };
  if (!w || !h || !fits(*w) || !fits(*h)) return std::nullopt;
  return WindowSize{*w, *h};
}

std::int64_t read_clock_hours(const nlohmann::json& object) {
  const auto hours = read_number(object, "clock_hours");
  if (!hours) return 0;
  const double whole = std::trunc(*hours);
  if (!(std::abs(whole) <= static_cast<double>(kMaxClockHours))) return 0;
  return static_cast<std::int64_t>(whole);
}

}  // namespace

std::optional<std::filesystem::path> config_dir() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return *xdg / "tandem";
  // An empty or relative HOME would put the player's files wherever the program happens to start.
  if (auto home = absolute_env("HOME")) return *home / ".config" / "tandem";
  return std::nullopt;
}

std::optional<std::filesystem::path> settings_path(Args args, const std::optional<std::filesystem::path>& user_folder) {
  if (auto given = any_value(args, "--settings")) return std::filesystem::path(*given);
  if (user_folder) return *user_folder / "settings.json";
  return std::nullopt;
}

SettingsFile read_settings_file(const std::optional<std::filesystem::path>& path) {
  SettingsFile file;
  file.path = path;
  if (!path) return file;
  auto data = read_file_bounded(*path, kMaxSettingsFileSize);
  if (!data) {
    if (data.error().code != ENOENT) file.damaged = data.error().text;
    return file;
  }
  const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
  if (!util::json_nesting_within(text, kMaxSettingsDepth)) {
    file.damaged = fmt::format("values nested more than {} deep", kMaxSettingsDepth);
    return file;
  }
  auto parsed = util::parse_json(text);
  if (!parsed)
    file.damaged = parsed.error();
  else if (!parsed->is_object())
    file.damaged = "not a JSON object";
  else
    file.object = std::move(*parsed);
  return file;
}

Settings read_settings(const nlohmann::json& object) {
  Settings s;
  s.english = read_bool(object, "english", s.english);
  s.keep_recordings = read_bool(object, "keep_recordings", s.keep_recordings);
  if (auto v = read_number(object, "volume")) s.volume = static_cast<std::uint32_t>(std::min<std::uint64_t>(clamp_whole(*v, 100), 100));
  s.gamepad = read_bool(object, "gamepad", s.gamepad);
  s.mic = read_bool(object, "mic", s.mic);
  if (auto it = object.find("output"); it != object.end() && it->is_string()) s.output = it->get<std::string>();
  s.clock_hours = read_clock_hours(object);
  s.window = read_window(object);
  if (auto v = read_number(object, "resolution")) s.resolution = std::max<std::uint64_t>(clamp_whole(*v, 4), 1);
  s.smooth_motion = read_bool(object, "smooth_motion", s.smooth_motion);
  s.texture_filtering = read_bool(object, "texture_filtering", s.texture_filtering);
  s.smooth_toon_shading = read_bool(object, "smooth_toon_shading", s.smooth_toon_shading);
  s.outlines_at_ds_thickness = read_bool(object, "outlines_at_ds_thickness", s.outlines_at_ds_thickness);
  s.anti_aliasing = read_bool(object, "anti_aliasing", s.anti_aliasing);
  s.enhanced_textures = read_bool(object, "enhanced_textures", s.enhanced_textures);
  if (auto v = read_number(object, "background_upscaling")) s.background_upscaling = clamp_whole(*v, 2);
  if (auto v = read_number(object, "texture_upscaling")) s.texture_upscaling = clamp_whole(*v, 2);
  s.smooth_window_scaling = read_bool(object, "smooth_window_scaling", s.smooth_window_scaling);
  s.gpu = read_bool(object, "gpu", s.gpu);
  return s;
}

std::string settings_text(const nlohmann::json& object) {
  // Text the program did not write itself (a device name) may hold invalid UTF-8: it is written
  // with replacement characters rather than failing the whole file.
  return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

void put_values(nlohmann::json& o, const Settings& v, const std::array<std::string, 12>& keys) {
  o["resolution"] = v.resolution;
  o["smooth_motion"] = v.smooth_motion;
  o["texture_filtering"] = v.texture_filtering;
  o["smooth_toon_shading"] = v.smooth_toon_shading;
  o["outlines_at_ds_thickness"] = v.outlines_at_ds_thickness;
  o["anti_aliasing"] = v.anti_aliasing;
  o["enhanced_textures"] = v.enhanced_textures;
  o["background_upscaling"] = v.background_upscaling;
  o["texture_upscaling"] = v.texture_upscaling;
  o["smooth_window_scaling"] = v.smooth_window_scaling;
  o["gpu"] = v.gpu;
  if (v.window) {
    o["window_width"] = v.window->width;
    o["window_height"] = v.window->height;
  }
  o["english"] = v.english;
  o["keep_recordings"] = v.keep_recordings;
  o["volume"] = v.volume;
  nlohmann::json bound = nlohmann::json::object();
  for (std::size_t i = 0; i < keys.size(); ++i) bound[kButtonNames[i]] = keys[i];
  o["keys"] = std::move(bound);
  o["gamepad"] = v.gamepad;
  o["mic"] = v.mic;
  o["output"] = v.output ? nlohmann::json(*v.output) : nlohmann::json(nullptr);
  o["clock_hours"] = v.clock_hours;
}

// The player's damaged file is renamed, never written over: it may still be mended by hand.
util::Status set_aside(SettingsFile& file, FileSystem& fs) {
  std::filesystem::path bad = *file.path;
  bad += ".bad";
  if (fs.rename(file.path->c_str(), bad.c_str()) != 0 && errno != ENOENT)
    return util::fail(fmt::format("{}: {}", file.path->string(), std::error_code(errno, std::generic_category()).message()));
  util::diag("the settings file {} could not be read ({}); it is kept as {}\n", file.path->string(),
             *file.damaged, bad.string());
  file.damaged.reset();
  return {};
}

}  // namespace

void write_settings(SettingsFile& file, const Settings& values, const std::array<std::string, 12>& keys,
                    FileSystem& fs) {
  put_values(file.object, values, keys);
  if (!file.path) return;
  if (file.damaged) {
    if (auto s = set_aside(file, fs); !s) {
      util::diag("could not keep the settings: {}\n", s.error());
      return;
    }
  }
  std::error_code ec;
  if (file.path->has_parent_path()) std::filesystem::create_directories(file.path->parent_path(), ec);
  const std::string text = settings_text(file.object);
  if (auto s = util::write_file_atomic(*file.path, util::as_bytes(text), fs); !s)
    util::diag("could not keep the settings: {}\n", s.error());
}

}  // namespace game
