#include "core/ram.h"

#include <gtest/gtest.h>

#include "support/bus_fixture.h"
#include "support/cartridge.h"

namespace {

class RamMap : public testing::Test {
 protected:
  ram::MemoryBus bus = support::blank_bus();
};

// Where each address lands: the region's buffer and the offset in it.
TEST_F(RamMap, RoutesEachAddressToItsRegionInOrder) {
  struct Case {
    std::uint32_t address;
    util::Bytes ram::MemoryBus::*region;
    std::uint32_t offset;
  } cases[] = {
      {0x027E0010, &ram::MemoryBus::dtcm, 0x10},          // the DTCM window comes before the mirrors
      {0x027E3FFF, &ram::MemoryBus::dtcm, 0x3FFF},
      {0x027E4000, &ram::MemoryBus::main_ram, 0x3E4000},  // just past it: main RAM mirror
      {0x027DFFFF, &ram::MemoryBus::main_ram, 0x3DFFFF},
      {0x02000000, &ram::MemoryBus::main_ram, 0},
      {0x023FFFFF, &ram::MemoryBus::main_ram, 0x3FFFFF},
      {0x02400010, &ram::MemoryBus::main_ram, 0x10},
      {0x02FFFFFF, &ram::MemoryBus::main_ram, 0x3FFFFF},
      {0x00000120, &ram::MemoryBus::itcm, 0x120},
      {0x01FF8120, &ram::MemoryBus::itcm, 0x120},
      {0x00808001, &ram::MemoryBus::itcm, 1},
      {0x05000000, &ram::MemoryBus::palette, 0},
      {0x05FFF9FF, &ram::MemoryBus::palette, 0x1FF},
      {0x07000400, &ram::MemoryBus::oam, 0x400},
      {0x07ABCFFF, &ram::MemoryBus::oam, 0x7FF},
  };
  std::uint8_t v = 1;
  for (const auto& c : cases) {
    ram::write8(bus, c.address, v);
    EXPECT_EQ((bus.*c.region)[c.offset], v) << std::hex << c.address;
    EXPECT_EQ(ram::read8(bus, c.address), v) << std::hex << c.address;
    (bus.*c.region)[c.offset] = 0;
    ++v;
  }
}

TEST_F(RamMap, SameItcmByteThroughEveryMirror) {
  ram::write8(bus, 0x01FF8120, 0x77);
  EXPECT_EQ(ram::read8(bus, 0x00000120), 0x77);
  EXPECT_EQ(ram::read8(bus, 0x00FF8120), 0x77);
}

TEST_F(RamMap, WordAtTheEndOfMainRamContinuesInTheMirror) {
  bus.main_ram[0x3FFFFE] = 0x11;
  bus.main_ram[0x3FFFFF] = 0x22;
  bus.main_ram[0] = 0x33;
  bus.main_ram[1] = 0x44;
  EXPECT_EQ(ram::read(bus, 0x023FFFFE, 4), 0x44332211u);
  ram::write(bus, 0x023FFFFF, 0xA1B2, 2);
  EXPECT_EQ(bus.main_ram[0x3FFFFF], 0xB2);
  EXPECT_EQ(bus.main_ram[0], 0xA1);
}

TEST_F(RamMap, UnalignedAndRegionCrossingReadsAreAssembledFromBytes) {
  bus.dtcm[0x3FFF] = 0xAA;
  bus.main_ram[0x3E4000] = 0xBB;
  EXPECT_EQ(ram::read(bus, 0x027E3FFF, 2), 0xBBAAu);
  bus.main_ram[0x1001] = 0x12;
  bus.main_ram[0x1002] = 0x34;
  bus.main_ram[0x1003] = 0x56;
  bus.main_ram[0x1004] = 0x78;
  EXPECT_EQ(ram::read(bus, 0x02001001, 4), 0x78563412u);
  EXPECT_EQ(ram::read(bus, 0x02001003, 1), 0x56u);
  ram::write32(bus, 0x02002003, 0xDEADBEEF);
  EXPECT_EQ(ram::read32(bus, 0x02002003), 0xDEADBEEFu);
  EXPECT_EQ(bus.main_ram[0x2003], 0xEF);
  ram::write16(bus, 0x02003000, 0x12345678);
  EXPECT_EQ(ram::read32(bus, 0x02003000), 0x5678u);
}

TEST_F(RamMap, RegistersAndUnbackedAddressesUseTheRegisterStore) {
  EXPECT_EQ(ram::read8(bus, 0x04000300), 0);
  ram::write8(bus, 0x04000300, 0x5A);
  EXPECT_EQ(ram::read8(bus, 0x04000300), 0x5A);
  for (std::uint32_t a : {0x03000000u, 0x04FFFFFFu, 0x06900000u, 0x06FFFFFFu, 0x08000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(ram::read8(bus, a), 0) << std::hex << a;
    ram::write8(bus, a, 0x3C);
    EXPECT_EQ(ram::read8(bus, a), 0x3C) << std::hex << a;
  }
  ram::write32(bus, 0x04001000, 0x11223344);  // engine B's registers share the flat page
  EXPECT_EQ(ram::read32(bus, 0x04001000), 0x11223344u);
}

TEST_F(RamMap, StoresOverUnbackedAddressesStayBounded) {
  // A guest loop storing over 64 MiB of unmapped space.
  for (std::uint32_t a = 0x08000000; a < 0x0C000000; a += 64) ram::write8(bus, a, 1);
  EXPECT_LE(bus.registers.pages.size(), ram::RegisterStore::kMaxPages);
  // What was stored before the limit reads back; past it the stores are lost; the I/O page works on.
  EXPECT_EQ(ram::read8(bus, 0x08000000), 1);
  EXPECT_EQ(ram::read8(bus, 0x0BFFFFC0), 0);
  ram::write8(bus, 0x04000208, 1);
  EXPECT_EQ(ram::read8(bus, 0x04000208), 1);
  // Registers above the flat I/O page are never capped: the card's ports still answer.
  ram::write32(bus, 0x04100010, 0xCAFEF00D);
  EXPECT_EQ(ram::read32(bus, 0x04100010), 0xCAFEF00Du);
  ram::write8(bus, 0x04FFFFFF, 7);
  EXPECT_EQ(ram::read8(bus, 0x04FFFFFF), 7);
  ram::write8(bus, 0x0E000000, 1);  // outside the I/O space the cap holds
  EXPECT_EQ(ram::read8(bus, 0x0E000000), 0);
  // Zero stores never make pages.
  bus.registers.pages.clear();
  for (std::uint32_t a = 0x10000000; a < 0x10100000; a += 4) ram::write32(bus, a, 0);
  EXPECT_TRUE(bus.registers.pages.empty());
}

TEST_F(RamMap, VramGoesThroughTheBankMappings) {
  ram::write8(bus, 0x06800010, 0x42);  // bank A still off: lost
  EXPECT_EQ(ram::read8(bus, 0x06800010), 0);
  ram::write8(bus, 0x04000240, 0x80);
  ram::write8(bus, 0x06800010, 0x42);
  EXPECT_EQ(ram::read8(bus, 0x068A4010), 0x42);
  EXPECT_EQ(ram::read8(bus, 0x04000240), 0x80);  // the control byte is stored too
}

TEST_F(RamMap, VramControlRegistersRemapOnEveryWrite) {
  ram::write16(bus, 0x04000240, 0x8981);  // A at 0x06000000, B at 0x06020000
  EXPECT_EQ(bus.vram.mapping[0], (vram::VramMapping{vram::VramKind::Cpu, 0x06000000}));
  EXPECT_EQ(bus.vram.mapping[1], (vram::VramMapping{vram::VramKind::Cpu, 0x06020000}));
  const auto before = bus.vram.mapping;
  ram::write8(bus, 0x04000247, 0x80);  // WRAMCNT maps no bank
  EXPECT_EQ(bus.vram.mapping, before);
  EXPECT_EQ(bus.vram.mapping[7].kind, vram::VramKind::Off);
  ram::write32(bus, 0x04000248, 0x00008382);  // H as engine B extended palette, I as sprite palette
  EXPECT_EQ(bus.vram.mapping[7].kind, vram::VramKind::BgExtB);
  EXPECT_EQ(bus.vram.mapping[8].kind, vram::VramKind::ObjExtB);
  ram::write_block(bus, 0x04000244, util::Bytes{0x83});  // blocks too
  EXPECT_EQ(bus.vram.mapping[4].kind, vram::VramKind::TexPalette);
}

TEST_F(RamMap, BlockInsideMainRamIsCopiedWhole) {
  const util::Bytes data = support::pattern(0x1000, 5);
  ram::write_block(bus, 0x02100000, data);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bus.main_ram.begin() + 0x100000));
  ram::write_block(bus, 0x02C00010, data);  // a mirror
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bus.main_ram.begin() + 0x10));
}

