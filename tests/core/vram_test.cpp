/*
 * Checks the vram bank model. decode_control turns a bank's 8-bit control value into a
 * VramMapping. set_control stores that mapping in a VramBanks and keeps its per-kind page tables
 * current. read, write, fold, read_mapped and compose_cpu_range reach the bank bytes through those
 * mappings. table_mapping is a separate reference that the exhaustive test compares decode_control
 * against. The other tests put marker bytes at kBankOffset[bank] and check where they show up. The
 * random test checks that page tables built bank by bank equal tables rebuilt from nothing, and
 * that table lookups agree with read_mapped_walk and with a brute-force OR over every CPU-mapped
 * bank.
 */
#include "core/vram.h"

#include <random>

#include <gtest/gtest.h>

namespace {

using vram::VramKind;
using vram::VramMapping;

// The enumerators are bank indices 0 to 8, used to index lcdc, kBankOffset and banks.mapping; 'A'
// + bank turns an index back into a letter in failure messages.
enum Bank { A, B, C, D, E, F, G, H, I };

// The bus's mapping table, arranged by what a bank is used for (as the public hardware
// documentation lists its allocation tables), not by bank: for each (bank, MST, OFS) the mapping it
// selects. Every value left out maps nothing; the hardware itself ignores MST bit 2 of banks A, B, H
// and I instead, so this is the bus's rule, not the hardware's.
VramMapping table_mapping(int bank, unsigned mst, unsigned ofs) {
  // o0 and o1 are the two OFS bits split apart. For F or G with OFS 3 both are 1, so MST 1 gives
  // 0x06000000 + 0x4000 + 0x10000 = 0x06014000.
  const unsigned o0 = ofs & 1, o1 = ofs >> 1;
  auto cpu = [](std::uint32_t base) { return VramMapping{VramKind::Cpu, base}; };
  // Reports whether the bank under test is one of the listed banks.
  auto in = [&](std::initializer_list<int> banks) {
    for (int b : banks)
      if (b == bank) return true;
    return false;
  };
  // Plain CPU access (LCDC).
  static const std::uint32_t lcdc[] = {0x06800000, 0x06820000, 0x06840000, 0x06860000, 0x06880000,
                                       0x06890000, 0x06894000, 0x06898000, 0x068A0000};
  // MST 0 gives each bank its own fixed CPU address whatever OFS is. For example, bank C gives
  // lcdc[2] = 0x06840000.
  if (mst == 0) return cpu(lcdc[bank]);
  // Engine A BG VRAM.
  if (mst == 1 && in({A, B, C, D})) return cpu(0x06000000 + 0x20000 * ofs);
  if (mst == 1 && bank == E) return cpu(0x06000000);
  if (mst == 1 && in({F, G})) return cpu(0x06000000 + 0x4000 * o0 + 0x10000 * o1);
  // Engine A OBJ VRAM.
  if (mst == 2 && in({A, B})) return cpu(0x06400000 + 0x20000 * o0);
  if (mst == 2 && bank == E) return cpu(0x06400000);
  if (mst == 2 && in({F, G})) return cpu(0x06400000 + 0x4000 * o0 + 0x10000 * o1);
  // Engine A extended palettes.
  if (mst == 4 && bank == E) return {VramKind::BgExtA, 0};
  if (mst == 4 && in({F, G})) return {VramKind::BgExtA, 2 * o0};  // slots 0-1 or 2-3 of 8 KiB
  if (mst == 5 && in({F, G})) return {VramKind::ObjExtA, 0};
  // 3D texture image and palette.
  if (mst == 3 && in({A, B, C, D})) return {VramKind::TexImage, ofs};
  if (mst == 3 && bank == E) return {VramKind::TexPalette, 0};
  // OFS 3 gives slot 1 + 4 * 1 = 5, which is the slot the F case with 0x9B expects below.
  if (mst == 3 && in({F, G})) return {VramKind::TexPalette, o0 + 4 * o1};
  // ARM7.
  if (mst == 2 && in({C, D})) return {VramKind::Arm7, 0};
  // Engine B BG and OBJ VRAM and extended palettes.
  if (mst == 4 && bank == C) return cpu(0x06200000);
  if (mst == 1 && bank == H) return cpu(0x06200000);
  if (mst == 1 && bank == I) return cpu(0x06208000);
  if (mst == 4 && bank == D) return cpu(0x06600000);
  if (mst == 2 && bank == I) return cpu(0x06600000);
  if (mst == 2 && bank == H) return {VramKind::BgExtB, 0};
  if (mst == 3 && bank == I) return {VramKind::ObjExtB, 0};
  // Every pair not listed above returns a default VramMapping, for example MST 5 on bank A or MST
  // 6 or 7 on any bank.
  return {};
}

TEST(VramControl, EveryValueOfEveryBankMapsByTheMappingTable) {
  for (int bank = 0; bank < vram::kBankCount; ++bank) {
    for (unsigned v = 0; v < 256; ++v) {
      // Bit 7 enables the bank, bits 0-2 are MST and bits 3-4 are OFS; bits 5-6 never change the
      // result. For example, 0x9B = 155 gives MST 155 & 7 = 3 and OFS (155 >> 3) & 3 = 3. Any
      // value without bit 7 must decode to an empty mapping.
      const VramMapping want = (v & 0x80) ? table_mapping(bank, v & 7, (v >> 3) & 3) : VramMapping{};
      const VramMapping got = vram::decode_control(bank, static_cast<std::uint8_t>(v));
      // The failure message names the bank as a letter and the value in hex so one bad entry out
      // of the 9 * 256 can be found.
      EXPECT_EQ(got, want) << "bank " << char('A' + bank) << " value " << std::hex << v;
    }
  }
}

TEST(VramControl, MappingKindsReachTheirSpaces) {
  vram::VramBanks banks;
  struct Case {
    int bank;
    std::uint8_t control;
    VramKind kind;
    std::uint64_t space_offset;  // where the bank's byte 0x10 shows up
  } cases[] = {
      {A, 0x9B, VramKind::TexImage, 3 * 0x20000 + 0x10},  // MST 3, OFS 3
      {E, 0x83, VramKind::TexPalette, 0x10},
      {F, 0x9B, VramKind::TexPalette, 5 * 0x4000 + 0x10},  // OFS 3: slot 5
      {F, 0x8C, VramKind::BgExtA, 0x4000 + 0x10},           // OFS 1: slots 2-3
      {E, 0x84, VramKind::BgExtA, 0x10},
      {H, 0x82, VramKind::BgExtB, 0x10},
      {G, 0x85, VramKind::ObjExtA, 0x10},
      {I, 0x83, VramKind::ObjExtB, 0x10},
  };
  for (const auto& c : cases) {
    // Each case starts from default banks, all zero, so an earlier case's mapping or marker byte
    // cannot be read by the next one.
    banks = vram::VramBanks{};
    // The marker goes at bank byte 0x10. The read one byte earlier must be 0, which pins the
    // bank's start at exactly space_offset - 0x10.
    banks.bytes[vram::kBankOffset[c.bank] + 0x10] = 0xA5;
    vram::set_control(banks, c.bank, c.control);
    EXPECT_EQ(vram::read_mapped(banks, c.kind, 0, c.space_offset), 0xA5) << c.bank;
    EXPECT_EQ(vram::read_mapped(banks, c.kind, 0, c.space_offset - 1), 0) << c.bank;
    // Another kind never sees it.
    const VramKind other = c.kind == VramKind::TexImage ? VramKind::TexPalette : VramKind::TexImage;
    EXPECT_EQ(vram::read_mapped(banks, other, 0, c.space_offset), 0) << c.bank;
  }
}

TEST(VramControl, ExtendedPaletteSlotOfBankFAtOffsetOne) {
  vram::VramBanks banks;
  // Each byte of F's first 16 KiB gets x * 7 + 1, so every sampled position has a known value.
  for (std::uint32_t x = 0; x < 0x4000; ++x) banks.bytes[vram::kBankOffset[F] + x] = static_cast<std::uint8_t>(x * 7 + 1);
  vram::set_control(banks, F, 0x8C);
  // 0x8C is MST 4 with OFS 1, which gives BgExtA slot 2 * 1 = 2. The reads at 0x4000 below show
  // that a slot is 8 KiB.
  EXPECT_EQ(banks.mapping[F], (VramMapping{VramKind::BgExtA, 2}));
  // The step of 0x3FF samples 17 positions, from 0 to 0x3FF0, across the bank's 16 KiB.
  for (std::uint32_t x = 0; x < 0x4000; x += 0x3FF)
    EXPECT_EQ(vram::read_mapped(banks, VramKind::BgExtA, 0, 0x4000 + x), static_cast<std::uint8_t>(x * 7 + 1));
  // 0x8000 lies past F's 16 KiB window in the BgExtA space, so nothing answers there.
  EXPECT_EQ(vram::read_mapped(banks, VramKind::BgExtA, 0, 0x8000), 0);
}

TEST(VramControl, Arm7BankIsSeenByNoRead) {
  vram::VramBanks banks;
  // Every byte is 0x55, so any read that reached a bank would come back nonzero.
  banks.bytes.assign(banks.bytes.size(), 0x55);
  // 0x82 on C is MST 2 with OFS 0, which hands the bank to the ARM7.
  vram::set_control(banks, C, 0x82);
  EXPECT_EQ(banks.mapping[C].kind, VramKind::Arm7);
  EXPECT_EQ(vram::read(banks, 0x06000000), 0);
  // 0x06840000 is C's LCDC address; reading 0 there shows that the bank has left the CPU window
  // entirely.
  EXPECT_EQ(vram::read(banks, 0x06840000), 0);
  for (VramKind k : {VramKind::Cpu, VramKind::TexImage, VramKind::TexPalette, VramKind::BgExtA, VramKind::BgExtB,
                     VramKind::ObjExtA, VramKind::ObjExtB, VramKind::Arm7})
    EXPECT_EQ(vram::read_mapped(banks, k, 0x06000000, 0), 0);
}

// The engine A BG region repeats every 512 KiB (0x06080000 folds to 0x06000000). Engine A OBJ
// repeats every 256 KiB, and the engine B regions repeat every 128 KiB. The LCDC region wraps
// modulo 0xA4000, so 0x068A4010 folds to 0x06800010.
TEST(VramCpuWindow, FoldsEachRegion) {
  struct Case {
    std::uint32_t address, folded;
  } cases[] = {
      {0x06000000, 0x06000000}, {0x06080000, 0x06000000}, {0x061FFFFF, 0x0607FFFF},
      {0x06220000, 0x06200000}, {0x06440000, 0x06400000}, {0x0643FFFF, 0x0643FFFF},
      {0x06620001, 0x06600001}, {0x068A4010, 0x06800010}, {0x068FFFFF, 0x06800000 + (0xFFFFF % 0xA4000)},
  };
  for (const auto& c : cases) EXPECT_EQ(vram::fold(c.address), c.folded) << std::hex << c.address;
}

TEST(VramCpuWindow, LcdcWriteReadsBackThroughTheFold) {
  vram::VramBanks banks;
  // 0x80 is MST 0, which places A at its LCDC address 0x06800000.
  vram::set_control(banks, A, 0x80);
  vram::write(banks, 0x06800010, 0x42);
  EXPECT_EQ(banks.bytes[vram::kBankOffset[A] + 0x10], 0x42);
  // 0x068A4010 folds to 0x06800010, so the read lands on the byte just written.
  EXPECT_EQ(vram::read(banks, 0x068A4010), 0x42);
}

TEST(VramCpuWindow, EngineABackgroundMirrorsEvery512K) {
  vram::VramBanks banks;
  // 0x81 puts A at 0x06000000. 0x89 is MST 1 with OFS 1, which puts B at 0x06020000.
  vram::set_control(banks, A, 0x81);
  vram::set_control(banks, B, 0x89);
  banks.bytes[vram::kBankOffset[A]] = 0x11;
  banks.bytes[vram::kBankOffset[B]] = 0x22;
  EXPECT_EQ(vram::read(banks, 0x06080000), 0x11);
  EXPECT_EQ(vram::read(banks, 0x06020000), 0x22);
  // 0x060A0000 folds to 0x06020000, which is B's base.
  EXPECT_EQ(vram::read(banks, 0x060A0000), 0x22);
  // 0x06040000 is covered by no bank, so the read gives 0.
  EXPECT_EQ(vram::read(banks, 0x06040000), 0);
}

// A write reaches every bank that covers the address, and a read ORs them together: 0x0F | 0xF0 =
// 0xFF.
TEST(VramCpuWindow, OverlappingBanksAreAllWrittenAndOredOnRead) {
  vram::VramBanks banks;
  vram::set_control(banks, A, 0x81);
  vram::set_control(banks, B, 0x81);
  vram::write(banks, 0x06000004, 0x0F);
  EXPECT_EQ(banks.bytes[vram::kBankOffset[A] + 4], 0x0F);
  EXPECT_EQ(banks.bytes[vram::kBankOffset[B] + 4], 0x0F);
  banks.bytes[vram::kBankOffset[B] + 4] = 0xF0;
  EXPECT_EQ(vram::read(banks, 0x06000004), 0xFF);
  // Unmapping one leaves the other alone.
  vram::set_control(banks, B, 0x00);
  EXPECT_EQ(vram::read(banks, 0x06000004), 0x0F);
}

TEST(VramCpuWindow, UnmappedWritesAreLost) {
  vram::VramBanks banks;
  vram::write(banks, 0x06000000, 0x99);
  // ASSERT stops at the first nonzero byte instead of reporting the whole buffer.
  for (auto b : banks.bytes) ASSERT_EQ(b, 0);
  EXPECT_EQ(vram::read(banks, 0x06000000), 0);
}

TEST(VramCpuWindow, ComposeTakesOnlyBanksStartingInsideTheRange) {
  vram::VramBanks banks;
  // i | 1 makes every byte odd, so a zero in the output can only mean that no bank supplied it.
  for (std::uint32_t i = 0; i < 0x20000; ++i) banks.bytes[vram::kBankOffset[B] + i] = static_cast<std::uint8_t>(i | 1);
  vram::set_control(banks, B, 0x89);  // Cpu(0x06020000)
  // The range is the whole 512 KiB engine A BG region; B fills offsets 0x20000 to 0x3FFFF and
  // everything else stays 0.
  const util::Bytes out = vram::compose_cpu_range(banks, 0x06000000, 0x80000);
  ASSERT_EQ(out.size(), 0x80000u);
  for (std::uint32_t i = 0; i < 0x80000; ++i) {
    const std::uint8_t want = (i >= 0x20000 && i < 0x40000) ? static_cast<std::uint8_t>((i - 0x20000) | 1) : 0;
    ASSERT_EQ(out[i], want) << std::hex << i;
  }
  // A bank whose base lies below the start takes no part, even when it reaches into the range.
  EXPECT_EQ(vram::compose_cpu_range(banks, 0x06030000, 0x1000), util::Bytes(0x1000, 0));
  // A range shorter than the bank takes its first bytes only.
  const util::Bytes part = vram::compose_cpu_range(banks, 0x06020000, 8);
  // (i | 1) for i = 0 to 7 gives 1, 1, 3, 3, 5, 5, 7, 7.
  EXPECT_EQ(part, (util::Bytes{1, 1, 3, 3, 5, 5, 7, 7}));
}

// The lookup tables against the walk over the nine mappings, for random register settings.
TEST(VramTables, AgreeWithTheWalkForRandomSettings) {
  // The fixed seed makes every run draw the same settings and offsets.
  std::mt19937 rng(1234);
  vram::VramBanks banks;
  for (auto& b : banks.bytes) b = static_cast<std::uint8_t>(rng());
  const VramKind kinds[] = {VramKind::TexImage, VramKind::TexPalette, VramKind::BgExtA, VramKind::BgExtB,
                            VramKind::ObjExtA,  VramKind::ObjExtB};
  std::array<std::uint8_t, vram::kBankCount> controls{};
  for (int round = 0; round < 300; ++round) {
    for (int bank = 0; bank < vram::kBankCount; ++bank) {
      // About one bank in three gets a new value each round, so set_control updates the tables
      // starting from many different earlier states.
      if (rng() % 3 != 0) continue;
      // Seven times in eight bit 7 is forced on. Otherwise the value keeps whatever bit 7 the
      // random draw had, so some settings disable the bank.
      controls[bank] = static_cast<std::uint8_t>(rng() | (rng() % 8 == 0 ? 0 : 0x80));
      vram::set_control(banks, bank, controls[bank]);
    }
    // The tables kept up to date bank by bank equal tables built from nothing.
    vram::VramBanks fresh;
    // controls holds the latest value each bank received, or 0 for a bank never set.
    for (int bank = 0; bank < vram::kBankCount; ++bank) vram::set_control(fresh, bank, controls[bank]);
    ASSERT_EQ(banks.cpu_pages, fresh.cpu_pages);
    ASSERT_EQ(banks.tex_image_pages, fresh.tex_image_pages);
    ASSERT_EQ(banks.tex_palette_pages, fresh.tex_palette_pages);
    ASSERT_EQ(banks.bg_ext_a_pages, fresh.bg_ext_a_pages);
    ASSERT_EQ(banks.bg_ext_b_pages, fresh.bg_ext_b_pages);
    ASSERT_EQ(banks.obj_ext_a_pages, fresh.obj_ext_a_pages);
    ASSERT_EQ(banks.obj_ext_b_pages, fresh.obj_ext_b_pages);
    for (VramKind k : kinds) {
      for (int n = 0; n < 64; ++n) {
        // Offsets up to 0x90000 run well past the mapped spaces, so reads of empty slots are
        // compared as well.
        const std::uint64_t offset = rng() % 0x90000;
        ASSERT_EQ(vram::read_mapped(banks, k, 0, offset), vram::read_mapped_walk(banks, k, 0, offset));
      }
    }
    for (int n = 0; n < 64; ++n) {
      // Addresses span 0x06000000 to 0x068FFFFF, including mirrors that fold back.
      const std::uint32_t address = 0x06000000 + static_cast<std::uint32_t>(rng() % 0x900000);
      const std::uint32_t folded = vram::fold(address);
      std::uint8_t want = 0;
      for (int b = 0; b < vram::kBankCount; ++b) {
        const VramMapping& m = banks.mapping[b];
        // A CPU-mapped bank covers the folded address when folded - base is below its size.
        // Checking m.value <= folded first keeps that unsigned subtraction from wrapping.
        if (m.kind == VramKind::Cpu && m.value <= folded && folded - m.value < vram::kBankSize[b])
          want |= banks.bytes[vram::kBankOffset[b] + (folded - m.value)];
      }
      ASSERT_EQ(vram::read(banks, address), want) << std::hex << address;
      // Cpu reads name a bank base exactly; the offset is not folded.
      const std::uint32_t base = banks.mapping[rng() % 9].value;
      // Offsets up to 0x30000 can exceed a bank's size, which tests the size bound of the by-base
      // read.
      const std::uint64_t offset = rng() % 0x30000;
      std::uint8_t by_base = 0;
      for (int b = 0; b < vram::kBankCount; ++b) {
        const VramMapping& m = banks.mapping[b];
        if (m.kind == VramKind::Cpu && m.value == base && offset < vram::kBankSize[b])
          by_base |= banks.bytes[vram::kBankOffset[b] + offset];
      }
      ASSERT_EQ(vram::read_mapped(banks, VramKind::Cpu, base, offset), by_base);
    }
  }
}

}  // namespace
