/*
 * Tests settings.json handling. read_settings maps a JSON object to Settings, clamping or
 * truncating numbers and falling back to defaults on wrong types. read_settings_file loads the
 * object and marks a damaged file. write_settings merges Settings and the key bindings into the
 * kept object, so unknown keys survive; it sets a damaged file aside as settings.json.bad before
 * writing, and a failure at create, write, flush, close or rename leaves the old file. config_dir
 * and settings_path pick the file's place from XDG_CONFIG_HOME, HOME and the command line.
 */
#include "game/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes.h"
#include "support/env_var.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using fakes::read_text;


// Reads the twelve bindings from object["keys"] in kButtonNames order, the order write_settings
// takes them in; at() throws if a name is missing.
std::array<std::string, 12> keys_of(const nlohmann::json& object) {
  std::array<std::string, 12> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = object.at("keys").at(game::kButtonNames[i]);
  return keys;
}

// An object holding `depth` arrays nested in each other under the key "x".
std::string nested(std::size_t depth) { return R"({"x": )" + std::string(depth, '[') + std::string(depth, ']') + "}"; }

// nlohmann::json::parse throws on invalid text, so damaged input goes through read_settings_file
// instead.
game::Settings parse(std::string_view json) { return game::read_settings(nlohmann::json::parse(json)); }

TEST(Settings, ReadingTable) {
  using game::Settings;
  struct Case {
    const char* json;
    std::function<bool(const Settings&)> holds;
  };
  const std::vector<Case> cases = {
      {R"({})", [](const Settings& s) { return s == Settings{}; }},
      {R"({"volume": 150})", [](const Settings& s) { return s.volume == 100; }},
      {R"({"volume": -5})", [](const Settings& s) { return s.volume == 0; }},
      {R"({"volume": 50.7})", [](const Settings& s) { return s.volume == 50; }},
      {R"({"volume": "50"})", [](const Settings& s) { return s.volume == 100; }},
      {R"({"volume": 1e300})", [](const Settings& s) { return s.volume == 100; }},
      {R"({"resolution": 0})", [](const Settings& s) { return s.resolution == 1; }},
      {R"({"resolution": 7})", [](const Settings& s) { return s.resolution == 4; }},
      {R"({"resolution": 2.9})", [](const Settings& s) { return s.resolution == 2; }},
      {R"({"resolution": -3})", [](const Settings& s) { return s.resolution == 1; }},
      {R"({"background_upscaling": 5, "texture_upscaling": -1})",
       [](const Settings& s) { return s.background_upscaling == 2 && s.texture_upscaling == 0; }},
      {R"({"texture_upscaling": 1.99})", [](const Settings& s) { return s.texture_upscaling == 1; }},
      {R"({"clock_hours": -2.5})", [](const Settings& s) { return s.clock_hours == -2; }},
      {R"({"clock_hours": 1000000})", [](const Settings& s) { return s.clock_hours == 1000000; }},
      {R"({"clock_hours": -1000000.9})", [](const Settings& s) { return s.clock_hours == -1000000; }},
      {R"({"clock_hours": 1000001})", [](const Settings& s) { return s.clock_hours == 0; }},
      {R"({"clock_hours": -1e300})", [](const Settings& s) { return s.clock_hours == 0; }},
      {R"({"clock_hours": true})", [](const Settings& s) { return s.clock_hours == 0; }},
      {R"({"window_width": 1000, "window_height": 63})", [](const Settings& s) { return !s.window; }},
      {R"({"window_width": 1000})", [](const Settings& s) { return !s.window; }},
      {R"({"window_width": 64, "window_height": 16384})",
       [](const Settings& s) { return s.window == game::WindowSize{64, 16384}; }},
      {R"({"window_width": 16385, "window_height": 700})", [](const Settings& s) { return !s.window; }},
      {R"({"window_width": 1e308, "window_height": 700})", [](const Settings& s) { return !s.window; }},
      {R"({"window_width": 800.5, "window_height": 600})",
       [](const Settings& s) { return s.window == game::WindowSize{800.5, 600}; }},
      {R"({"english": false, "gpu": 0, "mic": "no"})",
       [](const Settings& s) { return !s.english && s.gpu && s.mic; }},
      {R"({"output": "USB Audio"})", [](const Settings& s) { return s.output == "USB Audio"; }},
      {R"({"output": null})", [](const Settings& s) { return !s.output; }},
      {R"({"output": 3})", [](const Settings& s) { return !s.output; }},
      {R"({"smooth_motion": true, "anti_aliasing": true, "smooth_window_scaling": true, "keep_recordings": true})",
       [](const Settings& s) { return s.smooth_motion && s.anti_aliasing && s.smooth_window_scaling && s.keep_recordings; }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.holds(parse(c.json))) << c.json;
}

// A file as the writer leaves it: sorted keys, two-space indentation, no final line break, and keys
// the program does not know among them.
constexpr std::string_view kCanonical = R"({
  "anti_aliasing": false,
  "background_upscaling": 2,
  "clock_hours": -3,
  "english": true,
  "enhanced_textures": true,
  "gamepad": false,
  "gpu": true,
  "keep_recordings": false,
  "keys": {
    "A": "x",
    "B": "z",
    "Down": "ArrowDown",
    "L": "q",
    "Left": "ArrowLeft",
    "R": "w",
    "Right": "ArrowRight",
    "Select": "",
    "Start": "Enter",
    "Up": "ArrowUp",
    "X": "s",
    "Y": "ä"
  },
  "mic": true,
  "my_notes": [
    1,
    "two",
    {
      "three": null
    }
  ],
  "outlines_at_ds_thickness": false,
  "output": "Büro-Lautsprecher",
  "resolution": 3,
  "smooth_motion": false,
  "smooth_toon_shading": true,
  "smooth_window_scaling": false,
  "texture_filtering": false,
  "texture_upscaling": 0,
  "volume": 42,
  "window_height": 768.0,
  "window_width": 1024.5,
  "zzz_later": 0.1
})";

