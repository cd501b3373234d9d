// What the system-library natives share: entering a guest callback, and moving bytes between the
// card, the backup image and guest memory in bounded pieces whatever length the game asks for.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "core/ext/native.h"

namespace runtime {
struct Machine;
}
namespace ram {
struct MemoryBus;
}

namespace sdk::detail {

// Host buffers of the natives never grow past this, however long the guest's range.
inline constexpr std::uint32_t kChunk = 64 * 1024;

// Enters the guest callback at `address` with the words as plain-word arguments, on behalf of `host`,
// through the one rule every native that calls back shares: a native is looked up with bit 0 cleared,
// guest code is entered in Thumb state when bit 0 is set. Its result is ignored; a callback of 0 is not
// called.
void call_back(runtime::Machine& machine, ext::Host& host, std::uint32_t address,
               std::initializer_list<std::uint32_t> words);

// Writes `length` bytes of the card's address space from `offset` to guest memory at `destination`.
// A range whose end passes 0xFFFFFFFF reads as zeros, as one read of the card would.
void copy_card_to_guest(ram::MemoryBus& bus, std::uint32_t offset, std::uint32_t destination,
                        std::uint32_t length);

// The 512 KiB backup image. A shorter one is padded with 0xFF first, so that every index the natives
// form modulo the chip's size is backed.
std::span<std::uint8_t> backup_image(runtime::Machine& machine);

}  // namespace sdk::detail
