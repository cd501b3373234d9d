// Building the machine, its time charge and the collection of instruction counts.
#include "core/machine.h"

#include <cstdlib>

#include "core/ext/hooks.h"
#include "natives/sdk/rom_view.h"

namespace runtime {

namespace {

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> utf8_env(const char* name) {
  // std::getenv gives null when the variable is unset, and that is read as "switch off".
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  // A lossy UTF-8 conversion replaces any invalid sequence, so the text differs from its original
  // exactly when it is not valid UTF-8, and such a value counts as unset.
  if (util::utf8_lossy(util::as_bytes(text)) != text) return std::nullopt;
  return text;
}

// Accepts both letter cases. Any other character gives none, which makes parse_native_address
// reject the whole text.
std::optional<std::uint32_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return std::uint32_t(c - '0');
  if (c >= 'a' && c <= 'f') return std::uint32_t(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return std::uint32_t(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

Machine::Machine(rom::EngineImage engine_image, ram::MemoryBus memory)
    : engine(std::move(engine_image)), bus(std::move(memory)), sound(snd7::new_state()) {}

void Machine::charge_time(std::uint64_t units) {
  // Units below a tick are carried over in instruction_remainder. For example, a remainder of 50
  // plus 200 units gives 250, which adds 2 ticks and leaves 80.
  instruction_remainder += units;
  ticks += instruction_remainder / INSTRUCTIONS_PER_TICK;
  instruction_remainder %= INSTRUCTIONS_PER_TICK;
  // At most one frame is added per charge, even when the ticks passed several frame boundaries.
  // While interrupt_depth is non-zero the frame event does not advance at all.
  if (interrupt_depth == 0 && ticks >= next_frame_event) next_frame_event += TICKS_PER_FRAME;
}

// For example, "0x0x1F" loses both prefixes and parses to 31. A text of only "0x" or "+" is empty
// after stripping and gives none.
std::optional<std::uint32_t> parse_native_address(std::string_view text) {
  while (text.starts_with("0x")) text.remove_prefix(2);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = hex_digit(c);
    if (!digit) return std::nullopt;
    value = value * 16 + *digit;
    // Checked after each digit, so the 64-bit value cannot overflow. A ninth significant digit
    // fails here.
    if (value > 0xFFFFFFFF) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<PcLogSwitch> parse_pc_log(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // "a,b" gives two parts and none. "a,b," gives an empty third part, which is taken as the path.
  if (parts.size() < 3) return std::nullopt;
  const auto start = parse_native_address(parts[0]);
  const auto end = parse_native_address(parts[1]);
  if (!start || !end) return std::nullopt;
  return PcLogSwitch{*start, *end, std::string(parts[2])};
}

std::unique_ptr<Machine> new_machine(rom::EngineImage engine) {
  // Everything read from the content folder goes through the readers that check it: the text tables,
  // the bus (program, static image, autoloads) and the card's address space.
  const std::filesystem::path content = engine.content_folder;
  auto widths = natives::load_proportional_widths(content);
  auto speakers = natives::load_speakers(content);
  ram::MemoryBus bus = ram::new_bus(engine);
  bus.card = sdk::open_rom_view(content);

  auto machine = std::make_unique<Machine>(std::move(engine), std::move(bus));
  machine->widths = std::move(widths);
  machine->speakers = std::move(speakers);
  // A malformed address leaves native_under_check empty without a message.
  if (const auto text = utf8_env("TD_CHECK_NATIVE")) machine->native_under_check = parse_native_address(*text);
  // Any valid UTF-8 value, even an empty one, turns shadow on.
  machine->shadow = utf8_env("TD_SHADOW").has_value();
  if (const auto text = utf8_env("TD_PCLOG")) {
    if (auto log = parse_pc_log(*text)) {
      machine->pc_log_start = log->start;
      machine->pc_log_end = log->end;
      machine->pc_log_path = std::move(log->path);
    }
  }
  // Hooks are installed last, once every field they may read has been set.
  ram::install_native_hooks(*machine);
  return machine;
}

void flush_instruction_counts(Machine& machine) {
  if (!machine.instruction_counts) return;
  std::vector<std::uint32_t>& counts = *machine.instruction_counts;
  CountSample sample;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] == 0) continue;
    const auto half = static_cast<std::uint32_t>(i);
    // Counter i stands for the halfword at kMainBase + 2*i. From kItcmCountBase on, the counters
    // map onto the instruction TCM, so counter kItcmCountBase + 3 is kItcmBase + 6.
    const std::uint32_t address = half < interp::kItcmCountBase
                                      ? ram::kMainBase + 2 * half
                                      : ram::kItcmBase + 2 * (half - interp::kItcmCountBase);
    sample.counts.emplace_back(address, counts[i]);
    // Zeroing each counter as it is taken means the next sample holds only the counts made after
    // this flush.
    counts[i] = 0;
  }
  // No empty sample is ever stored.
  if (sample.counts.empty()) return;
  sample.overlays = machine.loaded_overlays;
  machine.count_samples.push_back(std::move(sample));
}

}  // namespace runtime
