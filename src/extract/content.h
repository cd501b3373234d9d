// The content folder: everything the program needs of the player's ROM, written once by the
// extraction and read at every start. Also the two readers that tell whether a folder is current.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "extract/rom.h"
#include "util.h"

namespace extract {

inline constexpr std::uint32_t kExtractorVersion = 6;
// What all archives of one extraction may unpack to in all.
inline constexpr std::uint64_t kMaxAssetsOutput = 4ull << 30;

// Called with a stage text, a count done and a total; it cannot stop the extraction.
using Progress = std::function<void(std::string_view stage, std::uint64_t done, std::uint64_t total)>;

// Writes the whole content folder from the ROM's bytes: staged in a sibling folder and moved into
// place only when complete, so a failure leaves the previous folder as it was.
ExtractResult<void> extract(const std::filesystem::path& content, util::ByteView rom, const Progress& progress);

struct ManifestInfo {
  std::uint32_t version = 0;
  std::string rom_sha1;
  bool operator==(const ManifestInfo&) const = default;
};
// None when manifest.json cannot be read or parsed, or lacks the version or the ROM's digest.
std::optional<ManifestInfo> read_manifest(const std::filesystem::path& content);

// True when every file the program reads at start-up is there as a regular file.
bool content_complete(const std::filesystem::path& content);

// The folder as an absolute path without "." or ".." parts or a trailing "/": its siblings
// (the staging folder, and the shell's patch and saves folders) are taken beside this.
std::filesystem::path normalised_folder(const std::filesystem::path& folder);
// The folder `name` beside the content folder, in its parent: where the patch and saves folders
// live. None for an empty path or a root, which have no parent.
std::optional<std::filesystem::path> sibling_folder(const std::filesystem::path& content, std::string_view name);
// Where an extraction into content is staged: the content folder's name with the extension
// "partial" (content -> content.partial).
std::filesystem::path staging_folder(const std::filesystem::path& content);

// The voice-codec tables of the static image in the TDTB pack form.
ExtractResult<util::Bytes> build_table_pack(util::ByteView static_image);

}  // namespace extract
