/*
 * Builds the content folder from a ROM image in a staging folder beside it, and swaps it into
 * place only after every step has succeeded. write_content runs the steps in a fixed order: card
 * files under fs/ with their index, the header regions, every card file again under assets/ with
 * containers unpacked, scripts descrambled in place, then the code images and voice-table pack
 * under engine/, and manifest.json last. One ArchiveBudget is shared by the copying and the
 * unpacking, so both passes together stay within the kMaxExtraction limits. The path helpers
 * derive the normalised, staging and sibling folders; read_manifest and content_complete inspect a
 * finished folder.
 */
#include "extract/content.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "extract/archive.h"
#include "extract/code.h"
#include "extract/tables.h"
#include "script.h"
#include "util.h"

namespace extract {
namespace {

namespace fs = std::filesystem;

struct Region {
  const char* name;
  std::uint64_t offset;
  std::uint64_t size;
};

struct VoiceTable {
  std::uint32_t address;
  std::uint32_t size;
};
// Guest addresses in the static image, which loads at kStaticBase, each with its length in bytes;
// build_table_pack checks and copies them in this order.
constexpr std::array<VoiceTable, 2> kVoiceTables = {{{0x020FBC00, 0x80}, {0x02112E00, 0x3600}}};

// Reports a filesystem error as ExtractError::io with the text "path: message".
std::unexpected<ExtractError> io_error(const fs::path& path, const std::error_code& ec) {
  return std::unexpected(ExtractError::io(fmt::format("{}: {}", path.string(), ec.message())));
}

ExtractResult<void> make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return io_error(folder, ec);
  return {};
}

ExtractResult<void> write_with_parents(const fs::path& path, util::ByteView data) {
  // Card paths may have subfolders, so the parent is made first; create_directories reports no
  // error when the folder already exists.
  if (auto r = make_folders(path.parent_path()); !r) return r;
  return write_bytes(path, data);
}

ExtractResult<void> remove_everything(const fs::path& path) {
  if (auto s = util::remove_tree(path); !s) return std::unexpected(ExtractError::io(s.error()));
  return {};
}

// The entry must lie inside rom with start not past end; the span is taken here without a check.
util::ByteView file_bytes(util::ByteView rom, const FileEntry& f) { return rom.subspan(f.start, f.end - f.start); }

// Step: every card file under fs/, then its list.
ExtractResult<void> copy_card_files(const fs::path& stage, util::ByteView rom, const std::vector<FileEntry>& files,
                                    ArchiveBudget& budget, const Progress& progress) {
  if (auto r = make_folders(stage / "fs"); !r) return r;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Allocation entries may all cover one large range of the card.
    if (!budget.take_file(files[i].end - files[i].start)) return damaged("card files too large");
    if (auto r = write_with_parents(stage / "fs" / files[i].path, file_bytes(rom, files[i])); !r) return r;
    // Reported at i = 0, 64, 128 and so on, not after the last file.
    if (i % 64 == 0) progress("Copying game files", i, files.size());
  }
  nlohmann::json index = nlohmann::json::array();
  // Each index row is [id, path, start, end], in table order.
  for (const auto& f : files) index.push_back({f.id, f.path, f.start, f.end});
  return write_bytes(stage / "fs/index.json", util::as_bytes(util::json_compact(index)));
}

