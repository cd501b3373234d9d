// The pc log (TD_PCLOG): every instruction executed between a start and an end address, with the
// registers after it, written once per machine as text lines of 17 hexadecimal words.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "core/interp/cpu.h"
#include "util.h"

namespace runtime {

struct Machine;

// One line per record: the pc, then r0-r15, in lowercase hexadecimal without prefix, separated by
// spaces. Streamed to the file in pieces; the failure is the system's reason.
util::Status write_pc_records(const std::filesystem::path& path, std::span<const interp::PcRecord> records);

// Takes the records and the path out of the machine (logging ends for good) and writes them when
// there are records, printing "pclog: {} instructions -> {}" or, when the file could not be written,
// "pclog: {path}: {reason}" to standard error.
void write_pc_log(Machine& machine);

}  // namespace runtime