// Reading and writing the same values reproduces the file byte for byte, keeping unknown keys,
// non-ASCII text, the ".0" of 768.0 and the sorted key order. No .tmp file is left behind.
TEST(Settings, RoundTripIsByteIdentical) {
  support::TestFolder dir;
  const fs::path path = dir / "settings.json";
  fakes::put(path, kCanonical);
  auto file = game::read_settings_file(path);
  ASSERT_FALSE(file.damaged);
  const auto values = game::read_settings(file.object);
  // keys_of hands back the bindings read from the file, so the keys object is written unchanged.
  game::write_settings(file, values, keys_of(file.object));
  EXPECT_EQ(read_text(path), kCanonical);
  EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

// The writer's keys fall in sorted order among unknown ones (aaa before anti_aliasing, zzz last),
// and the missing parent folders are made. Window sizes are written as floats (1000.0), and an
// unset output is written as null.
TEST(Settings, WriterPutsItsKeysAmongUnknownOnesAndMakesTheFolder) {
  support::TestFolder dir;
  const fs::path path = dir / "new" / "deeper" / "settings.json";
  game::SettingsFile file;
  file.path = path;
  file.object = nlohmann::json::parse(R"({"aaa": 1, "zzz": [true]})");
  game::Settings values;
  values.window = game::WindowSize{1000, 700};
  values.gpu = false;
  std::array<std::string, 12> keys{};
  game::write_settings(file, values, keys);
  const std::string text = read_text(path);
  EXPECT_TRUE(text.starts_with("{\n  \"aaa\": 1,\n  \"anti_aliasing\": false,")) << text;
  EXPECT_TRUE(text.ends_with("  \"window_width\": 1000.0,\n  \"zzz\": [\n    true\n  ]\n}")) << text;
  EXPECT_NE(text.find("\"gpu\": false"), std::string::npos);
  EXPECT_NE(text.find("\"output\": null"), std::string::npos);
  // Without a window size the two keys are left as they are.
  values.window.reset();
  game::write_settings(file, values, keys);
  EXPECT_NE(read_text(path).find("\"window_height\": 700.0"), std::string::npos);
}

// Without a path, write_settings updates file.object in place and writes no file.
TEST(Settings, WithoutPathOnlyTheObjectChanges) {
  game::SettingsFile file;
  game::Settings values;
  values.volume = 7;
  game::write_settings(file, values, {});
  EXPECT_EQ(file.object.at("volume"), 7);
}

// Every damaged form reads as damaged with an empty object: truncated, not an object, empty, bad
// bytes, a folder, or nested too deep. The first write moves the original unchanged to
// settings.json.bad (a folder moves whole), writes the defaults and names the kept file on stderr.
TEST(Settings, DamagedFileIsKeptAsideBeforeDefaultsAreWritten) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"truncated", [](const fs::path& p) { fakes::put(p, R"({"volume": 5, "resolution)"); }},
      {"not an object", [](const fs::path& p) { fakes::put(p, "[1, 2]"); }},
      {"empty", [](const fs::path& p) { fakes::put(p, ""); }},
      {"bytes", [](const fs::path& p) { fakes::put(p, std::string("\x00\xff{", 3)); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); fakes::put(p / "inside", "kept"); }},
      // Deep nesting (the object itself is the first level) would grow at every write.
      {"65 deep", [](const fs::path& p) { fakes::put(p, nested(64)); }},
      {"200,000 deep", [](const fs::path& p) { fakes::put(p, nested(100000)); }},
  };
  for (const auto& c : cases) {
    support::TestFolder dir;
    const fs::path path = dir / "settings.json";
    c.make(path);
    // For the folder case the file inside is compared, since the folder itself has no text.
    const auto before = fs::is_directory(path) ? read_text(path / "inside") : read_text(path);
    auto file = game::read_settings_file(path);
    EXPECT_TRUE(file.damaged) << c.what;
    EXPECT_TRUE(file.object.empty()) << c.what;
    testing::internal::CaptureStderr();
    game::write_settings(file, game::read_settings(file.object), {});
    const std::string err = testing::internal::GetCapturedStderr();
    const fs::path bad = dir / "settings.json.bad";
    EXPECT_EQ(fs::is_directory(bad) ? read_text(bad / "inside") : read_text(bad), before) << c.what;
    EXPECT_EQ(game::read_settings(nlohmann::json::parse(read_text(path))), game::Settings{}) << c.what;
    EXPECT_NE(err.find("it is kept as " + bad.string()), std::string::npos) << err;
    // Set aside once: the next write replaces the fresh file, not the kept one.
    game::write_settings(file, game::Settings{}, {});
    EXPECT_TRUE(fs::exists(bad)) << c.what;
  }
}