// Step: the header regions, each cut at the ROM's end, and their declared places in rom.json.
ExtractResult<void> write_header_regions(const fs::path& stage, util::ByteView rom) {
  // Offsets and sizes come from the card header, except the fixed 0x4000-byte header and the
  // 136-byte signature length.
  const Region regions[] = {
      {"header.bin", 0, 0x4000},
      {"fnt.bin", header_u32(rom, 0x40), header_u32(rom, 0x44)},
      {"fat.bin", header_u32(rom, 0x48), header_u32(rom, 0x4C)},
      {"ovt9.bin", header_u32(rom, 0x50), header_u32(rom, 0x54)},
      {"signature.bin", header_u32(rom, 0x80), 136},
      {"arm9.bin", header_u32(rom, 0x20), header_u32(rom, 0x2C)},
  };
  nlohmann::json places = nlohmann::json::object();
  for (const auto& r : regions) {
    // Cut at the card's end: offset 0x5000 with size 0x1000 on a 0x5800-byte card writes 0x800
    // bytes. An offset past the end makes end smaller than offset, which is refused.
    const std::uint64_t end = std::min<std::uint64_t>(r.offset + r.size, rom.size());
    if (end < r.offset) return damaged(fmt::format("{} outside the image", r.name));
    // Written into fs/, which copy_card_files creates, so this step must come after it.
    if (auto w = write_bytes(stage / "fs" / r.name, rom.subspan(r.offset, end - r.offset)); !w) return w;
    // rom.json keeps the declared offset and size, not the clipped length.
    places[r.name] = {r.offset, r.size};
  }
  return write_bytes(stage / "fs/rom.json", util::as_bytes(util::json_compact(places)));
}

// Step: every card file again under assets/, containers unpacked into folders.
ExtractResult<std::uint64_t> unpack_assets(const fs::path& stage, util::ByteView rom,
                                           const std::vector<FileEntry>& files, ArchiveBudget& budget,
                                           const Progress& progress) {
  std::uint64_t entries = 0;
  DiskSink sink;
  for (std::size_t i = 0; i < files.size(); ++i) {
    util::ByteView bytes = file_bytes(rom, files[i]);
    const fs::path target = stage / "assets" / files[i].path;
    ExtractResult<void> r;
    // A file is a container when its first four bytes read as kArchiveMagic, and shorter files are
    // copied as they are. unpack_archive charges the shared budget for its own entries and adds
    // each entry file it writes to entries.
    if (bytes.size() >= 4 && header_u32(bytes, 0) == kArchiveMagic)
      r = unpack_archive(bytes, target, entries, sink, budget);
    else if (!budget.take_file(bytes.size()))
      r = damaged("card files too large");
    else
      r = write_with_parents(target, bytes);
    if (!r) return std::unexpected(r.error());
    if (i % 32 == 0) progress("Unpacking archives", i, files.size());
  }
  return entries;
}

bool is_script_name(const std::string& name) {
  // The text after the last dot, compared case-sensitively: a.b.sbin matches, while sbin and
  // a.SBIN do not.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot + 1);
  return ext == "sbin" || ext == "txrc";
}

// Step: scripts under assets/ replaced by their plain bytes, folders walked from a stack.
ExtractResult<void> descramble_scripts(const fs::path& assets) {
  // Last in, first out: a folder's subfolders are walked only after all of its files.
  std::vector<fs::path> stack{assets};
  while (!stack.empty()) {
    const fs::path folder = stack.back();
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return io_error(folder, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path path = it->path();
      if (it->is_directory(ec)) {
        stack.push_back(path);
        continue;
      }
      if (!is_script_name(path.filename().string())) continue;
      auto data = util::read_file(path);
      if (!data) return std::unexpected(ExtractError::io(data.error()));
      // Files under 8 bytes, or without an SBIN or TXRC magic, keep their bytes even when they
      // have a script name.
      if (data->size() < 8) continue;
      const std::string_view magic(reinterpret_cast<const char*>(data->data()), 4);
      if (magic != "SBIN" && magic != "TXRC") continue;
      // The file is overwritten in place with script::descramble's output.
      if (auto w = write_bytes(path, script::descramble(*data)); !w) return w;
    }
    if (ec) return io_error(folder, ec);
  }
  return {};
}

nlohmann::json manifest(const RomInfo& info, std::size_t files, std::uint64_t entries) {
  // The version and the ROM digest are what read_manifest later reads back; the counts record the
  // card files and the archive entries written.
  return {{"extractor_version", kExtractorVersion},
          {"rom", {{"game_code", info.game_code}, {"title", info.title}, {"sha1", info.sha1}, {"size", info.size}}},
          {"stages", {{"fs", {{"files", files}}}, {"archive_entries", entries}}}};
}

