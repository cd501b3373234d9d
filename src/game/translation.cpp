/*
 * Applies a translation into the patch folder once per distinct content: the translation's SHA-1
 * is kept in the folder's .source file and compared on each start. The digest is written only
 * after patchfile::apply succeeds, so a failed or interrupted apply leaves no match and is tried
 * again next time.
 */
#include "game/translation.h"

#include <cstdio>

#include <fmt/format.h>

#include "extract/rom.h"
#include "patchfile.h"
#include "util.h"

// Start and end of the embedded translation file (builtin_translation.S).
extern "C" const std::uint8_t td_builtin_translation[];
extern "C" const std::uint8_t td_builtin_translation_end[];

namespace game {
namespace {

namespace fs = std::filesystem;

bool already_applied(const fs::path& patch, const std::string& digest) {
  auto source = util::read_file(patch / ".source");
  std::error_code ec;
  // The fs folder must exist too; the error_code overload of is_directory makes a filesystem error
  // read as absent rather than throw.
  return source && std::string(source->begin(), source->end()) == digest && fs::is_directory(patch / "fs", ec);
}

}  // namespace

util::ByteView builtin_translation() {
  // The size is the distance between the two symbols that the assembly file defines.
  return {td_builtin_translation, static_cast<std::size_t>(td_builtin_translation_end - td_builtin_translation)};
}

util::Status ensure_translation(const fs::path& content, const fs::path& patch, util::ByteView translation,
                                std::string_view name) {
  const std::string digest = extract::sha1_hex(translation);
  if (already_applied(patch, digest)) return {};
  util::diag("applying the translation ({})\n", name);
  auto done = patchfile::apply(content, translation, patch, [](std::string_view, std::size_t, std::size_t) {});
  if (done) done = util::write_file_atomic(patch / ".source", util::as_bytes(digest));
  if (!done) return util::fail(fmt::format("The translation could not be applied: {}", done.error()));
  return {};
}

}  // namespace game
