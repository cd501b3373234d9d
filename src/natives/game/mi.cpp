// The system library's CPU copies and fills, decompressors, DMA parameter setter, geometry-FIFO
// transfer and interrupt tables.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/machine.h"
#include "natives/game/memory.h"

namespace natives {

namespace {

using ext::arg;

// These are the interrupt enable and request registers. MIi_FIFOCallback writes the
// kGeometryFifoIrq bit to kIf.
constexpr std::uint32_t kIe = 0x04000210;
constexpr std::uint32_t kIf = 0x04000214;
constexpr std::uint32_t kGeometryFifoIrq = 0x00200000;
// This is the most bytes one DMA step of MIi_FIFOCallback moves: 0x1D8 = 472 bytes, or 118 words.
constexpr std::uint32_t kFifoChunk = 0x1D8;

// Literal-pool words of the replaced routines that hold the addresses of the game's tables.
constexpr std::uint32_t kSetHandlerTable = 0x0201FB98;
constexpr std::uint32_t kGetHandlerTable = 0x0201FC24;
constexpr std::uint32_t kSetRecords = 0x0201FB9C;
constexpr std::uint32_t kGetRecords = 0x0201FC28;
// All three DMA tables are indexed by 12 * channel in enter_dma_callback.
constexpr std::uint32_t kDmaFunctions = 0x0201FC68;
constexpr std::uint32_t kDmaArguments = 0x0201FC6C;
constexpr std::uint32_t kDmaSavedEnables = 0x0201FC70;
// This word points to the transfer record that MIi_FIFOCallback reads and updates: the channel at
// +4, the source at +8 and the bytes remaining at +12.
constexpr std::uint32_t kFifoRecord = 0x0201E71C;
constexpr std::uint32_t kFifoLastCallback = 0x0201E720;
constexpr std::uint32_t kFifoDestination = 0x0201E724;
constexpr std::uint32_t kFifoControl = 0x0201E728;

std::uint32_t word(const ram::MemoryBus& bus, std::uint32_t address) { return ram::read32(bus, address); }

// Each channel has a 12-byte register block at 0x040000B0, holding source at +0, destination at +4
// and control at +8. For example, channel 2's control word is at 0x040000B0 + 24 + 8 = 0x040000D4.
std::uint32_t dma_register(std::uint32_t channel, std::uint32_t offset) { return 0x040000B0 + 12 * channel + offset; }

// The bus's byte write, without the interpreter's skip rule; main RAM directly.
void put_byte(ram::MemoryBus& bus, std::uint32_t address, std::uint8_t byte) {
  // Unsigned subtraction wraps addresses below kMainBase to huge offsets, so this one compare
  // bounds both ends. Only the first main_ram.size() bytes are written directly; every other
  // address goes through ram::write8.
  if (address - ram::kMainBase < bus.main_ram.size())
    bus.main_ram[address - ram::kMainBase] = byte;
  else
    ram::write8(bus, address, byte);
}

// Clearing bit 0 sends an odd address to the even one below it, so 0x02000003 stores at
// 0x02000002.
void store_half_even(ram::MemoryBus& bus, std::uint32_t address, std::uint16_t value) {
  ram::store_half(bus, address & ~1u, value);
}

// Registers callback and argument for a DMA channel's interrupt, enables it, and records whether it
// was enabled before.
void enter_dma_callback(ram::MemoryBus& bus, std::uint32_t channel, std::uint32_t callback, std::uint32_t argument) {
  const std::uint32_t offset = 12 * channel;
  write32_watched(bus, word(bus, kDmaFunctions) + offset, callback);
  write32_watched(bus, word(bus, kDmaArguments) + offset, argument);
  const std::uint32_t bit = dma_irq_bit(channel);
  const std::uint32_t ie = ram::read32(bus, kIe);
  ram::write32(bus, kIe, ie | bit);
  // The saved value is ie & bit, taken before the enable. It holds the bit if the channel's
  // interrupt was already on, and 0 if not. A channel from 24 up gets bit 0 from dma_irq_bit,
  // which leaves IE unchanged and saves 0.
  write32_watched(bus, word(bus, kDmaSavedEnables) + offset, ie & bit);
}

}  // namespace

std::uint32_t MIi_CpuCopy16(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t src = arg(args, count, 0);
  const std::uint32_t dst = arg(args, count, 1);
  const std::uint32_t size = arg(args, count, 2);
  // The size rounds up to whole halfwords: size 5 copies 3 halfwords, 6 bytes.
  const std::uint64_t halves = (std::uint64_t{size} + 1) / 2;
  ram::MemoryBus& bus = machine.bus;
  // Every halfword is read and stored with bit 0 cleared, so odd addresses copy what the even ones do;
  // overlapping ranges are two even addresses apart, where the halfword copy repeats as bytes would.
  std::uint8_t* const to = main_ram_span(bus, dst & ~1u, 2 * halves);
  const std::uint8_t* const from = main_ram_span(bus, src & ~1u, 2 * halves);
  if (to && from) {
    forward_copy(to, from, 2 * halves);
  } else {
    // On the bus path the source address is aligned here, and the destination is aligned inside
    // store_half_even.
    const std::uint64_t steps = bus_steps(machine, "MIi_CpuCopy16", halves);
    for (std::uint64_t h = 0; h < steps; ++h) {
      const auto i = static_cast<std::uint32_t>(2 * h);
      store_half_even(bus, dst + i, ram::load_half(bus, (src + i) & ~1u));
    }
  }
  // Time covers every halfword, even when bus_steps has capped the loop.
  machine.charge_time(5 * halves + 3);
  return 0;
}

std::uint32_t MIi_CpuClear16(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const auto value = static_cast<std::uint16_t>(arg(args, count, 0));
  const std::uint32_t dst = arg(args, count, 1);
  const std::uint32_t size = arg(args, count, 2);
  const std::uint64_t halves = (std::uint64_t{size} + 1) / 2;
  if (std::uint8_t* const to = main_ram_span(machine.bus, dst & ~1u, 2 * halves)) {
    // Each step copies the halfword's host bytes, filling 2 * halves bytes from dst with bit 0
    // cleared.
    for (std::uint64_t h = 0; h < halves; ++h) std::memcpy(to + 2 * h, &value, 2);
  } else {
    const std::uint64_t steps = bus_steps(machine, "MIi_CpuClear16", halves);
    for (std::uint64_t h = 0; h < steps; ++h)
      store_half_even(machine.bus, dst + static_cast<std::uint32_t>(2 * h), value);
  }
  machine.charge_time(4 * halves + 3);
  return 0;
}

std::uint32_t MIi_CpuSend32(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t src = arg(args, count, 0);
  // Every word goes to the same port address, aligned down to 4, while the source walks upward.
  const std::uint32_t port = arg(args, count, 1) & ~3u;
  const std::uint32_t size = arg(args, count, 2);
  // wrapped_steps gives no words when src + size wraps past 2^32. For example, src 0x02000000 with
  // size 10 gives 3 words.
  const std::uint64_t words = bus_steps(machine, "MIi_CpuSend32", wrapped_steps(src, size, 4));
  for (std::uint64_t k = 0; k < words; ++k) {
    const std::uint32_t a = src + static_cast<std::uint32_t>(4 * k);
    write32_watched(machine.bus, port, ram::load_word(machine.bus, a & ~3u));
  }
  // Time still counts ceil(size / 4) words, so a wrapped range is charged even though nothing is
  // sent.
  machine.charge_time(4 * ((std::uint64_t{size} + 3) / 4) + 3);
  return 0;
}

std::uint32_t MIi_CpuClearFast(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t value = arg(args, count, 0);
  const std::uint32_t dst = arg(args, count, 1);
  const std::uint32_t size = arg(args, count, 2);
  const std::uint64_t words = wrapped_steps(dst, size, 4);
  ram::MemoryBus& bus = machine.bus;
  // The block path needs a word-aligned dst. An unaligned dst goes through write32_watched, with
  // each address aligned down.
  std::uint8_t* const out = dst % 4 == 0 ? main_ram_span(bus, dst, 4 * words) : nullptr;
  if (out) {
    for (std::uint64_t k = 0; k < words; ++k) std::memcpy(out + 4 * k, &value, 4);
  } else {
    const std::uint64_t steps = bus_steps(machine, "MIi_CpuClearFast", words);
    for (std::uint64_t k = 0; k < steps; ++k)
      write32_watched(bus, (dst + static_cast<std::uint32_t>(4 * k)) & ~3u, value);
  }
  // The cost counts 32-byte groups, leftover words, and one more for a partial word. For example,
  // size 76 gives 2 + 3 + 0 = 5 groups, charged as 3 * 5 + 15 = 30.
  const std::uint64_t groups = size / 32 + (size / 4) % 8 + (size % 4 != 0 ? 1 : 0);
  machine.charge_time(3 * groups + 15);
  return 0;
}

std::uint32_t MI_UncompressLZ8(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  ram::MemoryBus& bus = machine.bus;
  std::uint32_t src = arg(args, count, 0);
  std::uint32_t dst = arg(args, count, 1);
  const std::uint32_t header = ram::read32(bus, src);
  // The output size comes from bits 8-31 of the header, and a nonzero low nibble selects the
  // extended length forms. remaining is signed, so a reference that overshoots drives it below
  // zero and still ends the loop.
  std::int64_t remaining = header >> 8;
  const bool extended = (header & 0x0F) != 0;
  if (remaining == 0) {
    machine.charge_time(10);
    return 0;
  }
  src += 4;
  std::uint64_t cost = 6;
  for (;;) {
    // Each flag byte governs up to eight tokens, high bit first. A 0 bit copies one literal byte;
    // a 1 bit is a back-reference.
    const std::uint8_t flags = ram::load_byte(bus, src++);
    cost += 4;
    for (int bit = 7; bit >= 0; --bit) {
      if ((flags >> bit & 1) == 0) {
        put_byte(bus, dst++, ram::load_byte(bus, src++));
        remaining -= 1;
        cost += 9;
      } else {
        const std::uint32_t b1 = ram::load_byte(bus, src);
        std::uint32_t length = 0;
        std::uint32_t high = 0;
        if (!extended) {
          length = (b1 >> 4) + 3, high = b1 & 0x0F, cost += 8;
        } else if (b1 < 0x10) {
          const std::uint32_t b2 = ram::load_byte(bus, src + 1);
          length = ((b1 & 0x0F) << 4 | b2 >> 4) + 0x11, high = b2 & 0x0F, src += 1, cost += 18;
        } else if (b1 < 0x20) {
          const std::uint32_t b2 = ram::load_byte(bus, src + 1);
          const std::uint32_t b3 = ram::load_byte(bus, src + 2);
          length = ((b1 & 0x0F) << 12 | b2 << 4 | b3 >> 4) + 0x111, high = b3 & 0x0F, src += 2, cost += 22;
        } else {
          length = (b1 >> 4) + 1, high = b1 & 0x0F, cost += 11;
        }
        // After the length forms have moved src past their extra bytes, src holds the nibble read
        // into high and src + 1 holds the low displacement byte. For example, the non-extended
        // bytes 0x52 0x34 give length 8 and displacement 0x235.
        const std::uint32_t displacement = (high << 8 | ram::load_byte(bus, src + 1)) + 1;
        src += 2;
        // The copy runs one byte at a time from dst - displacement. A displacement shorter than
        // the length therefore repeats bytes just written; displacement 1 repeats the last byte.
        for (std::uint32_t i = 0; i < length; ++i, ++dst) put_byte(bus, dst, ram::load_byte(bus, dst - displacement));
        remaining -= length;
        cost += 5 * std::uint64_t{length} + 8;
      }
      // The check follows every token, so the output can run past the header size by part of the
      // final reference.
      if (remaining <= 0) {
        machine.charge_time(cost + 8);
        return 0;
      }
      cost += bit == 0 ? 5 : 3;
    }
  }
}

std::uint32_t MIi_UncompressBackward(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                     std::uint32_t count) {
  const std::uint32_t end = arg(args, count, 0);
  if (count < 1 || end == 0) {
    machine.charge_time(3);
    return 0;
  }
  ram::MemoryBus& bus = machine.bus;
  // Reading starts (w1 >> 24) bytes below end and stops at end - (w1 & 0xFFFFFF). Output is
  // written downward from end + extra.
  const std::uint32_t w1 = ram::read32(bus, end - 8);
  const std::uint32_t extra = ram::read32(bus, end - 4);
  // Both pointers count down from the unsigned end in 64 bits, so the loop reads at most the compressed
  // length even where the region crosses 0x80000000 or 0; the bus sees their low 32 bits.
  std::int64_t read = std::int64_t{end} - (w1 >> 24);
  const std::int64_t limit = std::int64_t{end} - (w1 & 0xFFFFFF);
  auto write = static_cast<std::uint32_t>(end + extra);
  auto at = [](std::int64_t pointer) { return static_cast<std::uint32_t>(pointer); };
  std::uint64_t cost = read > limit ? 9 : 11;
  while (read > limit) {
    read -= 1;
    // Flags and data are read backward, each byte taken only after read has been decremented.
    const std::uint8_t flags = ram::load_byte(bus, at(read));
    cost += 4;
    for (int bit = 7; bit >= 0; --bit) {
      if ((flags >> bit & 1) == 0) {
        read -= 1;
        write -= 1;
        put_byte(bus, write, ram::load_byte(bus, at(read)));
        cost += 7;
      } else {
        const std::uint32_t b1 = ram::load_byte(bus, at(read - 1));
        const std::uint32_t b2 = ram::load_byte(bus, at(read - 2));
        read -= 2;
        const std::uint32_t length = (b1 >> 4) + 3;
        // The reference reads from write + displacement + 3, above the byte being written. With
        // displacement 0, for example, each byte comes from 3 above, so a length of 6 repeats the
        // last three bytes twice.
        const std::uint32_t displacement = (b1 & 0x0F) << 8 | b2;
        for (std::uint32_t i = 0; i < length; ++i) {
          write -= 1;
          put_byte(bus, write, ram::load_byte(bus, write + displacement + 3));
        }
        cost += 4 * std::uint64_t{length} + 10;
      }
      cost += bit == 0 ? 5 : 3;
      // The loop stops in the middle of a flag byte once the compressed data is used up, so the
      // remaining flag bits are ignored.
      if (read <= limit) break;
    }
  }
  // Cache maintenance over the written range, one 32-byte line at a time, at least one line.
  const std::int64_t first = static_cast<std::int32_t>(at(limit) & ~31u);
  const std::int64_t stop = static_cast<std::int32_t>(end + extra);
  const std::int64_t lines = stop > first ? (stop - first + 31) / 32 : 1;
  cost += 4 + 6 * static_cast<std::uint64_t>(lines);
  machine.charge_time(cost);
  return 0;
}

std::uint32_t MIi_DmaSetParameters(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                   std::uint32_t count) {
  ram::MemoryBus& bus = machine.bus;
  const std::uint32_t channel = arg(args, count, 0);
  std::uint32_t src = arg(args, count, 1);
  const std::uint32_t dst = arg(args, count, 2);
  const std::uint32_t control = arg(args, count, 3);
  const std::uint32_t mode = count >= 5 ? arg(args, count, 4) : 0;
  const std::uint32_t fill = 0x040000E0 + 4 * channel;
  // Mode bit 0x10 puts the 32-bit src into the channel's fill word and points the source there.
  // Mode bit 0x20 does the same with src's low halfword.
  if (mode & 0x10) {
    ram::write(bus, fill, src, 4);
    src = fill;
  } else if (mode & 0x20) {
    ram::write(bus, fill, src & 0xFFFF, 2);
    src = fill;
  }
  ram::write(bus, dma_register(channel, 0), src, 4);
  ram::write(bus, dma_register(channel, 4), dst, 4);
  ram::write(bus, dma_register(channel, 8), control, 4);
  // With mode bit 1 the result is the channel number; without it, 0x80.
  const bool quick = (mode & 1) != 0;
  std::uint32_t result = quick ? channel : 0x80;
  std::uint64_t cost = quick ? 32 : 45;
  // With mode bit 2, channel 0 without bit 4 gets a zeroed source and destination and the control
  // word read from 0x01FF80CC. The result then becomes the word at the address stored at
  // 0x01FF80C8.
  if (mode & 2) {
    if (channel == 0 && (mode & 4) == 0) {
      const std::uint32_t stop = word(bus, 0x01FF80CC);
      ram::write(bus, dma_register(0, 0), 0, 4);
      ram::write(bus, dma_register(0, 4), 0, 4);
      ram::write(bus, dma_register(0, 8), stop, 4);
    }
    result = word(bus, word(bus, 0x01FF80C8));
    cost = quick ? 42 : 55;
  }
  machine.charge_time(cost);
  return result;
}

std::uint32_t MIi_FIFOCallback(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  ram::MemoryBus& bus = machine.bus;
  const std::uint32_t record = word(bus, kFifoRecord);
  const std::uint32_t remaining = word(bus, record + 12);
  if (remaining == 0) {
    machine.charge_time(5);
    return 0;
  }
  // The source and remaining count advance before the transfer, so the next call continues after
  // this chunk. For example, 1000 remaining bytes go as 472, 472, then 56.
  const std::uint32_t chunk = std::min(remaining, kFifoChunk);
  const std::uint32_t src = word(bus, record + 8);
  write32_watched(bus, record + 12, remaining - chunk);
  write32_watched(bus, record + 8, src + chunk);
  const std::uint32_t channel = word(bus, record + 4);
  const std::uint32_t destination = word(bus, kFifoDestination);
  // The chunk that empties the record is the last one. It registers the last callback with
  // argument 0 and uses control 0xC4400000 in place of the stored control word. The word count
  // chunk >> 2 fills the low bits in both cases.
  const bool last = remaining <= kFifoChunk;
  if (last) enter_dma_callback(bus, channel, word(bus, kFifoLastCallback), 0);
  const std::uint32_t control = (chunk >> 2) | (last ? 0xC4400000 : word(bus, kFifoControl));
  ram::write(bus, dma_register(channel, 0), src, 4);
  ram::write(bus, dma_register(channel, 4), destination, 4);
  ram::write(bus, dma_register(channel, 8), control, 4);
  machine.charge_time(45);
  (void)ram::read32(bus, kIf);
  ram::write(bus, kIf, kGeometryFifoIrq, 4);
  // The time is charged in two parts: 45, then 66 for the last chunk or 36 otherwise.
  machine.charge_time(last ? 66 : 36);
  return 0;
}

std::uint32_t OS_EnableIrqMask(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t before = ram::read32(machine.bus, kIe);
  ram::write(machine.bus, kIe, before | arg(args, count, 0), 4);
  machine.charge_time(11);
  // It returns IE as it was before the argument's bits were ORed in.
  return before;
}

std::uint32_t OS_GetIrqFunction(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t mask = arg(args, count, 0);
  // Only the lowest set bit of mask counts. Mask 0 gives countr_zero 32, which is rejected as past
  // 21, along with every bit from 22 up.
  const auto n = static_cast<std::uint32_t>(std::countr_zero(mask));
  if (count < 1 || n >= 22) {
    machine.charge_time(158);
    return 0;
  }
  const ram::MemoryBus& bus = machine.bus;
  // Bits 0-2, 7 and 12-21 read the handler table at 4 * n. Bits 8-11 read 12-byte records from the
  // start of the record table, and bits 3-6 read them from 0x30 into it. For example, mask 0x20 (n
  // 5) reads records + 0x30 + 24.
  std::uint32_t address = word(bus, kGetHandlerTable) + 4 * n;
  if (n >= 8 && n <= 11) address = word(bus, kGetRecords) + 12 * (n - 8);
  if (n >= 3 && n <= 6) address = word(bus, kGetRecords) + 0x30 + 12 * (n - 3);
  const std::uint32_t extra = n <= 2 ? 8 : n <= 6 ? 14 : n == 7 ? 10 : 12;
  // Each skipped bit adds 7. For example, n 5 costs 35 + 2 + 14 = 51.
  machine.charge_time(7 * n + 2 + extra);
  return word(bus, address);
}

std::uint32_t OS_SetIrqFunction(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  ram::MemoryBus& bus = machine.bus;
  const std::uint32_t mask = arg(args, count, 0);
  const std::uint32_t handler = arg(args, count, 1);
  const std::uint32_t table = word(bus, kSetHandlerTable);
  const std::uint32_t records = word(bus, kSetRecords);
  // A record gets the handler, then 1 and 0 in its next two words.
  auto store_record = [&](std::uint32_t record) {
    write32_watched(bus, record, handler);
    write32_watched(bus, record + 4, 1);
    write32_watched(bus, record + 8, 0);
  };
  std::uint64_t cost = 16;
  // Each set bit from 0 to 21 is stored in the same place OS_GetIrqFunction reads, and bits from
  // 22 up are ignored. Cost is added per bit, whether the bit is set or not.
  for (std::uint32_t n = 0; n < 22; ++n) {
    const bool set = (mask >> n & 1) != 0;
    if (n <= 2) {
      if (set) write32_watched(bus, table + 4 * n, handler);
      cost += n == 0 ? (set ? 8 : 0) : (set ? 14 : 6);
    } else if (n <= 6) {
      if (set) store_record(records + 0x30 + 12 * (n - 3));
      cost += set ? 17 : 6;
    } else if (!set) {
      cost += 6;
    } else if (n >= 8 && n <= 11) {
      store_record(records + 12 * (n - 8));
      cost += 15;
    } else {
      write32_watched(bus, table + 4 * n, handler);
      cost += n == 7 ? 18 : 22;
    }
  }
  machine.charge_time(cost);
  return 0;
}

std::uint32_t OSi_EnterDmaCallback(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                   std::uint32_t count) {
  // The arguments are the channel, the callback and its argument, passed unchanged.
  enter_dma_callback(machine.bus, arg(args, count, 0), arg(args, count, 1), arg(args, count, 2));
  machine.charge_time(26);
  return 0;
}

}  // namespace natives
