/*
 * Implements the shared helpers. call_back trims the word list and enters the guest through
 * natives::call_guest_pointer, copy_card_to_guest streams a card range into guest memory through
 * one reused host buffer of at most kChunk bytes, and backup_image grows the backup vector to full
 * size before returning a view of it.
 */
#include "natives/sdk/guest_io.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/ext/call.h"
#include "core/machine.h"
#include "natives/game/memory.h"
#include "core/ram.h"

namespace sdk::detail {

void call_back(runtime::Machine& machine, ext::Host& host, std::uint32_t address,
               std::initializer_list<std::uint32_t> words) {
  // Only the first four words are passed; any beyond them are dropped.
  const std::span<const std::uint32_t> list(words.begin(), std::min<std::size_t>(words.size(), 4));
  natives::call_guest_pointer(machine, host, address, list, static_cast<std::uint32_t>(list.size()));
}

void copy_card_to_guest(ram::MemoryBus& bus, std::uint32_t offset, std::uint32_t destination,
                        std::uint32_t length) {
  if (length == 0) return;
  // Summed in 64 bits so the test itself cannot wrap: offset 0xFFFFFF00 with length 0x200 ends at
  // 0x1'0000'0100, so the whole range is written as zeros.
  const bool wraps = std::uint64_t{offset} + length > 0x1'0000'0000ull;
  std::vector<std::uint8_t> buffer(std::min(length, kChunk));
  for (std::uint64_t done = 0; done < length;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, length - done));
    const std::span<std::uint8_t> piece(buffer.data(), n);
    const auto at = static_cast<std::uint32_t>(done);
    if (wraps)
      std::fill(piece.begin(), piece.end(), std::uint8_t{0});
    else
      read_rom_into(bus.card, offset + at, piece);
    ram::write_block(bus, destination + at, piece);
    done += n;
  }
}

std::span<std::uint8_t> backup_image(runtime::Machine& machine) {
  if (machine.backup.size() < runtime::kBackupSize) machine.backup.resize(runtime::kBackupSize, 0xFF);
  return std::span(machine.backup).first(runtime::kBackupSize);
}

}  // namespace sdk::detail
