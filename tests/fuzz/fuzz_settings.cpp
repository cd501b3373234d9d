// settings.json and its key bindings: whatever text a player leaves in the file, what the program reads
// from it and writes back must read back as the same values, and a second write must give the very
// same text (write → read → write). Input: the file's text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game/input.h"
#include "game/settings.h"
#include "util.h"

namespace {

// What read_settings_file keeps of a file's text: a JSON object nested at most 64 deep.
std::optional<nlohmann::json> object_of(std::string_view text) {
  if (!util::json_nesting_within(text, 64)) return std::nullopt;
  auto parsed = util::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::string written(nlohmann::json object) {
  game::SettingsFile file;  // no path: the values go into the object only
  file.object = std::move(object);
  game::write_settings(file, game::read_settings(file.object), game::read_key_bindings(file.object));
  return game::settings_text(file.object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto object = object_of(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!object) return 0;
  const game::Settings values = game::read_settings(*object);
  const game::KeyBindings keys = game::read_key_bindings(*object);
  const std::string first = written(std::move(*object));
  auto again = object_of(first);
  if (!again) __builtin_trap();
  if (game::read_settings(*again) != values || game::read_key_bindings(*again) != keys) __builtin_trap();
  if (written(std::move(*again)) != first) __builtin_trap();
  return 0;
}
