#include "patchfile.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "bytes.h"
#include "extract/archive.h"
#include "extract/content.h"
#include "extract/rom.h"
#include "script.h"
#include "util.h"

namespace patchfile {
namespace {

namespace fs = std::filesystem;
using util::ByteView;
using util::Bytes;

constexpr std::size_t kHeaderStart = 12;
// Outputs up to this size are allocated at once; a larger one (none of the game's files comes near)
// grows as it is written.
constexpr std::uint64_t kMaxOutputHint = 1ull << 30;
constexpr std::string_view kStage = "Applying the translation";
// What the translation itself puts into the patch folder; everything else there is the player's.
constexpr std::array<std::string_view, 3> kOwnEntries{"text.json", "fs", ".source"};

std::string system_error(const fs::path& path, const std::error_code& ec) {
  return fmt::format("{}: {}", path.string(), ec.message());
}

// The whole zlib stream, inflated; a failure carries the decoder's own text.
util::Result<Bytes> inflate_all(ByteView in) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return util::fail("out of memory");
  Bytes out;
  std::array<std::uint8_t, 1 << 16> chunk;
  std::size_t fed = 0;
  int ret = Z_OK;
  while (ret != Z_STREAM_END) {
    if (zs.avail_in == 0 && fed < in.size()) {
      std::size_t n = std::min<std::size_t>(in.size() - fed, 1u << 30);
      zs.next_in = const_cast<Bytef*>(in.data() + fed);
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    zs.next_out = chunk.data();
    zs.avail_out = static_cast<uInt>(chunk.size());
    ret = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
    if (ret == Z_OK || ret == Z_STREAM_END) continue;
    std::string text = ret == Z_BUF_ERROR && zs.avail_in == 0 && fed == in.size() ? "unexpected end of data"
                       : zs.msg                                                  ? zs.msg
                                                                                 : zError(ret);
    inflateEnd(&zs);
    return util::fail(std::move(text));
  }
  inflateEnd(&zs);
  return out;
}

// The paths of the translation become paths under the patch and content folders: no "..", even
// inside a name, no absolute path, no empty component, no NUL.
bool bad_path(std::string_view path) {
  return path.find("..") != std::string_view::npos || !util::safe_relative_path(path);
}

// One operation of a file's list, read at `at` and moved past: the bytes it appends, either a run of
// the list's own bytes (an odd code) or a copy from the reference (an even code, then the offset).
// None when it does not fit.
std::optional<ByteView> next_operation(ByteView ops, ByteView reference, std::size_t& at) {
  auto op = read_leb128(ops, at);
  if (!op) return std::nullopt;
  const std::uint64_t n = *op >> 1;
  if (*op & 1) {
    if (n > ops.size() - at) return std::nullopt;
    const ByteView literal = ops.subspan(at, static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
    return literal;
  }
  auto from = read_leb128(ops, at);
  if (!from || *from > reference.size() || n > reference.size() - *from) return std::nullopt;
  return reference.subspan(static_cast<std::size_t>(*from), static_cast<std::size_t>(n));
}

// The size of a file's output when every operation fits: a first pass, so that the output is
// allocated once.
std::optional<std::uint64_t> output_size(ByteView ops, ByteView reference) {
  std::uint64_t total = 0;
  std::size_t at = 0;
  while (at < ops.size()) {
    auto bytes = next_operation(ops, reference, at);
    if (!bytes) return std::nullopt;
    total += bytes->size();  // each is bounded by the ops or the reference, so the 64-bit sum holds
  }
  return total;
}

// Carries out one file's operations; none when one of them does not fit.
std::optional<Bytes> run_operations(ByteView ops, ByteView reference) {
  auto size = output_size(ops, reference);
  if (!size) return std::nullopt;
  Bytes out;
  if (*size <= kMaxOutputHint) out.reserve(static_cast<std::size_t>(*size));
  std::size_t at = 0;
  while (at < ops.size()) {
    auto bytes = next_operation(ops, reference, at);
    if (!bytes) return std::nullopt;
    out.insert(out.end(), bytes->begin(), bytes->end());
  }
  return out;
}

// The expansion walk's limits: containers nest a few levels in the game, and a container whose
// entries cover the container itself would otherwise expand for ever.
struct Expansion {
  Bytes& out;
  std::uint64_t work_left = extract::kMaxArchiveOutput;
};

void expand(ByteView data, bool include_self, unsigned depth, Expansion& x);

bool is_container(ByteView d) {
  return d.size() >= 16 && *bytes::read_u32(d, 0) == extract::kArchiveMagic && *bytes::read_u16(d, 4) != 0;
}

bool is_script(ByteView d) {
  return d.size() >= 8 && (std::equal(d.begin(), d.begin() + 4, "SBIN") || std::equal(d.begin(), d.begin() + 4, "TXRC"));
}

bool charge(Expansion& x, std::uint64_t n) {
  if (n > x.work_left) {
    x.work_left = 0;
    return false;
  }
  x.work_left -= n;
  return true;
}

void walk_container(ByteView d, unsigned depth, Expansion& x) {
  std::uint32_t count = *bytes::read_u16(d, 4), first = *bytes::read_u32(d, 12);
  std::uint64_t stride = first > 12 ? (first - 12) / count : 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t rec = 12 + i * stride;
    if (rec + 12 > d.size()) return;
    std::uint32_t offset = *bytes::read_u32(d, rec), size = *bytes::read_u32(d, rec + 4);
    std::uint32_t unpacked = *bytes::read_u32(d, rec + 8);
    if (std::uint64_t{offset} + size > d.size()) return;
    ByteView entry = d.subspan(offset, size);
    // Every record costs at least what the extractor charges an entry, however few bytes it names: many
    // records naming one small entry must not make the walk long.
    if (!charge(x, std::max<std::uint64_t>(entry.size(), extract::kMinEntryCost))) return;
    auto plain = extract::unpack_lz_entry(entry, unpacked);
    if (plain && charge(x, plain->size())) {
      bool differs = !std::ranges::equal(*plain, entry);
      expand(*plain, differs, depth + 1, x);
    } else {
      expand(entry, false, depth + 1, x);
    }
  }
}

void expand(ByteView data, bool include_self, unsigned depth, Expansion& x) {
  if (include_self) x.out.insert(x.out.end(), data.begin(), data.end());
  if (is_container(data)) {
    if (depth < extract::kMaxArchiveDepth) walk_container(data, depth, x);
  } else if (is_script(data)) {
    auto plain = script::descramble(data);
    x.out.insert(x.out.end(), plain.begin(), plain.end());
  }
}

struct Entry {
  std::string path;
  Bytes bytes;
  std::uint64_t ops = 0;
};

// Rebuilds one file of the list from the operation bytes after `used`.
util::Result<Entry> rebuild(const nlohmann::json& file, ByteView ops, std::uint64_t used, const fs::path& reference_folder) {
  auto path = file.is_object() ? file.find("path") : file.end();
  if (!file.is_object() || path == file.end() || !path->is_string()) return util::fail("file without a path");
  Entry e{path->get<std::string>(), {}, 0};
  if (bad_path(e.path)) return util::fail(fmt::format("bad path in the translation file: {}", e.path));
  auto count = file.find("ops");
  auto n = count == file.end() ? std::nullopt : util::json_uint(*count);
  if (!n) return util::fail("file without operations");
  if (*n > ops.size() - used) return util::fail("operations cut short");
  e.ops = *n;

  Bytes reference;
  auto ref = file.find("ref");
  if (ref != file.end() && ref->is_string()) {
    auto name = ref->get<std::string>();
    if (bad_path(name)) return util::fail(fmt::format("bad path in the translation file: {}", name));
    auto data = util::read_file_os(reference_folder / name);
    if (!data) return util::fail(fmt::format("{}: {} (extract the game first)", name, data.error()));
    expand_reference(*data, true, reference);
  }
  auto out = run_operations(ops.subspan(used, e.ops), reference);
  if (!out) return util::fail(fmt::format("{}: operations do not fit the game's files", e.path));
  auto sha1 = file.find("sha1");
  std::string want = sha1 != file.end() && sha1->is_string() ? sha1->get<std::string>() : "";
  if (extract::sha1_hex(*out) != want)
    return util::fail(fmt::format("{}: the result does not match (is the ROM the same release the translation was made for?)", e.path));
  e.bytes = std::move(*out);
  return e;
}

util::Status write_entry(const fs::path& staging, const Entry& e) {
  fs::path target = staging / e.path;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return util::fail(system_error(target.parent_path(), ec));
  return util::write_file(target, e.bytes);
}

bool own_entry(const std::string& name) { return std::ranges::find(kOwnEntries, name) != kOwnEntries.end(); }

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The player's entries of a folder: everything but the translation's own.
util::Result<std::vector<std::string>> player_entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!own_entry(name)) names.push_back(std::move(name));
  }
  if (ec) return util::fail(system_error(folder, ec));
  return names;
}

