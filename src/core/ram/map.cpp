// The memory map: which region an address goes to, for single bytes, sized accesses and blocks.
#include <bit>
#include <cstring>

#include "core/ram.h"
#include "core/ram/io.h"

namespace ram {

// The fast paths memcpy between a uint32 and main RAM. On this host the lowest address byte is the
// lowest value byte, which is the same result the byte-by-byte loops in read and write build.
static_assert(std::endian::native == std::endian::little, "the direct main-RAM paths copy host words");

// An address in no page reads 0, which is why set can skip making a page for a zero byte without
// changing any later read.
std::uint8_t RegisterStore::get_paged(std::uint32_t address) const {
  const auto it = pages.find(address >> kPageShift);
  return it == pages.end() ? 0 : it->second[address & ((1u << kPageShift) - 1)];
}

void RegisterStore::set(std::uint32_t address, std::uint8_t byte) {
  // The unsigned subtraction wraps addresses below kIoBase to large values, so this one compare
  // checks both bounds of the flat I/O array.
  if (address - kIoBase < kIoSize) {
    io[address - kIoBase] = byte;
    return;
  }
  auto it = pages.find(address >> kPageShift);
  if (it == pages.end()) {
    // An absent byte already reads 0, and past the limit a new page is not made, except in the
    // I/O space (the card's data port lies above the flat page), which is bounded by itself.
    if (byte == 0 || (pages.size() >= kMaxPages && (address >> 24) != 0x04)) return;
    it = pages.emplace(address >> kPageShift, Page{}).first;
  }
  it->second[address & ((1u << kPageShift) - 1)] = byte;
}

// Little-endian assembly through get, so each byte takes the I/O or paged path on its own; bytes
// 0x78, 0x56, 0x34, 0x12 give 0x12345678.
std::uint32_t RegisterStore::get32(std::uint32_t address) const {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < 4; ++i) v |= std::uint32_t{get(address + i)} << (8 * i);
  return v;
}

namespace {

// A display copy holds no main RAM or TCMs: their reads give 0 and writes are lost.
std::uint8_t byte_at(const util::Bytes& b, std::uint32_t offset) { return offset < b.size() ? b[offset] : 0; }
void put_at(util::Bytes& b, std::uint32_t offset, std::uint8_t v) {
  if (offset < b.size()) b[offset] = v;
}

// The whole access [address, address + size) must lie in main RAM; an address below kMainBase
// wraps and fails. For size 4, kMainBase + kMainSize - 4 passes and kMainBase + kMainSize - 3
// fails.
bool in_main(std::uint32_t address, std::uint32_t size) { return address - kMainBase <= kMainSize - size; }

}  // namespace

// The tests run in order, so DTCM wins over any main RAM address it shares. 0x02400000-0x02FFFFFF
// and everything below 0x02000000 reach main RAM and ITCM through a mask, and so do palette and
// OAM. VRAM is routed only below 0x06900000, and every other address falls through to the register
// store.
std::uint8_t read8(const MemoryBus& bus, std::uint32_t a) {
  if (a - kDtcmBase < kDtcmSize) return byte_at(bus.dtcm, a - kDtcmBase);
  if (a - kMainBase < kMainSize) return byte_at(bus.main_ram, a - kMainBase);
  if (a - 0x02400000u < 0x00C00000u) return byte_at(bus.main_ram, a & (kMainSize - 1));
  if (a < 0x02000000u) return byte_at(bus.itcm, a & (kItcmSize - 1));
  switch (a >> 24) {
    case 0x05: return byte_at(bus.palette, a & (kPaletteSize - 1));
    case 0x07: return byte_at(bus.oam, a & (kOamSize - 1));
    case 0x06:
      if (a < 0x06900000u) return vram::read(bus.vram, a);
      break;
    default: break;
  }
  return bus.registers.get(a);
}

// Routes like read8, but a write to a byte that a display copy lacks is dropped by put_at.
void write8(MemoryBus& bus, std::uint32_t a, std::uint8_t byte) {
  if (a - kDtcmBase < kDtcmSize) return put_at(bus.dtcm, a - kDtcmBase, byte);
  if (a - kMainBase < kMainSize) return put_at(bus.main_ram, a - kMainBase, byte);
  if (a - 0x02400000u < 0x00C00000u) return put_at(bus.main_ram, a & (kMainSize - 1), byte);
  if (a < 0x02000000u) return put_at(bus.itcm, a & (kItcmSize - 1), byte);
  switch (a >> 24) {
    case 0x05: return put_at(bus.palette, a & (kPaletteSize - 1), byte);
    case 0x07: return put_at(bus.oam, a & (kOamSize - 1), byte);
    case 0x06:
      if (a < 0x06900000u) return vram::write(bus.vram, a, byte);
      break;
    default: break;
  }
  bus.registers.set(a, byte);
  // VRAMCNT: the bank follows its control register at once.
  if (a - 0x04000240u < 10u && a != 0x04000247u) vram::set_control(bus.vram, vram::bank_of_control(a), byte);
}

