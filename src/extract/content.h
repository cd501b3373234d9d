// The content folder: everything the program needs of the player's ROM, written once by the
// extraction and read at every start. Also the two readers that tell whether a folder is current.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "extract/archive.h"
#include "extract/rom.h"
#include "util.h"

namespace extract {

inline constexpr std::uint32_t kExtractorVersion = 6;
// What one extraction may write in all: card files under fs/, their copies under assets/ and the
// archives' entries, each file and folder at least kMinEntryCost (archive.h), so that a damaged
// file table or archive cannot fill the disk.
inline constexpr std::uint64_t kMaxExtractionOutput = 8ull << 30;
inline constexpr std::uint64_t kMaxExtractionFiles = 1u << 20;
inline constexpr std::uint64_t kMaxExtractionFolders = 1u << 17;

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
// A folder whose name ends in ".partial" or ".old" is a staging or aside folder of another one:
// a content or patch folder of such a name is refused with this text. None for any other name.
std::optional<std::string> reserved_folder_name(const std::filesystem::path& folder);
// Where an extraction into content is staged: the content folder's name with the extension
// "partial" (content -> content.partial).
std::filesystem::path staging_folder(const std::filesystem::path& content);

// The voice-codec tables of the static image in the TDTB pack form.
ExtractResult<util::Bytes> build_table_pack(util::ByteView static_image);

}  // namespace extract
