// Replacement images (mods) the player supplies and the dumps the program writes so that players can
// see what there is to replace. Both folders hold one subfolder per kind ("textures", "planes",
// "sprites"); an image is found under its asset name when the index knows one ("{name}.png", the name
// may hold folders) and else under its key ("{:016x}.png").
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "present/texcache/image.h"
#include "present/texcache/key.h"

namespace texcache {

// Side limit of replacement textures.
inline constexpr std::uint32_t kMaxTextureSide = 4096;

// Whether an asset name may become a relative path under the kind's folder: every "/"-separated part
// non-empty, not "." or "..", free of NUL, backslash and control characters, and the name not absolute.
bool safe_image_name(std::string_view name);
// The candidate files in the order they are tried: the named one (when the name is known and safe),
// then the key's.
std::vector<std::filesystem::path> candidate_paths(const std::filesystem::path& folder, std::string_view category,
                                                   std::uint64_t key, const std::optional<std::string>& name);
// Whether any candidate file exists.
bool dump_exists(const std::filesystem::path& folder, std::string_view category, std::uint64_t key,
                 const std::optional<std::string>& name);
// Writes the image as an 8-bit RGBA PNG at the first candidate unless something exists there already.
// The first failure of the process (folder or file) prints one line; later ones stay silent until
// the dump folder is set again (rearm_dump_warning).
void write_png(const std::filesystem::path& folder, std::string_view category, std::uint64_t key,
               const std::optional<std::string>& name, const RgbaF32Image& image);
void rearm_dump_warning();
// The first candidate that opens and decodes as a PNG of at most max_side on each side; a larger
// image (or a file above 256 MiB) is passed over with one line naming the file.
std::optional<Rgba8Image> load_mod(const std::filesystem::path& folder, std::string_view category, std::uint64_t key,
                                   const std::optional<std::string>& name, std::uint32_t max_side = kMaxTextureSide);

// The PNG codec beneath: an 8-bit RGBA file in memory (empty when libpng fails), and the decoder
// load_mod uses: palette images with their transparency as alpha, grey below 8 bits widened, 16-bit
// samples cut to their high byte, every colour type made RGBA8.
std::vector<std::uint8_t> encode_png(const Rgba8Image& image);
enum class PngProblem { Unreadable, TooLarge };
std::expected<Rgba8Image, PngProblem> decode_png(std::span<const std::uint8_t> bytes, std::uint32_t max_side);

}  // namespace texcache
