#include "game/first_run.h"

#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "extract/content.h"
#include "extract/rom.h"
#include "game/files.h"
#include "game/progress.h"
#include "game/translation.h"
#include "present/assets/index_files.h"
#include "util.h"

namespace game {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kChooseHint =
    "\n\nChoose your Tandem+ game file (the .nds dump of your own cartridge). It is read once into the game's "
    "folder; nothing is changed in it.";

// The chosen file's bytes, or the text that ends start-up. A file larger than any cartridge is
// refused from its size before anything is read.
util::Result<util::Bytes> read_rom(const fs::path& path) {
  if (auto size_ok = check_rom_size(path); !size_ok) return util::fail(size_ok.error());
  auto bytes = read_file_bounded(path, kMaxRomSize);
  if (!bytes) return util::fail(fmt::format("{}: {}", path.string(), bytes.error().text));
  return std::move(*bytes);
}

// What a crash between the two renames of a folder swap leaves beside the folder: the old folder under
// "{name}.old-XXXXXX". Once the folder itself is complete nothing in them is needed.
void remove_stale_asides(const fs::path& folder) {
  const std::string prefix = folder.filename().string() + ".old-";
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && it->is_directory(kind) && !it->is_symlink(kind))
      stale.push_back(it->path());
  }
  for (const auto& path : stale)
    if (auto s = remove_tree(path); !s) util::diag("warning: {}\n", s.error());
}

}  // namespace

util::Status choose_rom_and_extract(const fs::path& content, std::string_view reason, Dialogs& dialogs,
                                    std::optional<fs::path> rom) {
  if (!rom && !dialogs.ok_cancel("Tandem+", fmt::format("{}{}", reason, kChooseHint)))
    return util::fail(std::string(kNoGameFileChosen));
  const FileFilter filter{"Nintendo DS ROM", {"nds", "NDS"}};
  for (;;) {
    fs::path path;
    if (rom) {
      path = *std::exchange(rom, std::nullopt);
    } else {
      auto chosen = dialogs.open_file("Choose your Tandem+ game file", filter);
      if (!chosen) return util::fail(std::string(kNoGameFileChosen));
      path = *chosen;
    }
    auto bytes = read_rom(path);
    if (!bytes) return util::fail(bytes.error());
    if (auto info = extract::open_rom(*bytes); !info) {
      show_message(dialogs, "Not Tandem+",
                   fmt::format("{}.\n\nChoose the file of Tandem+ (the Japanese release, game code KXTJ).",
                               extract::format_error(info.error())));
      continue;
    }
    util::diag("reading {} into {}\n", path.string(), content.string());
    if (auto done = extract::extract(content, *bytes, print_progress); !done) {
      // The half-made folder is of no use: the next reading starts it afresh.
      (void)remove_tree(extract::staging_folder(content));
      return util::fail(extract::format_error(done.error()));
    }
    // Without the index the game still runs (dumps and mods then go by key), so a failure to write it
    // never undoes the extraction; start-up says the index is missing.
    if (auto index = assetindex::write_index_files(content); !index)
      util::diag("asset index not written: {}\n", index.error());
    return {};
  }
}

util::Result<fs::path> ensure_content(const fs::path& user_folder, Dialogs& dialogs, std::optional<fs::path> rom) {
  std::error_code ec;
  fs::create_directories(user_folder, ec);
  if (ec) return util::fail(fmt::format("{}: {}", user_folder.string(), ec.message()));
  const fs::path content = user_folder / "content";
  const auto manifest = extract::read_manifest(content);
  std::optional<std::string_view> reason;
  if (!manifest)
    reason = kWelcome;
  else if (manifest->version < extract::kExtractorVersion || !extract::content_complete(content))
    reason = kReadAgain;
  if (reason)
    if (auto done = choose_rom_and_extract(content, *reason, dialogs, std::move(rom)); !done)
      return util::fail(done.error());
  remove_stale_asides(content);
  if (auto done = ensure_translation(content, user_folder / "patch", builtin_translation()); !done)
    return util::fail(done.error());
  remove_stale_asides(user_folder / "patch");
  return content;
}

}  // namespace game