// nested(63) is 64 levels counting the object, the deepest that is accepted. The array survives a
// write unchanged and nothing is set aside.
TEST(Settings, NestingUpTo64DeepIsKeptAsItIs) {
  support::TestFolder dir;
  const fs::path path = dir / "settings.json";
  fakes::put(path, nested(63));
  auto file = game::read_settings_file(path);
  EXPECT_FALSE(file.damaged);
  game::write_settings(file, game::Settings{}, {});
  EXPECT_FALSE(fs::exists(dir / "settings.json.bad"));
  EXPECT_EQ(nlohmann::json::parse(read_text(path)).at("x"), nlohmann::json::parse(nested(63)).at("x"));
}

// A missing file is not damage: the first write creates settings.json and leaves no .bad file.
TEST(Settings, MissingFileIsNotDamaged) {
  support::TestFolder dir;
  auto file = game::read_settings_file(dir / "settings.json");
  EXPECT_FALSE(file.damaged);
  game::write_settings(file, game::Settings{}, {});
  EXPECT_TRUE(fs::exists(dir / "settings.json"));
  EXPECT_FALSE(fs::exists(dir / "settings.json.bad"));
}

// If setting the damaged file aside fails, nothing is written and the broken text stays.
// file.damaged also stays set.
TEST(Settings, FailedSetAsideWritesNothing) {
  support::TestFolder dir;
  const fs::path path = dir / "settings.json";
  fakes::put(path, "{broken");
  auto file = game::read_settings_file(path);
  fakes::FailingFileSystem failing;
  failing.fail_rename = 1;
  failing.error = EACCES;
  testing::internal::CaptureStderr();
  game::write_settings(file, game::Settings{}, {}, failing);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("could not keep the settings: "), std::string::npos);
  EXPECT_EQ(read_text(path), "{broken");
  EXPECT_FALSE(fs::exists(dir / "settings.json.bad"));
  EXPECT_TRUE(file.damaged);
}

