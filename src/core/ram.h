// The emulated ARM9's memory: main RAM, the two tightly coupled memories, palette, OAM, the VRAM banks,
// the I/O registers and the 3D geometry engine, with every guest-addressed read and write routed by
// address. Natives, the guest call driver, the sound processor and the graphics engines all go through
// the operations here; the interpreter uses the shorter load and store paths, which fall back to them.
//
// The map never fails: an address nothing backs reads 0, and a write to it lands in the register store.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "rom.h"
#include "video/gx/gx.h"
#include "natives/sdk/rom_view.h"
#include "core/vram.h"
#include "util.h"

namespace ram {

inline constexpr std::uint32_t kMainBase = 0x02000000;
inline constexpr std::uint32_t kMainSize = 0x400000;
inline constexpr std::uint32_t kDtcmBase = 0x027E0000;
inline constexpr std::uint32_t kDtcmSize = 0x4000;
inline constexpr std::uint32_t kItcmBase = 0x01FF8000;  // where the game runs it; mirrored below 0x02000000
inline constexpr std::uint32_t kItcmSize = 0x8000;
inline constexpr std::uint32_t kPaletteSize = 0x800;
inline constexpr std::uint32_t kOamSize = 0x800;
inline constexpr std::uint32_t kHookWords = 32768;  // one bit per halfword of main RAM
inline constexpr std::uint32_t kItcmHookWords = kItcmSize / 2 / 64;  // one bit per halfword at 0x01FF8000
inline constexpr std::uint32_t kCardDataPort = 0x04100010;
inline constexpr std::uint32_t kStoreFloor = 0x01000000;  // the interpreter's stores below this are refused

// The I/O registers and every other address outside the memory regions. The DS's ARM9 register page
// (both 2D engines, 3D, DMA, timers, divider, card) is a flat array; everything else is kept in
// 256-byte pages up to a fixed number of pages, so that a guest loop storing over unmapped addresses
// cannot grow it without limit. A byte never written reads 0; a store to a new page once the limit is
// reached is dropped, except in the I/O space 0x04000000-0x04FFFFFF, whose registers are always kept
// (its 65,536 pages bound it).
struct RegisterStore {
  static constexpr std::uint32_t kIoBase = 0x04000000;
  static constexpr std::uint32_t kIoSize = 0x2000;
  static constexpr std::uint32_t kPageShift = 8;
  static constexpr std::size_t kMaxPages = 1024;
  using Page = std::array<std::uint8_t, 1u << kPageShift>;

  util::Bytes io = util::Bytes(kIoSize, 0);
  std::unordered_map<std::uint32_t, Page> pages;  // by address >> kPageShift

