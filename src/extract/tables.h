// The card's file name table and file allocation table: the list of named files of the card.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "extract/rom.h"

namespace extract {

struct FileEntry {
  std::string path;  // folder names and file name joined by "/", no leading "/" (UTF-8 of Latin-1)
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // exclusive, end >= start
  std::uint16_t id = 0;
  bool operator==(const FileEntry&) const = default;
};

inline constexpr std::uint16_t kRootFolder = 0xF000;
inline constexpr unsigned kMaxFolderDepth = 32;

ExtractResult<std::vector<FileEntry>> read_file_tables(util::ByteView rom);

// State of one walk that the recursion shares: the folders already walked, so that a folder
// reached twice (a loop, or a folder shared by two parents) is refused instead of walked again.
struct NameWalk {
  std::unordered_set<std::uint16_t> seen;
};

ExtractResult<void> walk_name_table(util::ByteView rom, std::uint32_t fnt_offset, std::uint16_t folder,
                                    const std::string& prefix, std::uint32_t fat_offset, unsigned depth,
                                    std::vector<FileEntry>& out, NameWalk& walk);

}  // namespace extract