std::unexpected<ExtractError> io_failure(std::string text) {
  return std::unexpected(ExtractError::io(std::move(text)));
}

// A step after the new folder is in place: its failure costs nothing the player needs, so it
// is shown as a warning and the extraction still succeeds.
void warn(const std::string& text) { util::diag("warning: {}\n", text); }

// Step: the new folder takes the old one's place. Its files are flushed to the disk first; the
// old folder is moved aside under a fresh name and removed only once the new one is in place,
// so a failed rename puts it back.
ExtractResult<void> move_into_place(const fs::path& stage, const fs::path& content) {
  if (auto s = util::sync_folder(stage); !s) return io_failure(s.error());
  std::error_code ec;
  std::optional<fs::path> aside;
  // symlink_status does not follow links, so a link standing at the content path is itself moved
  // aside.
  if (fs::exists(fs::symlink_status(content, ec))) {
    auto made = util::aside_folder(content);
    if (!made) return io_failure(made.error());
    if (auto s = util::rename_path(content, *made); !s) {
      // Nothing has moved yet, so only the reserved aside name needs clearing.
      fs::remove(*made, ec);
      return io_failure(s.error());
    }
    aside = *made;
  }
  if (auto s = util::rename_path(stage, content); !s) {
    std::string text = s.error();
    if (aside)
      if (auto back = util::rename_path(*aside, content); !back) text += "; " + back.error();
    return io_failure(std::move(text));
  }
  if (auto s = util::sync_folder(content.parent_path()); !s) warn(s.error());
  if (aside)
    if (auto s = util::remove_tree(*aside); !s) warn(s.error());
  return {};
}

ExtractResult<void> write_content(const fs::path& stage, util::ByteView rom, const RomInfo& info,
                                  const Progress& progress) {
  auto files = read_file_tables(rom);
  if (!files) return std::unexpected(files.error());
  // The extraction-wide limits, each larger than ArchiveBudget's per-unpacking defaults.
  ArchiveBudget budget{kMaxExtractionOutput, kMaxExtractionFiles, kMaxExtractionFolders};
  if (auto r = copy_card_files(stage, rom, *files, budget, progress); !r) return r;
  if (auto r = write_header_regions(stage, rom); !r) return r;
  auto entries = unpack_assets(stage, rom, *files, budget, progress);
  if (!entries) return std::unexpected(entries.error());
  // Made after unpacking so that a card with no files still has an assets folder for
  // descramble_scripts to walk.
  if (auto r = make_folders(stage / "assets"); !r) return r;
  if (auto r = descramble_scripts(stage / "assets"); !r) return r;

  progress("Reading the game's code", 0, 1);
  if (auto r = make_folders(stage / "engine"); !r) return r;
  auto image = write_code_image(rom, stage / "engine");
  if (!image) return std::unexpected(image.error());
  // The voice tables come from the unpacked static image that write_code_image returns.
  auto pack = build_table_pack(*image);
  if (!pack) return std::unexpected(pack.error());
  if (auto r = write_bytes(stage / "engine/g7221.pack", *pack); !r) return r;

  // manifest.json is the last file written into the stage.
  const std::string text = util::json_pretty(manifest(info, files->size(), *entries));
  return write_bytes(stage / "manifest.json", util::as_bytes(text));
}

}  // namespace

fs::path normalised_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(folder, ec);
  // If no absolute path can be formed, the path is normalised as given.
  if (ec) p = folder;
  p = p.lexically_normal();
  // A trailing slash leaves an empty filename: /games/content/./ becomes /games/content/ and then
  // /games/content. A root such as / is kept.
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

std::optional<fs::path> sibling_folder(const fs::path& content, std::string_view name) {
  if (content.empty()) return std::nullopt;
  fs::path p = normalised_folder(content);
  // A root has no parent to hold a sibling; otherwise /games/content with saves gives
  // /games/saves.
  if (p == p.root_path()) return std::nullopt;
  return p.parent_path() / name;
}