std::uint32_t read(const MemoryBus& bus, std::uint32_t address, std::uint32_t size) {
  // size - 1 wraps for size 0, so one compare rejects 0 and anything above 4; size 3 is accepted.
  if (size - 1 > 3) util::fatal("memory read of an unsupported size");
  // Only a full-size main RAM takes the memcpy; a display copy falls to read8, whose byte_at
  // answers 0.
  if (in_main(address, size) && bus.main_ram.size() == kMainSize) {
    std::uint32_t v = 0;
    std::memcpy(&v, bus.main_ram.data() + (address - kMainBase), size);
    return v;
  }
  std::uint32_t v = 0;
  // A computed I/O register answers the whole access at once; otherwise the stored bytes are
  // assembled little-endian.
  if ((address >> 24) == 0x04 && io::read_computed(bus, address, size, v)) return v;
  for (std::uint32_t i = 0; i < size; ++i) v |= std::uint32_t{read8(bus, address + i)} << (8 * i);
  return v;
}

void write(MemoryBus& bus, std::uint32_t address, std::uint32_t value, std::uint32_t size) {
  if (size - 1 > 3) util::fatal("memory write of an unsupported size");
  if (in_main(address, size) && bus.main_ram.size() == kMainSize) {
    std::memcpy(bus.main_ram.data() + (address - kMainBase), &value, size);
    return;
  }
  // Only 32-bit stores to 0x04000400-0x040005FF reach the geometry engine, and they store no
  // bytes. Below 0x04000440 they feed the FIFO; above it the word index address >> 2 names the
  // port. 8- and 16-bit stores there fall through to plain byte stores.
  if (size == 4 && address - 0x04000400u < 0x200u) {
    if (address < 0x04000440u)
      gx::write_fifo(bus.geometry, value);
    else
      gx::write_port(bus.geometry, address >> 2, value);
    return;
  }
  for (std::uint32_t i = 0; i < size; ++i) write8(bus, address + i, static_cast<std::uint8_t>(value >> (8 * i)));
  // after_write runs after all bytes are stored, since it reads them back from the register store.
  if ((address >> 24) == 0x04) io::after_write(bus, address, size);
}

// Gives the offset into main_ram when the whole block lies in main RAM or one of its mirrors, away
// from DTCM, on a full-size bus. The 64-bit end keeps a block near 0xFFFFFFFF from wrapping. The
// last test rejects a block that would run from one mirror copy into the next.
std::optional<std::uint32_t> plain_main_ram(const MemoryBus& bus, std::uint32_t address, std::uint64_t length) {
  const std::uint64_t start = address;
  const std::uint64_t end = start + length;
  if (bus.main_ram.size() != kMainSize || start < kMainBase || end > 0x03000000) return std::nullopt;
  if (start < kDtcmBase + kDtcmSize && end > kDtcmBase) return std::nullopt;
  const std::uint64_t offset = start & (kMainSize - 1);
  if (offset + length > kMainSize) return std::nullopt;
  return static_cast<std::uint32_t>(offset);
}

// The slow path stores through write8 only. VRAMCNT bytes still take effect, but no
// io::after_write side effect or geometry port is triggered.
void write_block(MemoryBus& bus, std::uint32_t address, util::ByteView bytes) {
  if (bytes.empty()) return;
  if (const auto offset = plain_main_ram(bus, address, bytes.size())) {
    std::memcpy(bus.main_ram.data() + *offset, bytes.data(), bytes.size());
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i)
    write8(bus, static_cast<std::uint32_t>(address + i), bytes[i]);
}

// Stops at the first zero byte, which is not included, or after limit bytes; limit 0 gives an
// empty result.
util::Bytes read_cstring_at(const MemoryBus& bus, std::uint32_t address, std::uint32_t limit) {
  util::Bytes out;
  for (std::uint32_t i = 0; i < limit; ++i) {
    const std::uint8_t b = read8(bus, address + i);
    if (b == 0) break;
    out.push_back(b);
  }
  return out;
}

}  // namespace ram
