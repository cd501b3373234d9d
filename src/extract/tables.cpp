/*
 * Builds the flat list of the card's files. It reads the name table's offset and the allocation
 * table's offset and size from the header, then walks the name table recursively from the root
 * folder. Each file's path is built from the names of the folders above it, and its start and end
 * come from the allocation entry at its id. The NameWalk set of visited folders and the depth
 * limit stop the walk on loops. Any bad offset, unsafe name or clash with a reserved path stops
 * the walk with a Damaged error, and the entries gathered so far are dropped.
 */
#include "extract/tables.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "bytes.h"

namespace extract {
namespace {

// Files the content folder keeps beside the card's own files in fs/; a card file of the same path
// would overwrite them, so such a card is refused.
constexpr std::array<std::string_view, 8> kReservedPaths = {
    "header.bin", "fnt.bin", "fat.bin", "ovt9.bin", "signature.bin", "arm9.bin", "index.json", "rom.json"};

bool safe_name(util::ByteView raw) {
  // The raw bytes are viewed as chars without conversion, so the check sees the Latin-1 bytes
  // before they become UTF-8.
  std::string_view name(reinterpret_cast<const char*>(raw.data()), raw.size());
  return util::safe_component(name);
}

}  // namespace

ExtractResult<std::vector<FileEntry>> read_file_tables(util::ByteView rom) {
  std::uint32_t fnt = header_u32(rom, 0x40);
  std::uint32_t fat = header_u32(rom, 0x48);
  std::uint32_t fat_size = header_u32(rom, 0x4C);
  // The sum is taken in 64 bits, so fat 0xFFFFFFF0 with size 0x20 cannot wrap to a small value and
  // pass. The name table's offset is only checked to lie inside the image.
  if (fnt >= rom.size() || std::uint64_t{fat} + fat_size > rom.size())
    return damaged("file tables outside the image");
  std::vector<FileEntry> files;
  NameWalk walk;
  if (auto r = walk_name_table(rom, fnt, kRootFolder, "", fat, 0, files, walk); !r)
    return std::unexpected(r.error());
  return files;
}

ExtractResult<void> walk_name_table(util::ByteView rom, std::uint32_t fnt_offset, std::uint16_t folder,
                                    const std::string& prefix, std::uint32_t fat_offset, unsigned depth,
                                    std::vector<FileEntry>& out, NameWalk& walk) {
  if (depth > kMaxFolderDepth) return damaged("directory loop");
  // Only the low 12 bits are kept, so 0xF000 and 0x0000 count as the same folder. Each folder is
  // accepted once even when reached from two parents.
  if (!walk.seen.insert(folder & 0xFFF).second) return damaged("directory loop");

  // Each folder has an 8-byte record: a u32 offset of its entry list, relative to the table's
  // start, then the u16 id of its first file at +4. Folder 0xF002 reads the record at fnt + 16.
  std::uint64_t record = std::uint64_t{fnt_offset} + std::uint64_t{folder & 0xFFFu} * 8;
  if (!bytes::fits(rom, record, 8)) return damaged("name table cut short");
  std::uint64_t pos = std::uint64_t{fnt_offset} + bytes::u32_at(rom, record);
  std::uint16_t next_id = bytes::u16_at(rom, record + 4);
  if (pos >= rom.size()) return damaged("name table cut short");

  while (true) {
    // Length byte: 0 ends the list, bit 7 marks a folder, whose 2-byte id follows the name, and
    // the low 7 bits give the name's length (0 to 127).
    std::uint8_t len = rom[pos];
    if (len == 0) return {};
    std::uint64_t name_at = pos + 1;
    std::size_t name_len = len & 0x7F;
    bool is_folder = len >= 0x80;
    if (!bytes::fits(rom, name_at, name_len + (is_folder ? 2 : 0))) return damaged("name table cut short");
    auto raw = rom.subspan(name_at, name_len);
    if (!safe_name(raw)) return damaged(fmt::format("bad file name in /{}", prefix));
    std::string name = util::latin1_to_utf8(raw);

    if (is_folder) {
      std::uint16_t sub = bytes::u16_at(rom, name_at + name_len);
      if (auto r = walk_name_table(rom, fnt_offset, sub, prefix + name + "/", fat_offset, depth + 1, out, walk); !r)
        return r;
      pos = name_at + name_len + 2;
    } else {
      // Files take consecutive ids from the record's first id, each with an 8-byte entry holding
      // start and end. Id 5 reads fat + 40.
      std::uint64_t entry = std::uint64_t{fat_offset} + std::uint64_t{next_id} * 8;
      if (!bytes::fits(rom, entry, 8)) return damaged(fmt::format("{}{} outside the image", prefix, name));
      std::uint32_t start = bytes::u32_at(rom, entry);
      std::uint32_t end = bytes::u32_at(rom, entry + 4);
      if (end < start || end > rom.size()) return damaged(fmt::format("{}{} outside the image", prefix, name));
      std::string path = prefix + name;
      if (std::find(kReservedPaths.begin(), kReservedPaths.end(), path) != kReservedPaths.end())
        return damaged(fmt::format("{} clashes with the content folder's own files", path));
      out.push_back(FileEntry{std::move(path), start, end, next_id});
      // Only files use up an id; a sub-folder entry leaves next_id unchanged.
      next_id = static_cast<std::uint16_t>(next_id + 1);
      pos = name_at + name_len;
    }
    // Checked after every entry so that rom[pos] at the top of the loop stays in range.
    if (pos >= rom.size()) return damaged("name table cut short");
  }
}

}  // namespace extract