std::optional<std::string> reserved_folder_name(const fs::path& folder) {
  const fs::path p = normalised_folder(folder);
  const fs::path ext = p.extension();
  // Only the last extension counts, case-sensitively: content.old is refused, while content.old.1
  // and content.older are not.
  if (ext != ".partial" && ext != ".old") return std::nullopt;
  return fmt::format("{}: a folder whose name ends in \".partial\" or \".old\" cannot be used", p.string());
}

fs::path staging_folder(const fs::path& content) {
  fs::path p = normalised_folder(content);
  // replace_extension swaps out any existing extension: content gives content.partial, and game.v2
  // gives game.partial.
  p.replace_extension("partial");
  return p;
}

ExtractResult<util::Bytes> build_table_pack(util::ByteView image) {
  for (const auto& t : kVoiceTables)
    if (std::uint64_t{t.address} - kStaticBase + t.size > image.size()) return damaged("voice tables");
  util::Bytes pack = {'T', 'D', 'T', 'B'};
  // Appends v as four bytes, least significant first.
  auto put = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) pack.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  // Layout: TDTB, the table count, each table's address and size, then the tables' bytes in the
  // same order. For the two tables that is a 24-byte head followed by 0x80 + 0x3600 bytes.
  put(static_cast<std::uint32_t>(kVoiceTables.size()));
  for (const auto& t : kVoiceTables) {
    put(t.address);
    put(t.size);
  }
  for (const auto& t : kVoiceTables) {
    auto bytes = image.subspan(t.address - kStaticBase, t.size);
    pack.insert(pack.end(), bytes.begin(), bytes.end());
  }
  return pack;
}

ExtractResult<void> extract(const fs::path& content_arg, util::ByteView rom, const Progress& progress) {
  auto info = open_rom(rom);
  // The ROM is checked before any folder is touched, so a bad ROM leaves the disk as it was.
  if (!info) return std::unexpected(info.error());
  if (auto reserved = reserved_folder_name(content_arg)) return std::unexpected(ExtractError::io(*reserved));
  const fs::path content = normalised_folder(content_arg);
  const fs::path stage = staging_folder(content);
  // A staging folder left by an earlier failed run is removed and made afresh, so no stale file
  // reaches the new content.
  if (auto r = remove_everything(stage); !r) return r;
  if (auto r = make_folders(stage); !r) return r;
  if (auto r = write_content(stage, rom, *info, progress); !r) return r;
  if (auto r = move_into_place(stage, content); !r) return r;
  progress("Done", 1, 1);
  return {};
}

std::optional<ManifestInfo> read_manifest(const fs::path& content) {
  auto data = util::read_file(content / "manifest.json");
  if (!data) return std::nullopt;
  // The bytes are parsed as text of their own length; no terminating zero is needed.
  auto json = util::parse_json(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  if (!json || !json->is_object()) return std::nullopt;
  auto version = json->find("extractor_version");
  auto rom = json->find("rom");
  if (version == json->end() || rom == json->end() || !rom->is_object()) return std::nullopt;
  // The version must be a value util::json_uint accepts and the digest must be a string; other
  // fields are not checked.
  auto v = util::json_uint(*version);
  auto sha1 = rom->find("sha1");
  if (!v || sha1 == rom->end() || !sha1->is_string()) return std::nullopt;
  return ManifestInfo{static_cast<std::uint32_t>(*v), sha1->get<std::string>()};
}

bool content_complete(const fs::path& content) {
  // The last three serve the card and the voices; a folder without them is read again.
  static constexpr std::array<const char*, 8> kNeeded = {
      "engine/static.bin", "engine/memory_map.json", "fs/arm9.bin", "fs/fat.bin",
      "fs/index.json",     "fs/rom.json",            "fs/header.bin", "engine/g7221.pack"};
  for (const char* rel : kNeeded) {
    std::error_code ec;
    // An error from is_regular_file counts as a missing file.
    if (!fs::is_regular_file(content / rel, ec)) return false;
  }
  return true;
}

}  // namespace extract
