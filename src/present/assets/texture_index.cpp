#include "present/assets/texture_index.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bytes.h"
#include "present/assets/asset_files.h"
#include "present/assets/nns3d.h"
#include "present/texcache/key.h"
#include "util.h"

namespace assetindex {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kFormatNone = 0;
constexpr std::uint32_t kFormatCompressed = 5;  // 4x4 blocks with palette indices
constexpr std::uint32_t kFormatDirect = 7;      // no palette

// The game's texture packs: a table of 40-byte entries (palettes, and texel images with their
// palettes) after a count and the entry size.
constexpr std::uint32_t kPackEntrySize = 40;
constexpr std::uint32_t kPackMaxEntries = 4095;
constexpr std::string_view kPackPaletteSuffix = ".tmbpl";

// Every key keeps the first name it was given; a name already given to another key is replaced by
// the key's own hexadecimal form, so a replacement image made for one texture never lands on another.
// The texture homes of the packs go by the names as given (asset path, texture, palette), whatever
// the renaming made of them, so that the renaming never changes a pack's keys.
class Entries {
 public:
  explicit Entries(TextureScan& scan) : scan_(scan) {}

  void add(std::uint64_t key, IndexedTexture texture) {
    if (scan_.entries.contains(key)) {
      ++scan_.duplicates;
      return;
    }
    given_.emplace(key, texture.name);
    if (!names_.try_emplace(texture.name, key).second) {
      texture.name = key_name(key);
      ++scan_.renamed;
    }
    scan_.entries.emplace(key, std::move(texture));
  }

  const std::map<std::uint64_t, IndexedTexture>& entries() const { return scan_.entries; }
  // The name each key was given, before any renaming.
  const std::string& given_name(std::uint64_t key) const { return given_.at(key); }

 private:
  TextureScan& scan_;
  std::unordered_map<std::string, std::uint64_t> names_;
  std::unordered_map<std::uint64_t, std::string> given_;
};

// The bytes from `start` to the end of the data; none when it starts past the end.
util::ByteView tail(util::ByteView data, std::uint64_t start) {
  return data.subspan(std::min<std::uint64_t>(start, data.size()));
}

struct TexelBytes {
  util::ByteView texels;
  util::ByteView indices;  // 4x4 textures only
};

TexelBytes texel_bytes(const nns3d::Tex0Block& block, const nns3d::Tex0Texture& t) {
  const util::ByteView data(*block.bytes);
  if (t.format == kFormatCompressed)
    return {tail(data, block.compressed_texel_data + t.offset), tail(data, block.compressed_index_data + t.offset / 2)};
  return {tail(data, block.texel_data + t.offset), {}};
}

std::optional<nns3d::Tex0Block> tex0_of(util::Bytes bytes) {
  auto file = nns3d::parse_file(bytes);
  if (!file) return std::nullopt;
  auto it = file->blocks.find("TEX0");
  if (it == file->blocks.end()) return std::nullopt;
  auto block = nns3d::parse_tex0(std::make_shared<const util::Bytes>(std::move(bytes)), it->second.offset);
  if (!block) return std::nullopt;
  return std::move(*block);
}

bool is_nitro_3d(util::ByteView data) {
  if (data.size() < 4) return false;
  const std::string_view magic(reinterpret_cast<const char*>(data.data()), 4);
  return magic == "BTX0" || magic == "BMD0";
}

}  // namespace

KeyPrefix::KeyPrefix(std::uint32_t param, util::ByteView texels, util::ByteView indices)
    : palette_bytes_(texcache::palette_byte_count(param, indices)) {
  const std::uint32_t kept = param & 0x3FF00000u;
  const std::uint8_t word[4] = {static_cast<std::uint8_t>(kept), static_cast<std::uint8_t>(kept >> 8),
                                static_cast<std::uint8_t>(kept >> 16), static_cast<std::uint8_t>(kept >> 24)};
  hash_ = util::fnv1a64(word);
  hash_ = padded(hash_, texels, texcache::texel_byte_count(param));
  hash_ = padded(hash_, indices, texcache::index_byte_count(param));
}

std::uint64_t KeyPrefix::with_palette(util::ByteView palette) const { return padded(hash_, palette, palette_bytes_); }

