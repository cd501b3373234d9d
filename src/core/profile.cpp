/*
 * Turns samples of per-address instruction counts into a routine table. Each counted address is
 * placed in the module of the loaded overlay covering it, or in "static", and is attributed to the
 * nearest label at or below it. Counts are then merged per (module, label address), sorted by
 * size, and written as CSV, with a grouped summary printed to standard output. An optional raw
 * listing totals counts by bare address, ignoring overlays. The pieces share no state;
 * write_profile calls them in this order.
 */
#include "core/profile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "util.h"

namespace profile {

namespace {

// Hexadecimal digits with at most one leading "+", no prefix, up to 0xFFFFFFFF.
std::optional<std::uint32_t> parse_hex(std::string_view s) {
  // Unlike parse_native_address, no "0x" prefix is stripped, so "0x10" fails on the 'x'.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = unsigned(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return std::uint32_t(value);
}

// Fields may be empty: "a,,b" gives "a", "" and "b", and an empty line gives one empty field.
std::vector<std::string_view> split_commas(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

// The module whose code was at address while the sample's counts ran.
std::string module_of(const Sample& sample, std::uint32_t address) {
  // The first loaded overlay whose range holds the address wins. Addresses outside every overlay
  // count as static code.
  for (const runtime::LoadedOverlay& o : sample.overlays)
    if (o.start <= address && address < o.end) return overlay_module(o.id);
  return "static";
}

using RowKey = std::pair<std::string, std::uint32_t>;

// Suppose a module has labels at 0x100 and 0x200. Address 0x1F0 gives the row at 0x100 with that
// label's name, while an address below 0x100, or one in a module with no labels, gives a row at
// the address itself named unlabelled_ with source "?". The count starts at zero and the caller
// adds to it.
Row row_for(const Labels& labels, std::string module, std::uint32_t address) {
  const auto it = labels.find(module);
  if (it != labels.end()) {
    const std::vector<Label>& list = it->second;
    // The last label not above the address; of equal addresses, the last in file order.
    const auto after = std::upper_bound(list.begin(), list.end(), address,
                                        [](std::uint32_t a, const Label& l) { return a < l.address; });
    if (after != list.begin()) {
      const Label& l = *std::prev(after);
      return {std::move(module), l.address, l.name, l.source, 0};
    }
  }
  return {std::move(module), address, fmt::format("unlabelled_{:08x}", address), "?", 0};
}

util::Status write_text(const std::filesystem::path& path, std::string_view text) {
  return util::write_file(path, util::as_bytes(text));
}

// The reason already names the file ("cannot create {path}: {reason}").
void report_failure(const std::string& reason) { util::diag("profile: {}\n", reason); }

// Read as text; an unreadable or non-UTF-8 file gives no labels.
Labels read_labels(const std::filesystem::path& path) {
  const util::Result<util::Bytes> bytes = util::read_file(path);
  if (!bytes) return {};
  const std::string text(bytes->begin(), bytes->end());
  if (util::utf8_lossy(*bytes) != text) return {};
  return parse_labels(text);
}

}  // namespace

std::string overlay_module(std::uint32_t id) { return fmt::format("ov{:02}", id); }

Labels parse_labels(std::string_view text) {
  Labels labels;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    // A carriage return is removed only on lines that ended in a line feed, so a final
    // unterminated line keeps its CR.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> f = split_commas(line);
    // The fourth field is never read.
    if (f.size() < 5) continue;
    const std::optional<std::uint32_t> address = parse_hex(f[1]);
    if (!address) continue;
    labels[std::string(f[0])].push_back({*address, std::string(f[2]), std::string(f[4])});
  }
  for (auto& [module, list] : labels)
    std::stable_sort(list.begin(), list.end(), [](const Label& a, const Label& b) { return a.address < b.address; });
  return labels;
}

std::vector<Row> profile_rows(std::span<const Sample> samples, const Labels& labels) {
  std::map<RowKey, Row> by_key;
  for (const Sample& sample : samples) {
    for (const auto& [address, count] : sample.counts) {
      Row row = row_for(labels, module_of(sample, address), address);
      RowKey key{row.module, row.address};
      // Every address under the same label maps to one key, so the row is built the first time and
      // later counts only add to it.
      auto it = by_key.try_emplace(std::move(key), std::move(row)).first;
      it->second.instructions += count;
    }
  }
  std::vector<Row> rows;
  rows.reserve(by_key.size());
  for (auto& [key, row] : by_key) rows.push_back(std::move(row));
  // by_key iterates ascending by (module, address), and the stable sort keeps that order among
  // equal counts.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.instructions > b.instructions; });
  return rows;
}

std::string csv_text(std::span<const Row> rows) {
  std::string out = "module,addr,name,source,instructions\n";
  for (const Row& r : rows)
    out += fmt::format("{},{:08x},{},{},{}\n", r.module, r.address, r.name, r.source, r.instructions);
  return out;
}

std::string summary_text(std::span<const Row> rows, const std::filesystem::path& output) {
  std::uint64_t total = 0;
  // (kind, source) -> (rows, instructions)
  std::map<std::pair<std::string, std::string>, std::pair<std::uint64_t, std::uint64_t>> groups;
  for (const Row& r : rows) {
    total += r.instructions;
    // Every module other than "static" is grouped as overlays. Unlabelled rows form their own "?"
    // source group.
    auto& g = groups[{r.module == "static" ? "static" : "overlays", r.source}];
    g.first += 1;
    g.second += r.instructions;
  }
  std::string out = fmt::format("profile: {} functions ran as the game's code, {} instructions -> {}\n",
                                rows.size(), total, output.string());
  // With no instructions, every percentage comes out as 0 rather than dividing by zero.
  const double denominator = total == 0 ? 1.0 : double(total);
  for (const auto& [key, g] : groups)
    out += fmt::format("  {:8} {:22} {:5} functions {:6.2f}% of instructions\n", key.first, key.second, g.first,
                       double(g.second) * 100.0 / denominator);
  return out;
}

std::string raw_text(std::span<const Sample> samples) {
  std::map<std::uint32_t, std::uint64_t> totals;
  for (const Sample& sample : samples)
    for (const auto& [address, count] : sample.counts) totals[address] += count;
  std::string out;
  for (const auto& [address, count] : totals) out += fmt::format("{:08x},{}\n", address, count);
  return out;
}

void write_profile(std::span<const Sample> samples, const std::filesystem::path& labels_path,
                   const std::filesystem::path& output_path) {
  const Labels labels = read_labels(labels_path);
  if (const char* raw = std::getenv("TD_PROFILE_RAW")) {
    const std::filesystem::path raw_path(raw);
    // A failure here is only reported, and the CSV is still written.
    if (const util::Status s = write_text(raw_path, raw_text(samples)); !s) report_failure(s.error());
  }
  const std::vector<Row> rows = profile_rows(samples, labels);
  if (const util::Status s = write_text(output_path, csv_text(rows)); !s) {
    report_failure(s.error());
    // Without the CSV the summary is not printed.
    return;
  }
  util::report("{}", summary_text(rows, output_path));
}

}  // namespace profile
