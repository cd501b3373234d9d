// The game's own archive container (magic 0x00015618): a record table of entries, each stored or
// LZ-compressed, possibly containers themselves, unpacked into a folder of files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "extract/rom.h"
#include "util.h"

namespace extract {

inline constexpr std::uint32_t kArchiveMagic = 0x00015618;
// Containers nest a few levels in the game; anything deeper is a damaged (or hostile) card.
inline constexpr unsigned kMaxArchiveDepth = 16;
// What one unpacking may write in all: LZ entries and shared data offsets let a small container
// claim far more than the card could ever hold.
inline constexpr std::uint64_t kMaxArchiveOutput = 1ull << 30;

// Receives what an unpacking produces. unpack_archive writes to disk; tests and the fuzz target
// can keep it in memory.
class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  virtual ExtractResult<void> make_folder(const std::filesystem::path& folder) = 0;
  virtual ExtractResult<void> write_file(const std::filesystem::path& file, util::ByteView data) = 0;
};

// What each entry file and each folder costs at least, whatever its size: empty entries of nested
// containers that share their data would otherwise make millions of files for no bytes at all.
inline constexpr std::uint64_t kMinEntryCost = 4096;
// Files and folders one unpacking may make.
inline constexpr std::uint64_t kMaxArchiveFiles = 1u << 18;
inline constexpr std::uint64_t kMaxArchiveFolders = 1u << 16;

// What one or more unpackings may still write: bytes (each file and folder at least
// kMinEntryCost), files and folders.
struct ArchiveBudget {
  std::uint64_t bytes_left = kMaxArchiveOutput;
  std::uint64_t files_left = kMaxArchiveFiles;
  std::uint64_t folders_left = kMaxArchiveFolders;

  // Takes one file of `size` bytes, or one folder; false (taking nothing) when it does not fit.
  bool take_file(std::uint64_t size);
  bool take_folder();
};

// Writes the container's entries as files into folder (created with its parents), nested
// containers as subfolders. Adds 1 to counter for each entry file written.
ExtractResult<void> unpack_archive(util::ByteView archive, const std::filesystem::path& folder,
                                   std::uint64_t& counter);
ExtractResult<void> unpack_archive(util::ByteView archive, const std::filesystem::path& folder,
                                   std::uint64_t& counter, ArchiveSink& sink, ArchiveBudget& budget);

// An entry's decompressed bytes when its record and its own LZ header agree: at least 4 bytes,
// type 0x10 or 0x11, a record's unpacked size that is not 0 and equals the header's 24-bit size,
// and a stream that decodes. None otherwise (the entry is kept as stored).
std::optional<util::Bytes> unpack_lz_entry(util::ByteView stored, std::uint32_t unpacked);

// The file extension for an entry by its first four bytes ("bin" for anything unknown).
std::string_view archive_extension(util::ByteView entry);

// The sink that creates folders and writes files; failures are ExtractError::Io.
class DiskSink : public ArchiveSink {
 public:
  ExtractResult<void> make_folder(const std::filesystem::path& folder) override;
  ExtractResult<void> write_file(const std::filesystem::path& file, util::ByteView data) override;
};

}  // namespace extract