// Moves the named entries from one folder into the other. A failure moves back what this call
// moved; what cannot be moved back stays in `to`, where the next application finds it.
util::Status move_entries(const std::vector<std::string>& names, const fs::path& from, const fs::path& to) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto moved = util::rename_path(from / names[i], to / names[i]);
    if (moved) continue;
    std::string text = moved.error();
    for (std::size_t k = i; k-- > 0;)
      if (auto back = util::rename_path(to / names[k], from / names[k]); !back) text += "; " + back.error();
    return util::fail(std::move(text));
  }
  return {};
}

// Moves the player's entries of the old patch folder into the new one (the translation's own
// entries win over a player's entry of the same name); the names moved.
util::Result<std::vector<std::string>> take_player_entries(const fs::path& patch, const fs::path& staging) {
  auto names = player_entries(patch);
  if (!names) return names;
  std::erase_if(*names, [&](const std::string& name) { return present(staging / name); });
  if (auto s = move_entries(*names, patch, staging); !s) return util::fail(s.error());
  return names;
}

// Puts the player's entries back into the patch folder after a failed swap; `text` is the failure.
util::Status give_back(const std::vector<std::string>& names, const fs::path& staging, const fs::path& patch,
                       std::string text) {
  std::error_code ec;
  fs::create_directories(patch, ec);
  for (const auto& name : names)
    if (auto s = util::rename_path(staging / name, patch / name); !s) text += "; " + s.error();
  return util::fail(std::move(text));
}

