// The instruction profile: turns the interpreter's per-halfword instruction counts, sampled with the
// overlays that were loaded while they ran, into a table of the game's routines (a CSV file), a short
// summary on standard output and, when TD_PROFILE_RAW names a file, a per-address listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/machine.h"
#include "util.h"

namespace profile {

// A sample: the overlays loaded while its counts ran and the (guest address, count) pairs.
using Sample = runtime::CountSample;

struct Label {
  std::uint32_t address = 0;
  std::string name;
  std::string source;
};

// Labels by module ("static", "ov06", ...), each module's sorted by address, equal addresses in file
// order.
using Labels = std::map<std::string, std::vector<Label>, std::less<>>;

struct Row {
  std::string module;
  std::uint32_t address = 0;
  std::string name;
  std::string source;
  std::uint64_t instructions = 0;
  bool operator==(const Row&) const = default;
};

// One label a line: module, hexadecimal address, name, unused, source. Lines with fewer than five
// fields or an address that does not parse are skipped; a line may end in CR LF.
Labels parse_labels(std::string_view text);

// "ov" and the id as two decimal digits at least.
std::string overlay_module(std::uint32_t id);

// The routines that ran, largest instruction count first; equal counts by module text, then address.
std::vector<Row> profile_rows(std::span<const Sample> samples, const Labels& labels);

std::string csv_text(std::span<const Row> rows);
// The total line and one line per (static/overlays, source) group.
std::string summary_text(std::span<const Row> rows, const std::filesystem::path& output);
// "{:08x},{}" per address that ran, ascending, counts summed over all samples.
std::string raw_text(std::span<const Sample> samples);

// Reads the labels (none when the file cannot be read or is not UTF-8), writes the raw profile when
// TD_PROFILE_RAW is set, writes the CSV and prints the summary. A file that cannot be written is
// reported on standard error ("profile: cannot create {path}: {reason}"); the summary is printed only
// when the CSV was written.
void write_profile(std::span<const Sample> samples, const std::filesystem::path& labels_path,
                   const std::filesystem::path& output_path);

}  // namespace profile