std::uint64_t KeyPrefix::padded(std::uint64_t hash, util::ByteView bytes, std::uint64_t n) {
  const std::uint64_t have = std::min<std::uint64_t>(bytes.size(), n);
  hash = util::fnv1a64(bytes.first(have), hash);
  for (std::uint64_t i = have; i < n; ++i) hash *= util::kFnvPrime;
  return hash;
}

namespace {

std::uint64_t width_of(std::uint32_t param) { return std::uint64_t{8} << ((param >> 20) & 7); }
std::uint64_t height_of(std::uint32_t param) { return std::uint64_t{8} << ((param >> 23) & 7); }

// Pass 1: every texture of every NITRO 3D file with every palette of its own file.
void scan_nitro_file(const fs::path& assets, const fs::path& file, Entries& entries) {
  auto bytes = util::read_file(file);
  if (!bytes || !is_nitro_3d(*bytes)) return;
  auto block = tex0_of(std::move(*bytes));
  if (!block) return;
  const util::ByteView data(*block->bytes);
  const std::string path = asset_path(assets, file);
  for (const nns3d::Tex0Texture& t : block->textures) {
    if (t.format == kFormatNone) continue;
    const TexelBytes tb = texel_bytes(*block, t);
    const KeyPrefix prefix(t.param, tb.texels, tb.indices);
    if (t.format == kFormatDirect) {
      entries.add(prefix.with_palette({}), {fmt::format("{}/{}", path, t.name), t.width, t.height, t.param});
      continue;
    }
    for (const nns3d::Tex0Palette& p : block->palettes)
      entries.add(prefix.with_palette(tail(data, block->palette_data + p.offset)),
                  {fmt::format("{}/{}@{}", path, t.name, p.name), t.width, t.height, t.param});
  }
}

// Texture name -> the (asset path, param) pairs pass 1 named it in, each asset path once.
using TextureHomes = std::map<std::string, std::vector<std::pair<std::string, std::uint32_t>>>;

TextureHomes texture_homes(const Entries& entries) {
  TextureHomes homes;
  std::set<std::pair<std::string, std::string>> seen;  // (texture name, asset path) already listed
  for (const auto& [key, e] : entries.entries()) {
    const std::string& name = entries.given_name(key);
    const std::size_t end = std::min(name.find('@'), name.size());
    const std::size_t slash = end == 0 ? std::string::npos : name.rfind('/', end - 1);
    if (slash == std::string::npos) continue;
    std::string texture = name.substr(slash + 1, end - slash - 1);
    std::string asset = name.substr(0, slash);
    if (!seen.emplace(texture, asset).second) continue;
    homes[std::move(texture)].emplace_back(std::move(asset), e.param);
  }
  return homes;
}

// The file an asset path was taken from: in its folder, the first file (by name) whose name without
// its last extension is the path's last part.
std::optional<fs::path> home_file(const fs::path& assets, std::string_view asset) {
  const std::size_t slash = asset.rfind('/');
  const fs::path folder = slash == std::string_view::npos ? assets : assets / std::string(asset.substr(0, slash));
  const std::string_view stem = slash == std::string_view::npos ? asset : asset.substr(slash + 1);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  std::vector<fs::path> names;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_directory(entry_ec) || entry_ec) continue;
    if (util::utf8_lossy(util::as_bytes(fs::path(it->path().filename()).replace_extension().native())) == stem)
      names.push_back(it->path());
  }
  if (names.empty()) return std::nullopt;
  return *std::min_element(names.begin(), names.end());
}

// A NITRO name field as raw bytes (each one character), up to its first zero byte.
std::string raw_name(util::ByteView field) {
  return std::string(field.begin(), std::find(field.begin(), field.end(), std::uint8_t{0}));
}

bool is_pack(util::ByteView data) {
  if (data.size() < 8) return false;
  const std::uint32_t count = bytes::u32_at(data, 0);
  return count >= 1 && count <= kPackMaxEntries && bytes::u32_at(data, 4) == kPackEntrySize &&
         data.size() >= 8 + std::uint64_t{kPackEntrySize} * count;
}

util::ByteView slice(util::ByteView data, std::uint64_t offset, std::uint64_t size) {
  return data.subspan(offset, size);  // callers have checked that it fits
}

