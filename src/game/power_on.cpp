// Power-on: what the boot process leaves in memory, then the game's own start-up code.
#include "game/power_on.h"

#include <algorithm>
#include <optional>

#include "core/guest_call.h"
#include "core/ram.h"
#include "natives/sdk/clock.h"
#include "util.h"

namespace game {

namespace {

constexpr std::size_t kHeaderCopy = 0x170;          // the part of the header the boot process copies
constexpr std::size_t kCapacityByte = 0x14;
constexpr std::uint32_t kMaker = 0xC2;
constexpr std::uint32_t kHeaderAddress = 0x027FFE00;
constexpr std::uint32_t kBootIndicator = 0x027FFC40;
constexpr std::uint32_t kChipIdCopies[] = {0x027FF800, 0x027FFC00};
constexpr std::uint32_t kBootWord = 0x02FFFF9C;
constexpr std::uint32_t kIrqVector = 0x027E3FFC;
constexpr std::uint32_t kIrqHandler = 0x01FF80D0;  // in the instruction TCM

// The header's first bytes; none when the file cannot be opened or read.
std::optional<util::Bytes> read_header(const std::filesystem::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return std::nullopt;
  bytes->resize(std::min<std::size_t>(bytes->size(), kHeaderCopy));
  return std::move(*bytes);
}

void write_boot_words(runtime::Machine& machine, std::uint32_t chip_id) {
  ram::write16(machine.bus, kBootIndicator, 1);
  for (const std::uint32_t address : kChipIdCopies) ram::write32(machine.bus, address, chip_id);
  ram::write32(machine.bus, kBootWord, 0);
  sdk::write_user_settings(machine);
  ram::write32(machine.bus, kIrqVector, kIrqHandler);
}

void run_boot_code(runtime::Machine& machine, ext::Host& host) {
  if (const auto start = machine.bus.pending_start) {
    runtime::run_start_routine(machine, host, *start);
    if (!machine.messages.empty()) return;
  }
  for (const std::uint32_t routine : kBootRoutines) {
    interp::call_guest(machine, host, routine, {}, 0);
    if (!machine.messages.empty()) return;
  }
}

}  // namespace

CardIdentity card_identity(util::ByteView header) {
  if (header.size() <= kCapacityByte) return {kMaker, 0};
  const std::uint32_t c = header[kCapacityByte];
  // No DS card has a capacity byte of 32 or more; its shift is taken modulo 32, as a 32-bit shift does.
  const std::uint32_t mib = (0x80u << (c & 31)) >> 10;
  const std::uint32_t size = c < 32 ? 0x20000u << c : 0;
  return {((mib == 0 ? 0 : mib - 1) << 8) | kMaker, size};
}

std::vector<std::string> power_on(runtime::Machine& machine, ext::Host& host) {
  if (const auto header = read_header(machine.engine.content_folder / "fs" / "header.bin")) {
    ram::write_block(machine.bus, kHeaderAddress, *header);
    const CardIdentity card = card_identity(*header);
    machine.bus.card_chip_id = card.chip_id;
    machine.bus.card_rom_size = card.rom_size;
  }
  write_boot_words(machine, machine.bus.card_chip_id);
  run_boot_code(machine, host);
  return std::exchange(machine.messages, {});
}

}  // namespace game
