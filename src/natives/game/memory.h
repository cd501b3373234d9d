// Natives of the game's runtime library and of the system library's memory and interrupt modules:
// fills, copies, string comparison, divisions, decompression, DMA parameters, the geometry-FIFO
// transfer and the interrupt tables; and the helpers other natives store and call back through.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/ext/native.h"
#include "core/ram.h"

namespace runtime {
struct Machine;
}

namespace natives {

// The 32-bit store of the copy and fill natives: dropped below 0x01000000, stored directly (unaligned,
// little-endian) in main RAM and the data TCM, else the bus's 32-bit write.
void write32_watched(ram::MemoryBus& bus, std::uint32_t address, std::uint32_t value);

// The bytes behind the guest range [address, address + n) when it is plain main RAM (mirrors
// included), where the copy and fill natives may work on them directly; null otherwise.
std::uint8_t* main_ram_span(ram::MemoryBus& bus, std::uint32_t address, std::uint64_t n);

// A forward byte-by-byte copy: overlapping ranges with the destination above the source repeat data,
// so only ranges that do not meet that way may be moved at once. Compared as main RAM bytes, so a
// mirror of the source counts as the source.
bool forward_copy_is_move(const std::uint8_t* dst, const std::uint8_t* src, std::uint64_t n);

// The bytes a forward byte-by-byte copy of n bytes from src to dst leaves, in block moves: where dst
// lies d bytes above src inside the source, the first d bytes repeat. Also what a forward halfword or
// word copy leaves when d is a multiple of its width.
void forward_copy(std::uint8_t* dst, const std::uint8_t* src, std::uint64_t n);

// The most steps (bytes, halfwords or words) that one call of a native takes one at a time through the
// bus: a small fraction of a second of host time, and more than any real range outside plain main RAM
// holds (all of VRAM is 656 KiB). Plain main RAM is worked on in blocks and needs no cap.
inline constexpr std::uint64_t kMaxBusSteps = std::uint64_t{1} << 22;

// steps, or kMaxBusSteps past it, with the message "{native}: {steps:#x} steps through the bus cut
// short at {kMaxBusSteps:#x}".
std::uint64_t bus_steps(runtime::Machine& machine, std::string_view native, std::uint64_t steps);

// Calls a guest function pointer with the words as plain arguments and returns its r0; pointers 0 and
// 1 call nothing and give 0. A native at the pointer with bit 0 cleared runs as the native; otherwise
// the guest code is entered in Thumb state when bit 0 is set, in ARM state when it is clear.
std::uint32_t call_guest_pointer(runtime::Machine& machine, ext::Host& host, std::uint32_t pointer,
                                 std::span<const std::uint32_t> words, std::uint32_t count);

// Calls the guest address through the call entry with up to eight plain-word arguments, without
// allocating; returns its r0.
std::uint32_t call_with_words(runtime::Machine& machine, ext::Host& host, std::uint32_t address,
                              std::initializer_list<std::uint32_t> words);

// 2 for 0x08000000-0x0FFFFFFF, 1 for 0x58000000-0x5FFFFFFF, the static-image word at 0x02063264 for
// 0x80000000-0x87FFFFFF, else 0.
std::uint32_t classify_word(const runtime::Machine& machine, std::uint32_t value);

// The interrupt-enable bit of DMA channel c (bit 8 + c), 0 when that is past bit 31.
constexpr std::uint32_t dma_irq_bit(std::uint32_t channel) {
  const std::uint64_t bit = std::uint64_t{8} + channel;
  return bit < 32 ? std::uint32_t{1} << bit : 0;
}

// The number of steps of a guest loop `for (a = start; a < start + size; a += step)` in 32-bit
// arithmetic: none when start + size wraps, else ceil(size / step), counted once in 64 bits.
constexpr std::uint64_t wrapped_steps(std::uint32_t start, std::uint32_t size, std::uint32_t step) {
  const std::uint32_t end = start + size;
  if (end <= start) return 0;
  return (std::uint64_t{end - start} + step - 1) / step;
}

// Game runtime library.
std::uint32_t Libc_Bzero(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t memset(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t MemCopyBytes(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t strncmp(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t _ll_sdiv(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t _s32_div_f(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);

// System library: memory and interrupts.
std::uint32_t MIi_CpuCopy16(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t MIi_CpuClear16(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t MIi_CpuSend32(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t MIi_CpuClearFast(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t MI_UncompressLZ8(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t MIi_UncompressBackward(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t MIi_DmaSetParameters(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t MIi_FIFOCallback(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t OS_EnableIrqMask(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t OS_GetIrqFunction(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t OS_SetIrqFunction(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t OSi_EnterDmaCallback(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);

}  // namespace natives
