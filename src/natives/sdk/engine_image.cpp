#include "natives/sdk/engine_image.h"

#include <string>

#include <nlohmann/json.hpp>

namespace sdk {
namespace {

using nlohmann::json;

// Values of the memory map are unsigned; anything wider than 32 bits keeps its low 32 bits.
std::optional<std::uint32_t> member_u32(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  auto v = util::json_uint(*it);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

rom::OverlayInfo overlay_info(const json& member) {
  rom::OverlayInfo info;
  info.bss_size = member_u32(member, "bss").value_or(0);
  if (member.is_object()) {
    auto sinit = member.find("sinit");
    if (sinit != member.end() && sinit->is_array()) {
      auto element = [&](std::size_t i) -> std::uint32_t {
        if (i >= sinit->size()) return 0;
        return static_cast<std::uint32_t>(util::json_uint((*sinit)[i]).value_or(0));
      };
      info.sinit_start = element(0);
      info.sinit_end = element(1);
    }
  }
  return info;
}

void add_overlay(rom::EngineImage& image, const std::filesystem::path& engine, const std::string& key,
                 std::uint32_t id, const json& member) {
  auto base = member_u32(member, "base");
  // The key is "ov", an optional "+" and digits only, so it is a safe file name as it stands.
  auto bytes = util::read_file_os(engine / (key + ".bin"));
  if (base && bytes) image.overlays[id] = rom::OverlayImage{*base, std::move(*bytes)};
  image.overlay_infos[id] = overlay_info(member);
}

}  // namespace

std::optional<std::uint32_t> overlay_id_of_key(std::string_view key) {
  if (!key.starts_with("ov")) return std::nullopt;
  key.remove_prefix(2);
  if (key.starts_with("+")) key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

util::Result<rom::EngineImage> load_engine_image(const std::filesystem::path& content_folder) {
  const auto engine = content_folder / "engine";
  auto map_text = util::read_file_os(engine / "memory_map.json");
  if (!map_text) return util::fail("memory_map.json: " + map_text.error());
  auto map = util::parse_json(std::string_view(reinterpret_cast<const char*>(map_text->data()), map_text->size()));
  if (!map) return util::fail(map.error());
  auto static_image = util::read_file_os(engine / "static.bin");
  if (!static_image) return util::fail("static.bin: " + static_image.error());

  std::optional<std::uint32_t> base;
  if (map->is_object()) {
    auto it = map->find("static");
    if (it != map->end()) base = member_u32(*it, "base");
  }
  if (!base) return util::fail("memory_map: static.base");

  rom::EngineImage image;
  image.static_image = std::move(*static_image);
  image.static_base = *base;
  image.content_folder = content_folder;
  if (map->is_object()) {
    // nlohmann keeps object members sorted by key, so a later key replaces an earlier one of the
    // same overlay (ov7 after ov07) as the map's key order says.
    for (const auto& [key, member] : map->items()) {
      if (auto id = overlay_id_of_key(key)) add_overlay(image, engine, key, *id, member);
    }
  }
  return image;
}

}  // namespace sdk