void warn(const std::string& text) { util::diag("warning: {}\n", text); }

// A staging folder left by an interrupted or failed application may hold the player's entries:
// they go back into the patch folder (unless it has one of the same name) before it is removed.
util::Status clear_stale_staging(const fs::path& staging, const fs::path& patch) {
  if (!present(staging)) return {};
  auto names = player_entries(staging);
  if (!names) return util::fail(names.error());
  std::erase_if(*names, [&](const std::string& name) { return present(patch / name); });
  if (!names->empty()) {
    std::error_code ec;
    fs::create_directories(patch, ec);
    if (ec) return util::fail(system_error(patch, ec));
    for (const auto& name : *names)
      if (auto s = util::rename_path(staging / name, patch / name); !s) return s;
  }
  return util::remove_tree(staging);
}

// The complete staging folder takes the patch folder's place. The old folder is moved aside
// first and removed only once the new one is in place, so no failure leaves half of it.
util::Status swap_into_place(const fs::path& staging, const fs::path& patch) {
  auto kept = take_player_entries(patch, staging);
  if (!kept) return util::fail(kept.error());
  if (auto s = util::sync_folder(staging); !s) return give_back(*kept, staging, patch, s.error());
  std::optional<fs::path> aside;
  if (present(patch)) {
    auto made = util::aside_folder(patch);
    if (!made) return give_back(*kept, staging, patch, made.error());
    if (auto s = util::rename_path(patch, *made); !s) {
      std::error_code ec;
      fs::remove(*made, ec);
      return give_back(*kept, staging, patch, s.error());
    }
    aside = *made;
  }
  if (auto s = util::rename_path(staging, patch); !s) {
    std::string text = s.error();
    if (aside)
      if (auto back = util::rename_path(*aside, patch); !back) text += "; " + back.error();
    return give_back(*kept, staging, patch, std::move(text));
  }
  if (auto s = util::sync_folder(patch.parent_path()); !s) warn(s.error());
  if (aside)
    if (auto s = util::remove_tree(*aside); !s) warn(s.error());
  return {};
}

}  // namespace

std::optional<std::uint64_t> read_leb128(ByteView ops, std::size_t& at) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < 10; ++i) {
    if (at >= ops.size()) return std::nullopt;
    std::uint8_t b = ops[at++];
    std::uint64_t group = b & 0x7Fu;
    if (i == 9 && group > 1) return std::nullopt;  // bits past the 64th
    value |= group << (7 * i);
    if (!(b & 0x80)) return value;
  }
  return std::nullopt;  // longer than ten bytes
}

util::Result<PatchFile> parse_header(ByteView translation) {
  if (translation.size() < kHeaderStart || !std::equal(kMagic.begin(), kMagic.end(), translation.begin()))
    return util::fail("not a Tandem+ translation file");
  std::uint32_t size = *bytes::read_u32(translation, 8);
  if (size > translation.size() - kHeaderStart) return util::fail("header cut short");
  auto header = util::parse_json(
      std::string_view(reinterpret_cast<const char*>(translation.data() + kHeaderStart), size));
  if (!header) return util::fail(header.error());
  return PatchFile{std::move(*header), Bytes(translation.begin() + kHeaderStart + size, translation.end())};
}

void expand_reference(ByteView data, bool include_self, Bytes& out) {
  Expansion x{out};
  expand(data, include_self, 0, x);
}

util::Status apply(const fs::path& reference_folder, ByteView translation, const fs::path& patch_folder,
                   const Progress& progress) {
  auto file = parse_header(translation);
  if (!file) return util::fail(file.error());
  auto ops = inflate_all(file->operations);
  if (!ops) return util::fail(fmt::format("translation file damaged: {}", ops.error()));
  const auto& header = file->header;
  auto files = header.is_object() ? header.find("files") : header.end();
  if (!header.is_object() || files == header.end() || !files->is_array()) return util::fail("no file list");

  if (auto reserved = extract::reserved_folder_name(patch_folder)) return util::fail(*reserved);
  const fs::path patch = extract::normalised_folder(patch_folder);
  const fs::path staging = extract::staging_folder(patch);
  if (auto s = clear_stale_staging(staging, patch); !s) return s;
  std::error_code ec;
  // The folder is complete even when the translation replaces no card file.
  fs::create_directories(staging / "fs", ec);
  if (ec) return util::fail(system_error(staging / "fs", ec));

  std::uint64_t used = 0;
  std::size_t done = 0;
  for (const auto& f : *files) {
    auto entry = rebuild(f, *ops, used, reference_folder);
    if (!entry) return util::fail(entry.error());
    if (auto s = write_entry(staging, *entry); !s) return s;
    progress(kStage, ++done, files->size());
    used += entry->ops;
  }
  return swap_into_place(staging, patch);
}

}  // namespace patchfile
