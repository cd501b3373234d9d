// The nine VRAM banks A-I and where the VRAMCNT registers map them: the CPU's VRAM window, the 3D
// texture image and palette slots, the 2D engines' extended palettes, or the sound processor's side.
//
// All banks live in one buffer so that a copy of the banks is one copy and the lookup tables hold plain
// offsets into it. Every mapping the registers can produce starts and ends on a 16 KiB boundary, so the
// tables have one entry per 16 KiB page: a mapped read is a table lookup, not a walk over nine banks.
// The tables are derived from the mappings; a mapping change rebuilds only the pages the bank left
// and the pages it now covers, so that a guest writing VRAMCNT over and over stays cheap.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "util.h"

namespace vram {

enum class VramKind : std::uint8_t { Off, Cpu, TexImage, TexPalette, BgExtA, BgExtB, ObjExtA, ObjExtB, Arm7 };

// value: the guest base address for Cpu, the slot for TexImage, TexPalette and BgExtA, unused otherwise.
struct VramMapping {
  VramKind kind = VramKind::Off;
  std::uint32_t value = 0;
  friend bool operator==(const VramMapping&, const VramMapping&) = default;
};

inline constexpr int kBankCount = 9;
inline constexpr std::array<std::uint32_t, kBankCount> kBankSize = {
    0x20000, 0x20000, 0x20000, 0x20000, 0x10000, 0x4000, 0x4000, 0x8000, 0x4000};
inline constexpr std::array<std::uint32_t, kBankCount> kBankOffset = {
    0x00000, 0x20000, 0x40000, 0x60000, 0x80000, 0x90000, 0x94000, 0x98000, 0xA0000};
inline constexpr std::uint32_t kTotalSize = 0xA4000;
// VRAMCNT_A..VRAMCNT_I; 0x04000247 (WRAMCNT) lies between G and H.
inline constexpr std::array<std::uint32_t, kBankCount> kControlAddress = {
    0x04000240, 0x04000241, 0x04000242, 0x04000243, 0x04000244,
    0x04000245, 0x04000246, 0x04000248, 0x04000249};

inline constexpr std::uint32_t kPageShift = 14;
inline constexpr std::uint32_t kPageMask = (1u << kPageShift) - 1;
// One table entry: the offset of the page's first byte in the bank buffer, or one of these.
inline constexpr std::uint32_t kNoBank = 0xFFFFFFFF;
inline constexpr std::uint32_t kSeveralBanks = 0xFFFFFFFE;

// The spaces that mapped reads name, each as long as the largest reach of the registers' mappings.
inline constexpr std::uint32_t kTexImageSize = 0x80000;    // four 128 KiB slots
inline constexpr std::uint32_t kTexPaletteSize = 0x18000;  // F or G at slot 5 ends here
inline constexpr std::uint32_t kBgExtASize = 0x10000;      // E from slot 0
inline constexpr std::uint32_t kBgExtBSize = 0x8000;       // H
inline constexpr std::uint32_t kObjExtSize = 0x4000;       // F, G or I
// The CPU window 0x06000000-0x068FFFFF, unfolded.
inline constexpr std::uint32_t kCpuBase = 0x06000000;
inline constexpr std::uint32_t kCpuSize = 0x900000;

struct VramBanks {
  util::Bytes bytes = util::Bytes(kTotalSize, 0);  // bank i at kBankOffset[i]
  std::array<VramMapping, kBankCount> mapping{};
  // Derived from mapping (see rebuild_tables).
  std::array<std::uint32_t, (kCpuSize >> kPageShift)> cpu_pages{};
  std::array<std::uint32_t, (kTexImageSize >> kPageShift)> tex_image_pages{};
  std::array<std::uint32_t, (kTexPaletteSize >> kPageShift)> tex_palette_pages{};
  std::array<std::uint32_t, (kBgExtASize >> kPageShift)> bg_ext_a_pages{};
  std::array<std::uint32_t, (kBgExtBSize >> kPageShift)> bg_ext_b_pages{};
  std::array<std::uint32_t, (kObjExtSize >> kPageShift)> obj_ext_a_pages{};
  std::array<std::uint32_t, (kObjExtSize >> kPageShift)> obj_ext_b_pages{};

  VramBanks();
};

// The mapping a VRAMCNT value gives the bank (0 = A .. 8 = I).
VramMapping decode_control(int bank, std::uint8_t value);
// Applies a VRAMCNT write: the bank's mapping and the lookup tables follow; the bytes stay.
void set_control(VramBanks& banks, int bank, std::uint8_t value);
// The bank whose VRAMCNT lives at this register address, or -1.
int bank_of_control(std::uint32_t address);

// The memory map's accesses of 0x06000000-0x068FFFFF (the address is folded into its region first).
std::uint8_t read(const VramBanks& banks, std::uint32_t address);
void write(VramBanks& banks, std::uint32_t address, std::uint8_t byte);
// The folded address of a CPU window address.
std::uint32_t fold(std::uint32_t address);

// The byte at offset of the space that kind names: the OR over all banks mapped there, 0 when none is.
// Inline: the renderers call it for every texel and palette entry.
inline std::uint8_t read_mapped(const VramBanks& banks, VramKind kind, std::uint32_t value, std::uint64_t offset);
// The same by walking the nine mappings; the tables must always agree with it.
std::uint8_t read_mapped_walk(const VramBanks& banks, VramKind kind, std::uint32_t value, std::uint64_t offset);

// A linear copy of length bytes of the CPU window from start: each bank mapped Cpu(base) with
// start <= base < start + length is ORed in at base - start; no folding.
util::Bytes compose_cpu_range(const VramBanks& banks, std::uint32_t start, std::uint32_t length);

namespace detail {
template <std::size_t N>
inline std::uint8_t table_read(const VramBanks& banks, const std::array<std::uint32_t, N>& table, VramKind kind,
                               std::uint64_t offset) {
  if (offset >= (std::uint64_t{N} << kPageShift)) return 0;
  const std::uint32_t page = table[offset >> kPageShift];
  if (page < kSeveralBanks) return banks.bytes[page + (offset & kPageMask)];
  if (page == kNoBank) return 0;
  return read_mapped_walk(banks, kind, 0, offset);
}
}  // namespace detail

inline std::uint8_t read_mapped(const VramBanks& banks, VramKind kind, std::uint32_t value, std::uint64_t offset) {
  switch (kind) {
    case VramKind::TexImage: return detail::table_read(banks, banks.tex_image_pages, kind, offset);
    case VramKind::TexPalette: return detail::table_read(banks, banks.tex_palette_pages, kind, offset);
    case VramKind::BgExtA: return detail::table_read(banks, banks.bg_ext_a_pages, kind, offset);
    case VramKind::BgExtB: return detail::table_read(banks, banks.bg_ext_b_pages, kind, offset);
    case VramKind::ObjExtA: return detail::table_read(banks, banks.obj_ext_a_pages, kind, offset);
    case VramKind::ObjExtB: return detail::table_read(banks, banks.obj_ext_b_pages, kind, offset);
    case VramKind::Cpu: return read_mapped_walk(banks, kind, value, offset);
    default: return 0;
  }
}

}  // namespace vram