// A pack palette for every home of the texture its name starts with.
void add_pack_palette(const fs::path& assets, util::ByteView pack, util::ByteView entry, const std::string& name,
                      const TextureHomes& homes, Entries& entries) {
  const std::string base = name.substr(0, name.size() - kPackPaletteSuffix.size());
  const std::size_t cut = base.rfind('_');
  if (cut == std::string::npos) return;
  const std::uint32_t offset = bytes::u32_at(entry, 0), size = bytes::u32_at(entry, 4);
  if (!bytes::fits(pack, offset, size)) return;
  const std::string texture = util::latin1_to_utf8(util::as_bytes(base.substr(0, cut)));
  auto list = homes.find(texture);
  if (list == homes.end()) return;
  const std::string palette = util::latin1_to_utf8(util::as_bytes(base));
  for (const auto& [asset, param] : list->second) {
    auto file = home_file(assets, asset);
    if (!file) continue;
    auto bytes = util::read_file(*file);
    if (!bytes) continue;
    auto block = tex0_of(std::move(*bytes));
    if (!block) continue;
    auto t = std::find_if(block->textures.begin(), block->textures.end(),
                          [&](const nns3d::Tex0Texture& tex) { return tex.name == texture; });
    if (t == block->textures.end()) continue;
    const TexelBytes tb = texel_bytes(*block, *t);
    entries.add(texcache::texture_key(param, tb.texels, tb.indices, slice(pack, offset, size)),
                {fmt::format("{}/{}@{}", asset, texture, palette), width_of(param), height_of(param), param});
  }
}

// A pack texel image with its palette, for every home of the texture its name starts with.
void add_pack_variant(util::ByteView pack, util::ByteView entry, const std::string& name, const TextureHomes& homes,
                      Entries& entries) {
  const std::uint32_t a = bytes::u32_at(entry, 24), b = bytes::u32_at(entry, 28);
  const std::uint32_t c = bytes::u32_at(entry, 32), d = bytes::u32_at(entry, 36);
  if (c == 0 || d == 0 || !bytes::fits(pack, a, c) || !bytes::fits(pack, b, d)) return;
  const std::string variant = name.substr(0, 16);
  const std::size_t cut = variant.rfind('_');
  if (cut == std::string::npos) return;
  auto list = homes.find(util::latin1_to_utf8(util::as_bytes(variant.substr(0, cut))));
  if (list == homes.end()) return;
  const std::string variant_text = util::latin1_to_utf8(util::as_bytes(variant));
  for (const auto& [asset, param] : list->second)
    entries.add(texcache::texture_key(param, slice(pack, a, c), {}, slice(pack, b, d)),
                {fmt::format("{}/{}", asset, variant_text), width_of(param), height_of(param), param});
}

void scan_pack(const fs::path& assets, const fs::path& file, const TextureHomes& homes, Entries& entries) {
  auto bytes = util::read_file(file);
  if (!bytes || !is_pack(*bytes)) return;
  const util::ByteView pack(*bytes);
  const std::uint32_t count = bytes::u32_at(pack, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const util::ByteView entry = pack.subspan(8 + std::uint64_t{kPackEntrySize} * i, kPackEntrySize);
    const std::string name = raw_name(entry.subspan(8, 32));
    if (name.size() >= kPackPaletteSuffix.size() && name.ends_with(kPackPaletteSuffix))
      add_pack_palette(assets, pack, entry, name, homes, entries);
    else if (name.find('.') == std::string::npos)
      add_pack_variant(pack, entry, name, homes, entries);
  }
}

}  // namespace

TextureScan scan_textures(const fs::path& content) {
  const fs::path assets = content / "assets";
  TextureScan scan;
  Entries entries(scan);
  for (const fs::path& file : sorted_files(assets)) scan_nitro_file(assets, file, entries);
  const TextureHomes homes = texture_homes(entries);
  for (const fs::path& file : sorted_files(assets)) scan_pack(assets, file, homes, entries);
  return scan;
}

std::string textures_json(const std::map<std::uint64_t, IndexedTexture>& entries) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, e] : entries) object[key_name(key)] = e.name;
  return index_text(object);
}

TextureIndex textures_from_text(std::string_view text) {
  TextureIndex index;
  auto object = read_index_object(text);
  if (!object) return index;
  // Members come in the order of their names; of two names for one number the later one wins.
  for (const auto& [name, value] : object->items()) {
    auto key = parse_hex_key(name);
    if (key && value.is_string()) index[*key] = value.get<std::string>();
  }
  return index;
}

TextureIndex read_textures(const fs::path& content) {
  auto text = read_index_text(content / "index" / "textures.json");
  return text ? textures_from_text(*text) : TextureIndex{};
}

}  // namespace assetindex
