// The inter-processor FIFO, the asynchronous 32-bit DMA, the tick counter, the data-cache range
// operations and the interrupt-request reset. None of these waits: transfers finish before the native
// returns, then the completion callback runs.
#include <cstring>

#include "core/machine.h"
#include "core/ram.h"
#include "natives/game/memory.h"
#include "natives/sdk/fifo_receivers.h"
#include "natives/sdk/guest_io.h"
#include "natives/sdk/natives.h"

namespace sdk {

namespace {

using ext::arg;

constexpr std::uint32_t kSoundTag = 7;
constexpr std::uint32_t kMicTag = 9;
constexpr std::uint32_t kIf = 0x04000214;

// Words the DMA natives move: size rounded up to whole words, counted without 32-bit overflow.
std::uint64_t words_of(std::uint32_t size) { return (std::uint64_t{size} + 3) >> 2; }

// The DMA natives work only when the size arrived as a plain word among at least four arguments.
bool has_size(ext::NativeArgs args, std::uint32_t count) {
  return count >= 4 && args.size() > 3 && args[3].kind == ext::ArgKind::Word;
}

// Cache lines the range [start, start + size) touches; the span wraps in 32 bits as the library's does.
std::uint64_t cache_lines(ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t span = (arg(args, count, 0) & 31) + arg(args, count, 1);
  return (span >> 5) + ((span & 31) != 0 ? 1 : 0);
}

}  // namespace

std::uint32_t PXI_SetFifoRecvCallback(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                      std::uint32_t count) {
  machine.pxi_callbacks[arg(args, count, 0)] = arg(args, count, 1);
  return 0;
}

std::uint32_t PXI_IsCallbackReady(runtime::Machine&, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t tag = arg(args, count, 0);
  return tag == 10 || tag == 15 ? 0 : 1;
}

std::uint32_t PXI_SendWordByFifo(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                 std::uint32_t count) {
  const std::uint32_t tag = arg(args, count, 0);
  const std::uint32_t data = arg(args, count, 1);
  if (tag == kSoundTag)
    fifo::send_sound_word(machine, data);
  else if (tag == kMicTag)
    fifo::send_mic_word(machine, host, data);
  return 0;
}

std::uint32_t MIi_DmaCopy32Async(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                 std::uint32_t count) {
  if (!has_size(args, count)) return 0;
  std::uint32_t src = arg(args, count, 1);
  std::uint32_t dst = arg(args, count, 2);
  const std::uint64_t words = words_of(arg(args, count, 3));
  std::uint8_t* const to = natives::main_ram_span(machine.bus, dst, 4 * words);
  const std::uint8_t* const from = natives::main_ram_span(machine.bus, src, 4 * words);
  if (to && from && natives::forward_copy_is_move(to, from, 4 * words)) {
    std::memmove(to, from, 4 * words);
  } else {
    for (std::uint64_t n = natives::bus_steps(machine, "MIi_DmaCopy32Async", words); n > 0; --n, src += 4, dst += 4)
      ram::write32(machine.bus, dst, ram::read32(machine.bus, src));
  }
  if (count >= 5) detail::call_back(machine, host, arg(args, count, 4), {arg(args, count, 5)});
  return 0;
}

std::uint32_t MIi_DmaFill32Async(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                 std::uint32_t count) {
  if (!has_size(args, count)) return 0;
  std::uint32_t dst = arg(args, count, 1);
  const std::uint32_t value = arg(args, count, 2);
  const std::uint64_t words = words_of(arg(args, count, 3));
  if (std::uint8_t* const to = natives::main_ram_span(machine.bus, dst, 4 * words)) {
    for (std::uint64_t k = 0; k < words; ++k) std::memcpy(to + 4 * k, &value, 4);
  } else {
    for (std::uint64_t n = natives::bus_steps(machine, "MIi_DmaFill32Async", words); n > 0; --n, dst += 4)
      ram::write32(machine.bus, dst, value);
  }
  if (count >= 5) detail::call_back(machine, host, arg(args, count, 4), {arg(args, count, 5)});
  return 0;
}

std::uint32_t OS_GetTick(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  const auto base = machine.tick_timer_base;
  const std::uint64_t elapsed = base && machine.ticks >= *base ? machine.ticks - *base : 0;
  machine.pending_r1 = static_cast<std::uint32_t>(elapsed >> 32);
  return static_cast<std::uint32_t>(elapsed);
}

std::uint32_t DC_FlushRange(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  machine.charge_time(5 * cache_lines(args, count) + 4);
  return 0;
}

std::uint32_t DC_InvalidateRange(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  machine.charge_time(4 * cache_lines(args, count) + 3);
  return 0;
}

// Clears the requests in IF and in the bus's request word, where the machine's own interrupt sources
// (DMA completion and the frame event) leave them, and answers every bit that was pending in either.
std::uint32_t OS_ResetRequestIrqMask(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                     std::uint32_t count) {
  const std::uint32_t mask = arg(args, count, 0);
  const std::uint32_t pending = ram::read32(machine.bus, kIf) | machine.bus.irq_request;
  ram::write32(machine.bus, kIf, mask);
  machine.bus.irq_request &= ~mask;
  machine.charge_time(10);
  return pending;
}

}  // namespace sdk
