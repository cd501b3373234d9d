/*
 * Unpacks a container into folders and files. Its count is at byte 4 and its record table at byte
 * 12. Each record gives an entry's offset, stored size and unpacked size, and may carry a name
 * field. An entry is LZ-decompressed when its record and header agree. One starting with
 * kArchiveMagic recurses into a subfolder, and any other entry is written as a file named by
 * index, name and an extension taken from its first four bytes. Walk carries the sink, the budget
 * and the file counter through the recursion, and the budget caps folders, files and bytes across
 * the whole tree.
 */
#include "extract/archive.h"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "bytes.h"
#include "extract/lz.h"

namespace extract {
namespace {

struct ExtensionRow {
  std::string_view magic;
  std::string_view extension;
};

// Compared with the entry's first four bytes in file order.
constexpr std::array<ExtensionRow, 16> kExtensions = {{
    {"0ACB", "nsbca"}, {"0AMB", "nsbma"}, {"0APB", "nsbtp"}, {"0CVB", "nsbva"},
    {"0DMB", "nsbmd"}, {"0TAB", "nsbta"}, {"0XTB", "nsbtx"}, {"RCMN", "nmcr"},
    {"RCSN", "nscr"},  {"RECN", "ncer"},  {"RGCN", "ncgr"},  {"RLCN", "nclr"},
    {"RNAN", "nanr"},  {"RNFN", "nftr"},  {"SBIN", "sbin"},  {"TERM", "term"},
}};

// Three 32-bit fields: entry offset, stored size, unpacked size.
constexpr std::uint64_t kRecordSize = 12;

// The record's name: up to the first zero byte, Latin-1, "\" read as "/", and only what follows
// the last "/". The "{:04}_" prefix it gets keeps it from ever being ".", ".." or empty.
std::string record_name(util::ByteView field) {
  std::string raw;
  for (std::uint8_t c : field) {
    if (c == 0) break;
    raw.push_back(static_cast<char>(c));
  }
  for (auto& c : raw)
    if (c == '\\') c = '/';
  // "dir\a.bin" becomes "a.bin"; a name ending in a separator becomes empty, and the entry then
  // gets only its index.
  if (auto slash = raw.rfind('/'); slash != std::string::npos) raw.erase(0, slash + 1);
  // Conversion comes after the cut, so each byte from 0x80 up becomes a two-byte UTF-8 character.
  return util::latin1_to_utf8(util::as_bytes(raw));
}

bool ends_with_extension(const std::string& base, std::string_view ext) {
  // The base must hold at least "." plus the extension.
  if (base.size() < ext.size() + 1) return false;
  std::string tail = base.substr(base.size() - ext.size() - 1);
  for (auto& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // ASCII case-insensitive: "0003_Foo.NCGR" with "ncgr" matches, so no second extension is added.
  return tail[0] == '.' && tail.compare(1, std::string::npos, ext) == 0;
}

// The entry's bytes, decompressed when its record and its own header agree on an LZ size.
util::Bytes entry_bytes(util::ByteView stored, std::uint32_t unpacked) {
  if (auto out = unpack_lz_entry(stored, unpacked)) return std::move(*out);
  // An entry that is not LZ, or whose sizes disagree, is kept exactly as stored.
  return util::Bytes(stored.begin(), stored.end());
}

// The references belong to the caller of unpack_archive and are shared by every nesting level.
struct Walk {
  ArchiveSink& sink;
  ArchiveBudget& budget;
  std::uint64_t& counter;

  ExtractResult<void> unpack(util::ByteView a, const std::filesystem::path& folder, unsigned depth);
  ExtractResult<void> record(util::ByteView a, std::uint64_t at, std::uint64_t stride, std::uint32_t index,
                             const std::filesystem::path& folder, unsigned depth);
};

ExtractResult<void> Walk::unpack(util::ByteView a, const std::filesystem::path& folder, unsigned depth) {
  // The depth is checked first, so a self-nesting container stops before it spends budget or makes
  // a folder.
  if (depth > kMaxArchiveDepth) return damaged("archives nested too deep");
  if (!budget.take_folder()) return damaged("archive contents too large");
  if (auto made = sink.make_folder(folder); !made) return made;
  // A container cut off before its count or its first data offset has no usable record table.
  if (!bytes::fits(a, 4, 2)) return damaged("archive record table");
  const std::uint32_t count = std::uint32_t{a[4]} | std::uint32_t{a[5]} << 8;
  // The folder is made even when there are no records, so an empty container still gives an empty
  // folder.
  if (count == 0) return {};
  if (!bytes::fits(a, 12, 4)) return damaged("archive record table");
  const std::uint64_t first_data = bytes::u32_at(a, 12);
  // The record size is taken from the space before the first entry's data. first_data 144 with
  // count 3 gives (144 - 12) / 3 = 44, a 12-byte record plus a 32-byte name field. A first_data of
  // 12 or less falls back to 12 with no names.
  const std::uint64_t stride = first_data > 12 ? (first_data - 12) / count : kRecordSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (auto r = record(a, 12 + std::uint64_t{i} * stride, stride, i, folder, depth); !r) return r;
  }
  return {};
}

ExtractResult<void> Walk::record(util::ByteView a, std::uint64_t at, std::uint64_t stride, std::uint32_t index,
                                 const std::filesystem::path& folder, unsigned depth) {
  if (!bytes::fits(a, at, kRecordSize)) return damaged("archive record table");
  const std::uint64_t offset = bytes::u32_at(a, at);
  const std::uint64_t stored = bytes::u32_at(a, at + 4);
  const std::uint32_t unpacked = bytes::u32_at(a, at + 8);
  // 64-bit sums, so a huge offset plus size cannot wrap past the check.
  if (offset + stored > a.size()) return damaged("archive entry outside its archive");
  // A name field that runs past the container is as broken as a cut-off record. (Record 0's data
  // offset sets the stride, so a first data offset past the end fails the entry test above.)
  if (stride > kRecordSize && !bytes::fits(a, at, stride)) return damaged("archive record table");

  const std::string name =
      stride > kRecordSize ? record_name(a.subspan(at + kRecordSize, stride - kRecordSize)) : std::string();
  const util::Bytes b = entry_bytes(a.subspan(offset, stored), unpacked);
  const std::string base = name.empty() ? fmt::format("{:04}", index) : fmt::format("{:04}_{}", index, name);

  // A nested container gets a folder named by index and name, with no extension.
  if (b.size() > 12 && bytes::u32_at(b, 0) == kArchiveMagic) return unpack(b, folder / base, depth + 1);

  const std::string_view ext = archive_extension(b);
  const std::string file = ends_with_extension(base, ext) ? base : fmt::format("{}.{}", base, ext);
  // The name comes from guest data, so a file name that safe_component rejects fails the whole
  // unpack.
  if (!util::safe_component(file)) return damaged("archive record table");
  if (!budget.take_file(b.size())) return damaged("archive contents too large");
  if (auto w = sink.write_file(folder / file, b); !w) return w;
  // Counts only files actually written; folders are not counted.
  ++counter;
  return {};
}

}  // namespace

std::optional<util::Bytes> unpack_lz_entry(util::ByteView stored, std::uint32_t unpacked) {
  // The first byte must be LZ type 0x10 or 0x11 and the record must give a nonzero size. The
  // header's bits above its low byte must then equal that size before decompress_lz is tried.
  if (stored.size() < 4 || (stored[0] != 0x10 && stored[0] != 0x11) || unpacked == 0) return std::nullopt;
  if ((bytes::u32_at(stored, 0) >> 8) != unpacked) return std::nullopt;
  return decompress_lz(stored);
}

bool ArchiveBudget::take_file(std::uint64_t size) {
  // Every file costs at least kMinEntryCost, so many empty files still use up the byte budget.
  // Both limits are checked before anything is taken, so a refusal leaves the budget unchanged.
  const std::uint64_t cost = std::max(size, kMinEntryCost);
  if (files_left == 0 || cost > bytes_left) return false;
  --files_left;
  bytes_left -= cost;
  return true;
}

bool ArchiveBudget::take_folder() {
  // A folder costs a fixed kMinEntryCost of the byte budget as well as one folder.
  if (folders_left == 0 || kMinEntryCost > bytes_left) return false;
  --folders_left;
  bytes_left -= kMinEntryCost;
  return true;
}

std::string_view archive_extension(util::ByteView entry) {
  // Shorter entries and unknown first four bytes get "bin".
  if (entry.size() < 4) return "bin";
  std::string_view head(reinterpret_cast<const char*>(entry.data()), 4);
  for (const auto& row : kExtensions)
    if (row.magic == head) return row.extension;
  return "bin";
}

ExtractResult<void> unpack_archive(util::ByteView archive, const std::filesystem::path& folder,
                                   std::uint64_t& counter, ArchiveSink& sink, ArchiveBudget& budget) {
  // One Walk over the whole tree, so the budget and counter cover every nesting level.
  Walk walk{sink, budget, counter};
  return walk.unpack(archive, folder, 0);
}

ExtractResult<void> unpack_archive(util::ByteView archive, const std::filesystem::path& folder,
                                   std::uint64_t& counter) {
  // Each call of this form writes to disk with a fresh default budget.
  DiskSink sink;
  ArchiveBudget budget;
  return unpack_archive(archive, folder, counter, sink, budget);
}

ExtractResult<void> DiskSink::make_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // A folder that already exists is no error for create_directories; a real failure is reported
  // with the path.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ExtractError::io(fmt::format("{}: {}", folder.string(), ec.message())));
  return {};
}

ExtractResult<void> DiskSink::write_file(const std::filesystem::path& file, util::ByteView data) {
  if (auto w = util::write_file(file, data); !w) return std::unexpected(ExtractError::io(w.error()));
  return {};
}

}  // namespace extract