// A block whose start is in main RAM but whose end is not must behave like single-byte writes.
TEST_F(RamMap, BlockRunningIntoTheDtcmOrPastMainRamGoesByteByByte) {
  const util::Bytes data = support::pattern(0x20, 9);
  ram::write_block(bus, 0x027DFFF0, data);
  for (std::size_t i = 0; i < 0x10; ++i) EXPECT_EQ(bus.main_ram[0x3DFFF0 + i], data[i]);
  for (std::size_t i = 0; i < 0x10; ++i) EXPECT_EQ(bus.dtcm[i], data[0x10 + i]);
  EXPECT_EQ(bus.main_ram[0x3E0000], 0);  // the main RAM behind the window is untouched

  ram::write_block(bus, 0x023FFFF8, data);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(bus.main_ram[0x3FFFF8 + i], data[i]);
  for (std::size_t i = 0; i < 0x18; ++i) EXPECT_EQ(bus.main_ram[i], data[8 + i]);

  ram::write_block(bus, 0x02BFFFF8, data);  // from one mirror into the next
  for (std::size_t i = 0; i < 0x18; ++i) EXPECT_EQ(bus.main_ram[i], data[8 + i]);

  ram::write_block(bus, 0xFFFFFFF8, data);  // the address space wraps into the ITCM mirrors
  EXPECT_EQ(ram::read8(bus, 0xFFFFFFFF), data[7]);
  for (std::size_t i = 0; i < 0x18; ++i) EXPECT_EQ(bus.itcm[i], data[8 + i]);
}

