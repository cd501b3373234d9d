// The translation file (TDDELTA1) and its application into the patch folder. The translation holds
// none of the game's files: for each file it replaces it holds operations that rebuild the translated
// file from bytes of the player's own content folder, and the SHA-1 of the result.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util.h"

namespace patchfile {

inline constexpr std::string_view kMagic = "TDDELTA1";

// The head of a translation file: the JSON header and the operation stream, still compressed.
struct PatchFile {
  nlohmann::json header;
  util::Bytes operations;
};

// Stage text, files done, files in all. Called once per file written.
using Progress = std::function<void(std::string_view, std::size_t, std::size_t)>;

util::Result<PatchFile> parse_header(util::ByteView translation);

// Appends the reference bytes of `data` to `out`: the bytes themselves when `include_self`, then
// the expansion of what lies in them (archive entries decompressed, scripts descrambled), so that
// copy operations can take bytes from inside compressed and scrambled files. Reports no failure.
void expand_reference(util::ByteView data, bool include_self, util::Bytes& out);

// Rebuilds every file of the translation from the reference folder (the content folder) into a
// staging folder beside `patch_folder` ("patch" is staged as "patch.partial") and then puts it in
// place of the patch folder. What the player keeps in the patch folder besides the translation's
// own files (text.json, fs, .source), such as replacement images, moves into the new folder.
util::Status apply(const std::filesystem::path& reference_folder, util::ByteView translation,
                   const std::filesystem::path& patch_folder, const Progress& progress);

// Numbers of the operation stream: unsigned LEB128 of at most 64 bits. None when the number runs
// past `end` or does not fit 64 bits. `at` moves past the number.
std::optional<std::uint64_t> read_leb128(util::ByteView ops, std::size_t& at);

}  // namespace patchfile
