// Builds the game's archive containers (magic 0x00015618) for the tests: named or unnamed records,
// stored or LZ-compressed entries, nested containers, and free-form records for broken tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extract/archive.h"
#include "util.h"

namespace support {

struct ArchiveRecord {
  std::string name;         // written into the name field (raw bytes; may hold "\" and "/")
  util::Bytes stored;       // bytes as stored
  std::uint32_t unpacked = 0;  // the record's unpacked size; 0 for a stored entry
};

class ArchiveBuilder {
 public:
  // Bytes of the name field after the 12 fixed bytes of each record; 0 gives 12-byte records
  // without names.
  std::uint32_t name_field = 20;
  std::vector<ArchiveRecord> records;

  ArchiveBuilder& add(std::string name, util::Bytes data);
  ArchiveBuilder& add_lz10(std::string name, const util::Bytes& data);
  ArchiveBuilder& add_lz11(std::string name, const util::Bytes& data);
  util::Bytes build() const;
};

// Keeps what an unpacking produces in memory, by path relative to the root folder given.
class MemorySink : public extract::ArchiveSink {
 public:
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, util::Bytes>> files;  // in the order written

  extract::ExtractResult<void> make_folder(const std::filesystem::path& folder) override {
    folders.push_back(folder.generic_string());
    return {};
  }
  extract::ExtractResult<void> write_file(const std::filesystem::path& file, util::ByteView data) override {
    files.emplace_back(file.generic_string(), util::Bytes(data.begin(), data.end()));
    return {};
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.first);
    return out;
  }
};

}  // namespace support