TEST_F(RamMap, BlockIntoTheDtcmAndVramBehavesLikeByteWrites) {
  const util::Bytes data = support::pattern(0x40, 3);
  ram::write_block(bus, 0x027E3FE0, data);
  for (std::size_t i = 0; i < 0x20; ++i) EXPECT_EQ(bus.dtcm[0x3FE0 + i], data[i]);
  for (std::size_t i = 0; i < 0x20; ++i) EXPECT_EQ(bus.main_ram[0x3E4000 + i], data[0x20 + i]);
  ram::write8(bus, 0x04000241, 0x80);  // B at its LCDC address
  ram::write_block(bus, 0x06820000, data);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bus.vram.bytes.begin() + vram::kBankOffset[1]));
}

TEST_F(RamMap, CStringsStopAtZeroOrTheLimit) {
  util::Bytes text(70, 'x');
  ram::write_block(bus, 0x02000100, text);
  EXPECT_EQ(ram::read_cstring_at(bus, 0x02000100, 64), util::Bytes(64, 'x'));
  EXPECT_EQ(ram::read_cstring_at(bus, 0x02000100, 256), util::Bytes(70, 'x'));
  EXPECT_TRUE(ram::read_cstring_at(bus, 0x02000200, 64).empty());
  EXPECT_TRUE(ram::read_cstring_at(bus, 0x02000100, 0).empty());
  // Across a region boundary, through the map.
  ram::write_block(bus, 0x027DFFFE, support::bytes_of("abcd"));
  EXPECT_EQ(ram::read_cstring_at(bus, 0x027DFFFE, 64), support::bytes_of("abcd"));
}

TEST(RamPlainMainRam, OnlyWholeRangesInsideOneMirrorAndOutsideTheDtcm) {
  const ram::MemoryBus bus = support::blank_bus();
  struct Case {
    std::uint32_t address;
    std::uint64_t length;
    std::optional<std::uint32_t> offset;
  } cases[] = {
      {0x02000000, 0x400000, 0},
      {0x02000001, 0x400000, std::nullopt},
      {0x023FFFFC, 4, 0x3FFFFC},
      {0x023FFFFC, 8, std::nullopt},
      {0x02400010, 16, 0x10},
      {0x027DFFF0, 16, 0x3DFFF0},
      {0x027DFFF0, 17, std::nullopt},
      {0x027E3FFF, 1, std::nullopt},
      {0x027E4000, 16, 0x3E4000},
      {0x02FFFFF0, 16, 0x3FFFF0},
      {0x02FFFFF0, 17, std::nullopt},
      {0x01FFFFF0, 16, std::nullopt},
      {0xFFFFFFF0, 32, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ram::plain_main_ram(bus, c.address, c.length), c.offset) << std::hex << c.address;
}

}  // namespace