  // The I/O page is read inline: the interpreter reads the interrupt enables between every two
  // instructions, where a call costs as much as a simple instruction. Other addresses go to the pages.
  std::uint8_t get(std::uint32_t address) const {
    if (address - kIoBase < kIoSize) return io[address - kIoBase];
    return get_paged(address);
  }
  std::uint8_t get_paged(std::uint32_t address) const;
  void set(std::uint32_t address, std::uint8_t byte);
  // Stored little-endian u32 (absent bytes 0).
  std::uint32_t get32(std::uint32_t address) const;
  bool operator==(const RegisterStore&) const = default;
};

struct MemoryBus {
  gx::GeometryEngine geometry;
  sdk::RomView card;                  // the card's address space; the machine puts it in
  util::Bytes card_stream;            // reply of the last card command
  std::uint64_t card_position = 0;    // next stream byte
  std::uint32_t card_chip_id = 0;     // set at power-on
  std::uint32_t card_rom_size = 0;    // set at power-on
  util::Bytes main_ram;               // 4 MiB; empty in a display copy
  util::Bytes palette;
  vram::VramBanks vram;
  util::Bytes oam;
  util::Bytes itcm;                   // empty in a display copy
  util::Bytes dtcm;                   // empty in a display copy
  std::vector<std::uint64_t> hook_bitmap;  // native-hook marks of main RAM; empty in a display copy
  // Marks of the ITCM at 0x01FF8000-0x01FFFFFF, where the game runs its ITCM code, so that code there
  // is tested with one bit instead of a set lookup; empty in a display copy.
  std::vector<std::uint64_t> itcm_hook_bitmap;
  std::optional<std::uint32_t> pending_start;  // the program's entry, run once at power-on
  RegisterStore registers;
  std::unordered_set<std::uint32_t> hook_set;  // native-hook marks outside main RAM and the ITCM window
  std::uint32_t irq_request = 0;        // interrupts requested without the interrupt hardware
  bool timer0_started = false;          // the game started hardware timer 0
  bool gx_fifo_irq_condition = false;   // GXSTAT's FIFO interrupt condition (bits 30-31) is not 0
  // Set while an interrupt handler or the OS alarm service runs: no interrupt is taken inside one, so
  // a handler that enables interrupts again cannot recurse on the same stack; requests stay latched.
  bool interrupts_held = false;
};

// Builds the bus from the engine image: the card's ARM9 program at its load address when the content
// folder holds fs/header.bin (48 bytes or more) and fs/arm9.bin, else the static image with its
// autoloads and cleared bss. Content that does not fit the memory it targets stops with a message
// naming the file (util::fatal).
MemoryBus new_bus(const rom::EngineImage& engine);

std::uint8_t read8(const MemoryBus& bus, std::uint32_t address);
// size 1, 2 or 4, little-endian; the computed registers answer with their computed value.
std::uint32_t read(const MemoryBus& bus, std::uint32_t address, std::uint32_t size);
inline std::uint32_t read16(const MemoryBus& bus, std::uint32_t address) { return read(bus, address, 2); }
std::uint32_t read32(const MemoryBus& bus, std::uint32_t address);  // inline below

void write8(MemoryBus& bus, std::uint32_t address, std::uint8_t byte);
// size 1, 2 or 4; a 4-byte write to the geometry ports feeds the engine, and the register side effects
// (DMA, timer 0, GXSTAT, card) follow the stored bytes.
void write(MemoryBus& bus, std::uint32_t address, std::uint32_t value, std::uint32_t size);
inline void write16(MemoryBus& bus, std::uint32_t address, std::uint32_t value) {
  write(bus, address, value & 0xFFFF, 2);
}
void write32(MemoryBus& bus, std::uint32_t address, std::uint32_t value);  // inline below

// The offset into main RAM of [address, address + length) when the whole range is plain main RAM:
// inside 0x02000000-0x02FFFFFF, within one 4 MiB mirror and clear of the DTCM window. Such a range
// may be read or written as bytes of main RAM at once, with the same result as byte by byte.
std::optional<std::uint32_t> plain_main_ram(const MemoryBus& bus, std::uint32_t address, std::uint64_t length);

// Copied in one step when the whole range is plain main RAM; otherwise byte by byte through write8,
// exactly like single-byte writes.
void write_block(MemoryBus& bus, std::uint32_t address, util::ByteView bytes);

// The next word of the card's read stream (the data port 0x04100010 as the interpreter's word loads and
// the copying natives see it): bytes past the reply read 0xFF, and the position advances by 4 regardless.
std::uint32_t take_card_word(MemoryBus& bus);

// The bytes from address on, stopping before the first zero byte or after limit bytes.
util::Bytes read_cstring_at(const MemoryBus& bus, std::uint32_t address, std::uint32_t limit);

// A copy of guest memory for putting it back later (the native-versus-guest check).
struct MemoryState {
  util::Bytes main_ram;
  util::Bytes dtcm;
  util::Bytes itcm;
  util::Bytes palette;
  util::Bytes oam;
  vram::VramBanks vram;
  RegisterStore registers;
  gx::GeometryEngine geometry;
  std::uint32_t irq_request = 0;
};

MemoryState save_state(const MemoryBus& bus);
// The same into a state the caller keeps, reusing its buffers: no allocation once it has held a
// state of this bus.
void save_state(const MemoryBus& bus, MemoryState& into);
// Puts the state's memory back; the state stays usable. Hook marks, the card, the pending start routine
// and timer 0's flag stay as they are; the GXSTAT FIFO condition is recomputed from the restored registers.
void restore_state(MemoryBus& bus, const MemoryState& state);
// The display copy: the geometry engine, palette, VRAM banks, OAM, registers and timer 0's flag; main RAM,
// the TCMs, hook marks and the card left empty, so that it is cheap to make every pass.
MemoryBus clone_bus(const MemoryBus& bus);

// Native-hook marks: one bit per halfword of main RAM (and of the ITCM window), a set elsewhere.
void set_hook(MemoryBus& bus, std::uint32_t address);
void clear_hook(MemoryBus& bus, std::uint32_t address);
void clear_all_hooks(MemoryBus& bus);

// The interpreter's paths. Main RAM and the DTCM are served directly; everything else goes through the
// memory map, so each result is the one the map gives. Stores below 0x01000000 are refused (false).
namespace detail {
inline bool direct(const util::Bytes& region, std::uint32_t offset, std::uint32_t size) {
  return std::uint64_t{offset} + size <= region.size();
}
}  // namespace detail

// Main RAM words, the bulk of the natives' traffic, without a call.
inline std::uint32_t read32(const MemoryBus& bus, std::uint32_t a) {
  if (detail::direct(bus.main_ram, a - kMainBase, 4)) {
    std::uint32_t v;
    std::memcpy(&v, bus.main_ram.data() + (a - kMainBase), 4);
    return v;
  }
  return read(bus, a, 4);
}

inline void write32(MemoryBus& bus, std::uint32_t a, std::uint32_t v) {
  if (detail::direct(bus.main_ram, a - kMainBase, 4))
    std::memcpy(bus.main_ram.data() + (a - kMainBase), &v, 4);
  else
    write(bus, a, v, 4);
}

inline std::uint8_t load_byte(const MemoryBus& bus, std::uint32_t a) {
  if (a - kMainBase < bus.main_ram.size()) return bus.main_ram[a - kMainBase];
  return read8(bus, a);
}

inline std::uint16_t load_half(const MemoryBus& bus, std::uint32_t a) {
  std::uint16_t v;
  if (detail::direct(bus.main_ram, a - kMainBase, 2)) {
    std::memcpy(&v, bus.main_ram.data() + (a - kMainBase), 2);
    return v;
  }
  // Thumb code the game keeps in the instruction TCM is fetched here on every instruction.
  if (detail::direct(bus.itcm, a - kItcmBase, 2)) {
    std::memcpy(&v, bus.itcm.data() + (a - kItcmBase), 2);
    return v;
  }
  return static_cast<std::uint16_t>(read(bus, a, 2));
}

inline std::uint32_t load_word(MemoryBus& bus, std::uint32_t a) {
  std::uint32_t v;
  if (detail::direct(bus.main_ram, a - kMainBase, 4)) {
    std::memcpy(&v, bus.main_ram.data() + (a - kMainBase), 4);
    return v;
  }
  if (detail::direct(bus.dtcm, a - kDtcmBase, 4)) {
    std::memcpy(&v, bus.dtcm.data() + (a - kDtcmBase), 4);
    return v;
  }
  if (detail::direct(bus.itcm, a - kItcmBase, 4)) {  // ARM code fetched from the instruction TCM
    std::memcpy(&v, bus.itcm.data() + (a - kItcmBase), 4);
    return v;
  }
  if (a == kCardDataPort) return take_card_word(bus);
  return read(bus, a, 4);
}

inline bool store_byte(MemoryBus& bus, std::uint32_t a, std::uint8_t v) {
  if (a < kStoreFloor) return false;
  if (a - kMainBase < bus.main_ram.size())
    bus.main_ram[a - kMainBase] = v;
  else
    write8(bus, a, v);
  return true;
}

inline bool store_half(MemoryBus& bus, std::uint32_t a, std::uint16_t v) {
  if (a < kStoreFloor) return false;
  if (detail::direct(bus.main_ram, a - kMainBase, 2))
    std::memcpy(bus.main_ram.data() + (a - kMainBase), &v, 2);
  else
    write(bus, a, v, 2);
  return true;
}

inline bool store_word(MemoryBus& bus, std::uint32_t a, std::uint32_t v) {
  if (a < kStoreFloor) return false;
  if (detail::direct(bus.main_ram, a - kMainBase, 4))
    std::memcpy(bus.main_ram.data() + (a - kMainBase), &v, 4);
  else if (detail::direct(bus.dtcm, a - kDtcmBase, 4))
    std::memcpy(bus.dtcm.data() + (a - kDtcmBase), &v, 4);
  else
    write(bus, a, v, 4);
  return true;
}

inline bool hook_marked(const MemoryBus& bus, std::uint32_t a) {
  const std::uint32_t main = a - kMainBase;
  if (main < kMainSize) {
    const std::uint32_t word = main >> 7;
    return word < bus.hook_bitmap.size() && ((bus.hook_bitmap[word] >> ((a >> 1) & 63)) & 1);
  }
  const std::uint32_t itcm = a - kItcmBase;
  if (itcm < kItcmSize) {
    const std::uint32_t word = itcm >> 7;
    return word < bus.itcm_hook_bitmap.size() && ((bus.itcm_hook_bitmap[word] >> ((a >> 1) & 63)) & 1);
  }
  return !bus.hook_set.empty() && bus.hook_set.contains(a & ~1u);
}

inline constexpr std::uint32_t kGxFifoInterrupt = 1u << 21;

// The interrupts that would be entered now: none while IME (0x04000208) bit 0 is clear or a handler
// runs; otherwise the request bits, with the geometry FIFO condition as bit 21, that IE (0x04000210)
// enables.
inline std::uint32_t pending_interrupts(const MemoryBus& bus) {
  if (bus.interrupts_held || (bus.registers.get(0x04000208) & 1) == 0) return 0;
  const std::uint32_t ie = std::uint32_t{bus.registers.get(0x04000210)} |
                           std::uint32_t{bus.registers.get(0x04000211)} << 8 |
                           std::uint32_t{bus.registers.get(0x04000212)} << 16 |
                           std::uint32_t{bus.registers.get(0x04000213)} << 24;
  return (bus.irq_request | (bus.gx_fifo_irq_condition ? kGxFifoInterrupt : 0)) & ie;
}

inline bool interrupt_requested(const MemoryBus& bus) { return pending_interrupts(bus) != 0; }

}  // namespace ram
