/*
 * Keeps the nine VRAM banks in one buffer and maps them into the CPU window and the renderer
 * spaces. set_control decodes a VRAMCNT byte into a mapping, stores it, then rebuilds the page
 * entries of the space the bank left and the space it now covers. Each entry is a direct offset
 * into the buffer, kNoBank, or kSeveralBanks. For kSeveralBanks, read and read_mapped_walk OR the
 * overlapping banks, and write stores into each of them. The CPU paths fold an address into its
 * region before the lookup, so mirrors share pages.
 */
#include "core/vram.h"

#include <algorithm>
#include <span>

namespace vram {

namespace {

// Each bank's MST 0 base: the banks lie back to back from 0x06800000 with the same spacing as
// kBankOffset, so F sits at 0x06800000 + 0x90000. That is why fold can wrap the LCDC region modulo
// kTotalSize.
constexpr std::array<std::uint32_t, kBankCount> kLcdcAddress = {
    0x06800000, 0x06820000, 0x06840000, 0x06860000, 0x06880000,
    0x06890000, 0x06894000, 0x06898000, 0x068A0000};

constexpr VramMapping kOff{};
constexpr VramMapping cpu(std::uint32_t base) { return {VramKind::Cpu, base}; }
constexpr VramMapping slot(VramKind kind, std::uint32_t s) { return {kind, s}; }
constexpr VramMapping plain(VramKind kind) { return {kind, 0}; }

// Indexes in the order of kControlAddress, kBankSize and kBankOffset.
enum Bank { A, B, C, D, E, F, G, H, I };

// MST 1 and 2 of banks F and G place them in 16 KiB steps inside a 64 KiB-aligned block.
constexpr std::uint32_t fg_base(std::uint32_t region, std::uint32_t ofs) {
  // ofs 3 gives region + 0x4000 + 0x10000 = region + 0x14000.
  return region + 0x4000 * (ofs & 1) + 0x10000 * (ofs >> 1);
}

// mst is 0-7 and ofs 0-3 as decode_control passes them; any mst a bank does not list gives kOff.
// Bank A with mst 1 and ofs 2 maps at 0x06040000; with mst 2 only ofs bit 0 counts.
VramMapping decode_enabled(int bank, std::uint32_t mst, std::uint32_t ofs) {
  const std::uint32_t lcdc = kLcdcAddress[static_cast<std::size_t>(bank)];
  if (mst == 0) return cpu(lcdc);
  switch (bank) {
    case A:
    case B:
      switch (mst) {
        case 1: return cpu(0x06000000 + 0x20000 * ofs);
        case 2: return cpu(0x06400000 + 0x20000 * (ofs & 1));
        case 3: return slot(VramKind::TexImage, ofs);
        default: return kOff;
      }
    case C:
    case D:
      switch (mst) {
        case 1: return cpu(0x06000000 + 0x20000 * ofs);
        case 2: return plain(VramKind::Arm7);
        case 3: return slot(VramKind::TexImage, ofs);
        case 4: return cpu(bank == C ? 0x06200000 : 0x06600000);
        default: return kOff;
      }
    case E:
      switch (mst) {
        case 1: return cpu(0x06000000);
        case 2: return cpu(0x06400000);
        case 3: return slot(VramKind::TexPalette, 0);
        case 4: return slot(VramKind::BgExtA, 0);
        default: return kOff;
      }
    case F:
    case G:
      switch (mst) {
        case 1: return cpu(fg_base(0x06000000, ofs));
        case 2: return cpu(fg_base(0x06400000, ofs));
        // ofs 3 gives slot 1 + 4 = 5, which space_start turns into 0x14000; a 16 KiB bank there
        // ends at kTexPaletteSize.
        case 3: return slot(VramKind::TexPalette, (ofs & 1) + 4 * (ofs >> 1));
        // Slot 0 or 2, which is offset 0 or 0x4000 in BgExtA.
        case 4: return slot(VramKind::BgExtA, 2 * (ofs & 1));
        case 5: return plain(VramKind::ObjExtA);
        default: return kOff;
      }
    case H:
      switch (mst) {
        case 1: return cpu(0x06200000);
        case 2: return plain(VramKind::BgExtB);
        default: return kOff;
      }
    case I:
      switch (mst) {
        case 1: return cpu(0x06208000);
        case 2: return cpu(0x06600000);
        case 3: return plain(VramKind::ObjExtB);
        default: return kOff;
      }
    default: return kOff;
  }
}

// Where a bank mapped as kind starts inside that kind's space (for Cpu: inside the CPU window).
std::uint64_t space_start(const VramMapping& m) {
  // Kinds without a slot (BgExtB, the ObjExt kinds) start at 0; TexImage slot 3 starts at 0x60000.
  switch (m.kind) {
    case VramKind::Cpu: return std::uint64_t{m.value} - kCpuBase;
    case VramKind::TexImage: return std::uint64_t{m.value} * 0x20000;
    case VramKind::TexPalette: return std::uint64_t{m.value} * 0x4000;
    case VramKind::BgExtA: return std::uint64_t{m.value} * 0x2000;
    default: return 0;
  }
}

// Entries [first, end) of the table of kind, from the mappings.
void build_pages(std::span<std::uint32_t> table, const VramBanks& banks, VramKind kind, std::size_t first,
                 std::size_t end) {
  // A page's first covering bank gives a direct offset kBankOffset[b] + (at - start), and any
  // second covering bank turns it into kSeveralBanks. A single offset per page is enough because
  // every mapping starts on a page boundary.
  for (std::size_t page = first; page < end; ++page) {
    const std::uint64_t at = std::uint64_t{page} << kPageShift;
    std::uint32_t entry = kNoBank;
    for (std::size_t b = 0; b < kBankCount; ++b) {
      const VramMapping& m = banks.mapping[b];
      // A Cpu mapping below kCpuBase would give a wrapped start in space_start, so it is skipped.
      if (m.kind != kind || (kind == VramKind::Cpu && m.value < kCpuBase)) continue;
      const std::uint64_t start = space_start(m);
      if (at < start || at - start >= kBankSize[b]) continue;
      entry = entry == kNoBank ? static_cast<std::uint32_t>(kBankOffset[b] + (at - start)) : kSeveralBanks;
    }
    table[page] = entry;
  }
}

// Off and Arm7 have no table and get an empty span, which makes rebuild_bank_pages return at once.
std::span<std::uint32_t> table_of(VramBanks& banks, VramKind kind) {
  switch (kind) {
    case VramKind::Cpu: return banks.cpu_pages;
    case VramKind::TexImage: return banks.tex_image_pages;
    case VramKind::TexPalette: return banks.tex_palette_pages;
    case VramKind::BgExtA: return banks.bg_ext_a_pages;
    case VramKind::BgExtB: return banks.bg_ext_b_pages;
    case VramKind::ObjExtA: return banks.obj_ext_a_pages;
    case VramKind::ObjExtB: return banks.obj_ext_b_pages;
    default: return {};
  }
}

// Rebuilds every entry of all seven tables.
void rebuild_tables(VramBanks& banks) {
  for (VramKind kind : {VramKind::Cpu, VramKind::TexImage, VramKind::TexPalette, VramKind::BgExtA, VramKind::BgExtB,
                        VramKind::ObjExtA, VramKind::ObjExtB}) {
    const auto table = table_of(banks, kind);
    build_pages(table, banks, kind, 0, table.size());
  }
}

// The entries of the pages that bank b covers when mapped as m: all that a change of b's
// mapping from or to m can alter, a handful of pages instead of every table.
void rebuild_bank_pages(VramBanks& banks, const VramMapping& m, std::size_t b) {
  const auto table = table_of(banks, m.kind);
  const std::uint64_t first = space_start(m) >> kPageShift;
  // An empty table or a start past the table's end leaves nothing to rebuild. The end is clamped:
  // bank A at TexImage slot 3 covers pages 24-31, ending at the table's 32.
  if (table.empty() || first >= table.size()) return;
  const std::uint64_t end = std::min<std::uint64_t>(first + (kBankSize[b] >> kPageShift), table.size());
  build_pages(table, banks, m.kind, static_cast<std::size_t>(first), static_cast<std::size_t>(end));
}

// Offset r of space offset `offset` inside bank b when b takes part in a read of (kind, value).
bool bank_index(const VramMapping& m, std::size_t b, VramKind kind, std::uint32_t value, std::uint64_t offset,
                std::uint64_t& r) {
  // Off and Arm7 are never readable here. A Cpu mapping takes part only at its exact base, with
  // offset counted from that base; other kinds count from their slot's start.
  if (m.kind != kind || kind == VramKind::Off || kind == VramKind::Arm7) return false;
  if (kind == VramKind::Cpu && m.value != value) return false;
  const std::uint64_t start = kind == VramKind::Cpu ? 0 : space_start(m);
  if (offset < start || offset - start >= kBankSize[b]) return false;
  r = offset - start;
  return true;
}

// The OR of every Cpu-mapped bank covering the folded address, for pages marked kSeveralBanks.
std::uint8_t cpu_walk(const VramBanks& banks, std::uint32_t folded) {
  std::uint8_t out = 0;
  for (std::size_t b = 0; b < kBankCount; ++b) {
    const VramMapping& m = banks.mapping[b];
    if (m.kind == VramKind::Cpu && m.value <= folded && folded - m.value < kBankSize[b])
      out |= banks.bytes[kBankOffset[b] + (folded - m.value)];
  }
  return out;
}

}  // namespace

// The member tables start as zeros, which would read as direct offset 0 into bank A. Building them
// from the all-Off mappings sets every entry to kNoBank.
VramBanks::VramBanks() { rebuild_tables(*this); }

VramMapping decode_control(int bank, std::uint8_t value) {
  // Bit 7 enables the bank, bits 0-2 are MST and bits 3-4 OFS. 0x89 on bank A gives mst 1 and ofs
  // 1, a Cpu mapping at 0x06020000; a clear bit 7 gives Off.
  if (bank < 0 || bank >= kBankCount || (value & 0x80) == 0) return kOff;
  return decode_enabled(bank, value & 7u, (value >> 3) & 3u);
}

void set_control(VramBanks& banks, int bank, std::uint8_t value) {
  if (bank < 0 || bank >= kBankCount) return;
  const VramMapping m = decode_control(bank, value);
  const auto b = static_cast<std::size_t>(bank);
  const VramMapping old = banks.mapping[b];
  // An unchanged mapping needs no rebuild, so rewriting the same VRAMCNT value costs nothing.
  if (old == m) return;
  // The new mapping is stored before both rebuilds, so the pages the bank left are recomputed
  // without it and the pages it enters are recomputed with it.
  banks.mapping[b] = m;
  rebuild_bank_pages(banks, old, b);
  rebuild_bank_pages(banks, m, b);
}

// The index follows kControlAddress: 0x04000248 gives 7 (H), and 0x04000247 gives -1.
int bank_of_control(std::uint32_t address) {
  const auto it = std::find(kControlAddress.begin(), kControlAddress.end(), address);
  return it == kControlAddress.end() ? -1 : static_cast<int>(it - kControlAddress.begin());
}

std::uint32_t fold(std::uint32_t address) {
  // The window's 2 MiB regions: engine A BG, engine B BG, engine A OBJ, engine B OBJ, then LCDC.
  static constexpr std::uint32_t kMask[4] = {0x80000 - 1, 0x20000 - 1, 0x40000 - 1, 0x20000 - 1};
  const std::uint32_t rel = address - kCpuBase;
  const std::uint32_t region = rel >> 21;
  // Each of the first four 2 MiB regions repeats its own size: 0x06090000 masks 0x90000 with
  // 0x7FFFF and folds to 0x06010000.
  if (region < 4) return kCpuBase + (region << 21) + (rel & kMask[region]);
  // From 0x06800000 the LCDC area repeats every kTotalSize: 0x068A4000 folds to 0x06800000. For
  // any address below 0x06900000, the result stays inside cpu_pages.
  const std::uint32_t lcdc_rel = rel - 0x800000;
  return kCpuBase + 0x800000 + lcdc_rel % 0xA4000;
}

std::uint8_t read(const VramBanks& banks, std::uint32_t address) {
  const std::uint32_t folded = fold(address);
  const std::uint32_t rel = folded - kCpuBase;
  const std::uint32_t page = banks.cpu_pages[rel >> kPageShift];
  // kNoBank is above kSeveralBanks, so this test catches exactly the direct entries.
  if (page < kSeveralBanks) return banks.bytes[page + (rel & kPageMask)];
  if (page == kNoBank) return 0;
  return cpu_walk(banks, folded);
}

void write(VramBanks& banks, std::uint32_t address, std::uint8_t byte) {
  const std::uint32_t folded = fold(address);
  const std::uint32_t rel = folded - kCpuBase;
  const std::uint32_t page = banks.cpu_pages[rel >> kPageShift];
  if (page < kSeveralBanks) {
    banks.bytes[page + (rel & kPageMask)] = byte;
    return;
  }
  if (page == kNoBank) return;
  // Where banks overlap, the byte goes into each of them, so a later ORed read gives back that
  // byte.
  for (std::size_t b = 0; b < kBankCount; ++b) {
    const VramMapping& m = banks.mapping[b];
    if (m.kind == VramKind::Cpu && m.value <= folded && folded - m.value < kBankSize[b])
      banks.bytes[kBankOffset[b] + (folded - m.value)] = byte;
  }
}

// Reference for the tables: the OR over every bank that bank_index places at offset, 0 when none
// does.
std::uint8_t read_mapped_walk(const VramBanks& banks, VramKind kind, std::uint32_t value, std::uint64_t offset) {
  std::uint8_t out = 0;
  for (std::size_t b = 0; b < kBankCount; ++b) {
    std::uint64_t r = 0;
    if (bank_index(banks.mapping[b], b, kind, value, offset, r)) out |= banks.bytes[kBankOffset[b] + r];
  }
  return out;
}

util::Bytes compose_cpu_range(const VramBanks& banks, std::uint32_t start, std::uint32_t length) {
  util::Bytes out(length, 0);
  for (std::size_t b = 0; b < kBankCount; ++b) {
    const VramMapping& m = banks.mapping[b];
    // Only banks whose base lies in [start, start + length) are copied; a bank starting before
    // start is left out even if it reaches into the range.
    if (m.kind != VramKind::Cpu || m.value < start || m.value - start >= length) continue;
    const std::uint32_t at = m.value - start;
    // A bank running past the end is cut: start 0x06000000, length 0x30000, and A at 0x06020000
    // give at 0x20000 and n 0x10000.
    const std::uint32_t n = std::min(length - at, kBankSize[b]);
    const std::uint8_t* src = banks.bytes.data() + kBankOffset[b];
    for (std::uint32_t i = 0; i < n; ++i) out[at + i] |= src[i];
  }
  return out;
}

}  // namespace vram