// Each case fails one step of the write. With no error set, the fake reports "No space left on
// device", as the expected message shows. The old file is intact and no .tmp remains, but
// file.object already holds the new volume.
TEST(Settings, FailedWriteLeavesTheOldFile) {
  struct Case {
    const char* what;
    std::function<void(fakes::FailingFileSystem&)> arm;
  };
  const std::vector<Case> cases = {
      {"create", [](auto& f) { f.fail_open = 1; }},
      {"write", [](auto& f) { f.fail_write = 1; }},
      {"flush", [](auto& f) { f.fail_fsync = 1; }},
      {"close", [](auto& f) { f.fail_close = 1; }},
      {"rename", [](auto& f) { f.fail_rename = 1; }},
  };
  for (const auto& c : cases) {
    support::TestFolder dir;
    const fs::path path = dir / "settings.json";
    fakes::put(path, kCanonical);
    auto file = game::read_settings_file(path);
    fakes::FailingFileSystem failing;
    c.arm(failing);
    game::Settings changed = game::read_settings(file.object);
    changed.volume = 1;
    testing::internal::CaptureStderr();
    game::write_settings(file, changed, keys_of(file.object), failing);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "could not keep the settings: " + path.string() + ": No space left on device\n") << c.what;
    EXPECT_EQ(read_text(path), kCanonical) << c.what;
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp")) << c.what;
    EXPECT_EQ(file.object.at("volume"), 1) << c.what;
  }
}

// The program's folder goes under XDG_CONFIG_HOME only when that is absolute, else under
// HOME/.config only when HOME is absolute. An empty or relative value, "." included, counts as
// unset.
TEST(Settings, UserFolder) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::optional<fs::path> want;
  };
  const std::vector<Case> cases = {
      {"/cfg", "/home/p", fs::path("/cfg/tandem")},
      {std::nullopt, "/home/p", fs::path("/home/p/.config/tandem")},
      {"", "/home/p", fs::path("/home/p/.config/tandem")},
      {"relative/cfg", "/home/p", fs::path("/home/p/.config/tandem")},
      // An empty or relative HOME gives no user folder rather than one wherever the program started.
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "home/p", std::nullopt},
      {"", ".", std::nullopt},
      {"/cfg", "home/p", fs::path("/cfg/tandem")},
      {"", std::nullopt, std::nullopt},
      {"/cfg", std::nullopt, fs::path("/cfg/tandem")},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    support::EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
    support::EnvVar home("HOME", c.home);
    EXPECT_EQ(game::config_dir(), c.want) << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

// The argument after --settings is taken as the path even when it looks like an option. Without
// --settings the path is settings.json in the user folder, and without a user folder there is no
// path.
TEST(Settings, Path) {
  const std::vector<std::string> given = {"game", "--settings", "--mute"};
  EXPECT_EQ(game::settings_path(given, fs::path("/u")), fs::path("--mute"));
  const std::vector<std::string> plain = {"game", "--mute"};
  EXPECT_EQ(game::settings_path(plain, fs::path("/u")), fs::path("/u/settings.json"));
  EXPECT_EQ(game::settings_path(plain, std::nullopt), std::nullopt);
}

}  // namespace
