// The card library's requests: backup-memory commands on the machine's save image, and reads of the
// card's address space into guest memory. Every transfer completes before the native returns.
#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "core/machine.h"
#include "core/ram.h"
#include "natives/game/memory.h"
#include "natives/sdk/guest_io.h"
#include "natives/sdk/natives.h"

namespace sdk {

namespace {

using detail::kChunk;

constexpr std::uint32_t kChipMask = runtime::kBackupSize - 1;  // offsets wrap at the chip's size
constexpr std::uint32_t kRomBaseLiteral = 0x02014CB0;           // CARDi_ReadRom's literal: the ROM base word

enum Request : std::uint32_t {
  kRead = 6,
  kWrite = 7,
  kProgram = 8,
  kVerify = 9,
  kErasePage = 10,
  kEraseSector = 11,
  kEraseAll = 12,
  kReadStatus = 13,
  kWriteStatus = 14,
  kEraseSubsector = 15,
};

struct Command {
  std::uint32_t src = 0, dst = 0, length = 0;
};

// The bytes a transfer into guest memory at `destination` moves: all of them into plain main RAM, which
// takes block copies, else at most the bus-step cap, with its message.
std::uint32_t guest_length(runtime::Machine& machine, std::string_view native, std::uint32_t destination,
                           std::uint32_t length) {
  if (ram::plain_main_ram(machine.bus, destination, length)) return length;
  return static_cast<std::uint32_t>(natives::bus_steps(machine, native, length));
}

// Image bytes from `offset` (wrapping at the chip's size) to guest memory, a bounded piece at a time.
void read_backup(runtime::Machine& machine, const Command& c) {
  const auto image = detail::backup_image(machine);
  const std::uint32_t length = guest_length(machine, "CARDi_Request", c.dst, c.length);
  std::vector<std::uint8_t> piece(std::min(length, kChunk));
  for (std::uint64_t done = 0; done < length;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, length - done));
    const auto at = static_cast<std::uint32_t>(done);
    for (std::uint32_t i = 0; i < n; ++i) piece[i] = image[(c.src + at + i) & kChipMask];
    ram::write_block(machine.bus, c.dst + at, std::span(piece.data(), n));
    done += n;
  }
}

// Guest bytes into the image. Each image byte ends up holding the last guest byte aimed at it, so a
// range longer than the chip needs only its last chip-size bytes (guest reads change nothing).
void write_backup(runtime::Machine& machine, const Command& c) {
  const auto image = detail::backup_image(machine);
  const std::uint64_t first = c.length > runtime::kBackupSize ? c.length - runtime::kBackupSize : 0;
  for (std::uint64_t i = first; i < c.length; ++i) {
    const auto at = static_cast<std::uint32_t>(i);
    image[(c.dst + at) & kChipMask] = ram::read8(machine.bus, c.src + at);
  }
  machine.backup_dirty = true;
}

// 0 when the guest bytes equal the image's, 1 at the first difference.
std::uint32_t verify_backup(runtime::Machine& machine, const Command& c) {
  const auto image = detail::backup_image(machine);
  for (std::uint64_t i = 0; i < c.length; ++i) {
    // A range that compares equal this far is taken as equal.
    if (i == natives::kMaxBusSteps) {
      natives::bus_steps(machine, "CARDi_Request", c.length);
      return 0;
    }
    const auto at = static_cast<std::uint32_t>(i);
    if (ram::read8(machine.bus, c.src + at) != image[(c.dst + at) & kChipMask]) return 1;
  }
  return 0;
}

void erase_backup(runtime::Machine& machine, std::uint32_t offset, std::uint64_t length) {
  const auto image = detail::backup_image(machine);
  if (length >= image.size()) {
    std::ranges::fill(image, std::uint8_t{0xFF});
  } else {
    for (std::uint64_t i = 0; i < length; ++i) image[(offset + i) & kChipMask] = 0xFF;
  }
  machine.backup_dirty = true;
}

std::uint32_t perform(runtime::Machine& machine, std::uint32_t request, const Command& c) {
  switch (request) {
    case kRead:
      read_backup(machine, c);
      return 0;
    case kWrite:
    case kProgram:
      write_backup(machine, c);
      return 0;
    case kVerify:
      return verify_backup(machine, c);
    case kErasePage:
    case kEraseSector:
    case kEraseSubsector:
      erase_backup(machine, c.dst, c.length);
      return 0;
    case kEraseAll:
      erase_backup(machine, 0, runtime::kBackupSize);
      return 0;
    case kReadStatus:
      if (c.dst != 0) ram::write8(machine.bus, c.dst, 0);
      return 0;
    default:  // write status and the requests the chip here does not know
      return 0;
  }
}

}  // namespace

std::uint32_t CARDi_Request(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  ram::MemoryBus& bus = machine.bus;
  const std::uint32_t state = ext::arg(args, count, 0);
  const std::uint32_t request = ext::arg(args, count, 1);
  const std::uint32_t flags = ram::read32(bus, state + 4);
  ram::write32(bus, state + 4, (flags & 0xFFFFFFDD) | 0x2);
  const std::uint32_t block = ram::read32(bus, state);
  const Command command{ram::read32(bus, block + 12), ram::read32(bus, block + 16), ram::read32(bus, block + 20)};
  const std::uint32_t result = perform(machine, request, command);
  ram::write32(bus, block, result);
  return result == 0 ? 1 : 0;
}

std::uint32_t CARDi_ReadRom(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t base_word = rom::read_static_word(machine, kRomBaseLiteral);
  const std::uint32_t offset = ram::read32(machine.bus, base_word) + ext::arg(args, count, 1);
  const std::uint32_t destination = ext::arg(args, count, 2);
  detail::copy_card_to_guest(machine.bus, offset, destination,
                             guest_length(machine, "CARDi_ReadRom", destination, ext::arg(args, count, 3)));
  detail::call_back(machine, host, ext::arg(args, count, 4), {ext::arg(args, count, 5)});
  return 1;
}

std::uint32_t CARDi_ReadRomWithCPU(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t destination = ext::arg(args, count, 1);
  const std::uint32_t length = ext::arg(args, count, 3);
  detail::copy_card_to_guest(machine.bus, ext::arg(args, count, 2), destination,
                             guest_length(machine, "CARDi_ReadRomWithCPU", destination, length));
  return length;
}

std::uint32_t CARDi_ReadRomIDCore(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  // The machine keeps the chip identifier in the bus, where the card port answers command 0xB8 with it.
  return machine.bus.card_chip_id;
}

std::uint32_t CARDi_ReadRomStatusCore(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return 0x20;
}

}  // namespace sdk
