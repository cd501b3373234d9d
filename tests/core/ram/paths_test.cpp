#include <random>

#include <gtest/gtest.h>

#include "core/ram.h"
#include "support/bus_fixture.h"
#include "support/cartridge.h"

namespace {

class RamPaths : public testing::Test {
 protected:
  ram::MemoryBus bus = support::blank_bus();

  // Gives main RAM, DTCM and ITCM patterns with different seeds, so a load routed to the wrong
  // region or offset returns a value the map would not.
  void fill_regions() {
    const util::Bytes p = support::pattern(ram::kMainSize, 11);
    std::copy(p.begin(), p.end(), bus.main_ram.begin());
    const util::Bytes d = support::pattern(ram::kDtcmSize, 12);
    std::copy(d.begin(), d.end(), bus.dtcm.begin());
    const util::Bytes i = support::pattern(ram::kItcmSize, 13);
    std::copy(i.begin(), i.end(), bus.itcm.begin());
  }
};

TEST_F(RamPaths, StoresBelowTheTcmWindowAreRefused) {
  // Whole-bus copy, so the refused stores can be shown to leave the ITCM unchanged.
  const ram::MemoryBus before = bus;
  for (std::uint32_t a : {0x00000000u, 0x00000120u, 0x00800000u, 0x00FFFFFCu}) {
    EXPECT_FALSE(ram::store_word(bus, a, 0xFFFFFFFF)) << std::hex << a;
    EXPECT_FALSE(ram::store_half(bus, a, 0xFFFF)) << std::hex << a;
    EXPECT_FALSE(ram::store_byte(bus, a, 0xFF)) << std::hex << a;
  }
  EXPECT_EQ(bus.itcm, before.itcm);
  // A refused store must not fall through to the register store and create a page either.
  EXPECT_TRUE(bus.registers.pages.empty());
  // Loads there read the ITCM mirrors; natives' byte writes reach them too.
  bus.itcm[0] = 0x78;
  bus.itcm[3] = 0x12;
  // ITCM bytes 0 to 3 are 0x78, 0, 0, 0x12, assembled little-endian into 0x12000078.
  EXPECT_EQ(ram::load_word(bus, 0x00800000), 0x12000078u);
  // Only the store_* paths refuse this range; write8 still lands at ITCM offset 4.
  ram::write8(bus, 0x00000004, 0x66);
  EXPECT_EQ(bus.itcm[4], 0x66);
}

TEST_F(RamPaths, StoresReachEachRegion) {
  EXPECT_TRUE(ram::store_word(bus, 0x01FF8120, 0xA1B2C3D4));
  EXPECT_EQ(support::get_u32(bus.itcm, 0x120), 0xA1B2C3D4u);
  EXPECT_TRUE(ram::store_word(bus, 0x01000000, 0x01020304));  // the lowest store that is made
  EXPECT_EQ(support::get_u32(bus.itcm, 0), 0x01020304u);
  EXPECT_TRUE(ram::store_byte(bus, 0x02400010, 0x5A));  // the main RAM mirror, through the map
  EXPECT_EQ(bus.main_ram[0x10], 0x5A);
  EXPECT_EQ(ram::load_byte(bus, 0x02400010), 0x5A);
  // A halfword in the last two DTCM bytes stays in the DTCM, its low byte at offset 0x3FFE.
  EXPECT_TRUE(ram::store_half(bus, 0x027E3FFE, 0xBEEF));
  EXPECT_EQ(bus.dtcm[0x3FFE], 0xEF);
  EXPECT_TRUE(ram::store_word(bus, 0x027E0000, 0x11223344));
  EXPECT_EQ(support::get_u32(bus.dtcm, 0), 0x11223344u);
  EXPECT_TRUE(ram::store_word(bus, 0x05000010, 0x7FFF7C00));
  EXPECT_EQ(ram::read32(bus, 0x05000010), 0x7FFF7C00u);
}

TEST_F(RamPaths, WordLoadsAtTheDtcmEnd) {
  fill_regions();
  EXPECT_EQ(ram::load_word(bus, 0x027E3FFC), support::get_u32(bus.dtcm, 0x3FFC));
  // A word at 0x027E3FFE takes its two low bytes from the DTCM end and its two high bytes from
  // main RAM offset 0x3E4000, where the address after the window maps; the top byte is widened
  // first because a uint8_t promotes to int and 0x80 << 24 would overflow it.
  const std::uint32_t across = bus.dtcm[0x3FFE] | bus.dtcm[0x3FFF] << 8 | bus.main_ram[0x3E4000] << 16 |
                               std::uint32_t{bus.main_ram[0x3E4001]} << 24;
  EXPECT_EQ(ram::load_word(bus, 0x027E3FFE), across);
}

// Word stores take their own direct paths; they must skip no side effect the map would apply.
TEST_F(RamPaths, StoresIntoRegistersKeepTheirEffects) {
  ASSERT_TRUE(ram::store_word(bus, 0x04000440, 1));  // MTX_MODE port
  EXPECT_EQ(bus.geometry.matrix_mode, 1u);
  // Bit 30 written at 0x04000600 sets the FIFO interrupt condition.
  ASSERT_TRUE(ram::store_word(bus, 0x04000600, 0x40000000));
  EXPECT_TRUE(bus.gx_fifo_irq_condition);
  ASSERT_TRUE(ram::store_half(bus, 0x04000102, 0x0080));
  EXPECT_TRUE(bus.timer0_started);
  // Byte stores are single-byte writes: VRAMCNT follows, the other register effects do not.
  bus.timer0_started = false;
  ASSERT_TRUE(ram::store_byte(bus, 0x04000240, 0x80));
  EXPECT_EQ(bus.vram.mapping[0].kind, vram::VramKind::Cpu);
  ASSERT_TRUE(ram::store_byte(bus, 0x04000102, 0x80));
  EXPECT_FALSE(bus.timer0_started);
}

// The direct paths against the memory map, over addresses from every region and their edges.
TEST_F(RamPaths, LoadsAndStoresAgreeWithTheMemoryMap) {
  fill_regions();
  // Maps bank A at 0x06000000, as the remap test in map_test shows, so VRAM addresses take the
  // bank path instead of reading zero.
  ram::write8(bus, 0x04000240, 0x81);  // some VRAM mapped
  std::vector<std::uint32_t> addresses = {0x01FF7FFC, 0x01FF8000, 0x01FFFFFC, 0x01FFFFFE, 0x02000000, 0x023FFFFC, 0x023FFFFE,
                                          0x02400000, 0x027DFFFC, 0x027E0000, 0x027E3FFC, 0x027E3FFE,
                                          0x027E4000, 0x02FFFFFC, 0x03000000, 0x04000280, 0x05000000,
                                          0x06000000, 0x07000000, 0x08000000, 0xFFFFFFFC};
  std::mt19937 rng(5);
  // Seed 5 keeps the run reproducible; rng() % 0x07000000 spreads addresses over 0x01000000 to
  // 0x07FFFFFF, none below the lowest address a store accepts.
  for (int i = 0; i < 2000; ++i) addresses.push_back(0x01000000 + (rng() % 0x07000000));
  for (std::uint32_t a : addresses) {
    ASSERT_EQ(ram::load_byte(bus, a), ram::read8(bus, a)) << std::hex << a;
    // Halfword and word loads use the address aligned down, so each random address also tests its
    // containing halfword and word.
    ASSERT_EQ(ram::load_half(bus, a & ~1u), ram::read(bus, a & ~1u, 2)) << std::hex << a;
    // A word load at the card data port hands out the next reply, so loading it on both paths
    // would compare two different replies.
    if ((a & ~3u) != ram::kCardDataPort) {
      ASSERT_EQ(ram::load_word(bus, a & ~3u), ram::read(bus, a & ~3u, 4)) << std::hex << a;
    }
  }
  // The twin takes every store through the map; any difference afterward means a direct store
  // missed a region or an effect.
  ram::MemoryBus twin = bus;
  for (std::uint32_t a : addresses) {
    const std::uint32_t v = rng();
    // Unsigned wraparound makes this single test skip exactly 0x04000000 to 0x04FFFFFF; lower
    // addresses wrap to large values and stay in.
    if (a - 0x04000000u < 0x01000000u) continue;  // register effects are checked on their own
    ASSERT_TRUE(ram::store_word(bus, a & ~3u, v));
    ram::write(twin, a & ~3u, v, 4);
    // The half and byte stores overlap the word just written at other offsets, in the same order
    // on both buses, so partial overwrites must agree too.
    ASSERT_TRUE(ram::store_half(bus, (a + 2) & ~1u, static_cast<std::uint16_t>(v >> 7)));
    ram::write(twin, (a + 2) & ~1u, (v >> 7) & 0xFFFF, 2);
    ASSERT_TRUE(ram::store_byte(bus, a + 1, static_cast<std::uint8_t>(v >> 3)));
    ram::write8(twin, a + 1, static_cast<std::uint8_t>(v >> 3));
  }
  EXPECT_EQ(bus.main_ram, twin.main_ram);
  EXPECT_EQ(bus.dtcm, twin.dtcm);
  EXPECT_EQ(bus.itcm, twin.itcm);
  EXPECT_EQ(bus.registers, twin.registers);
  EXPECT_EQ(bus.vram.bytes, twin.vram.bytes);
  EXPECT_EQ(bus.palette, twin.palette);
  EXPECT_EQ(bus.oam, twin.oam);
}

TEST_F(RamPaths, HookMarksPerHalfwordAndElsewhere) {
  // 0x02001003 marks its halfword, 0x02001002 and 0x02001003, and nothing on either side.
  ram::set_hook(bus, 0x02001003);
  EXPECT_TRUE(ram::hook_marked(bus, 0x02001002));
  EXPECT_TRUE(ram::hook_marked(bus, 0x02001003));
  EXPECT_FALSE(ram::hook_marked(bus, 0x02001000));
  EXPECT_FALSE(ram::hook_marked(bus, 0x02001004));
  EXPECT_FALSE(ram::hook_marked(bus, 0x02401002));  // marks are by address, not through mirrors
  ram::set_hook(bus, 0x023FFFFE);
  EXPECT_TRUE(ram::hook_marked(bus, 0x023FFFFE));

  ram::set_hook(bus, 0x01FF8001);  // the ITCM window has its own bitmap
  EXPECT_TRUE(ram::hook_marked(bus, 0x01FF8000));
  // The mark at 0x01FF8001 covers 0x01FF8000 but not its mirror at 0x00000000.
  EXPECT_FALSE(ram::hook_marked(bus, 0x00000000));
  EXPECT_FALSE(ram::hook_marked(bus, 0x01FF8002));
  // Neither bitmap mark added an entry to the set.
  EXPECT_TRUE(bus.hook_set.empty());

  ram::set_hook(bus, 0x00000101);  // everything else goes into the set
  ram::set_hook(bus, 0x06000000);
  // Set entries are aligned to the halfword too: 0x00000101 is stored as 0x00000100.
  EXPECT_EQ(bus.hook_set, (std::unordered_set<std::uint32_t>{0x00000100, 0x06000000}));
  EXPECT_TRUE(ram::hook_marked(bus, 0x00000100));
  // The set entry marks only that exact address, not the ITCM window byte that maps to the same
  // storage.
  EXPECT_FALSE(ram::hook_marked(bus, 0x01FF8100));

  ram::clear_hook(bus, 0x02001002);
  ram::clear_hook(bus, 0x01FF8000);
  ram::clear_hook(bus, 0x00000100);
  EXPECT_FALSE(ram::hook_marked(bus, 0x02001002));
  EXPECT_FALSE(ram::hook_marked(bus, 0x01FF8000));
  EXPECT_FALSE(ram::hook_marked(bus, 0x00000100));
  EXPECT_TRUE(ram::hook_marked(bus, 0x023FFFFE));
  // Clears both bitmaps and the set, so the main RAM mark and the 0x06000000 set entry both go.
  ram::clear_all_hooks(bus);
  EXPECT_FALSE(ram::hook_marked(bus, 0x023FFFFE));
  EXPECT_FALSE(ram::hook_marked(bus, 0x06000000));
}

TEST_F(RamPaths, InterruptRequestedOnlyWhenEnabledByIeAndIme) {
  EXPECT_FALSE(ram::interrupt_requested(bus));
  // A latched request alone is not enough; IE at 0x04000210 and IME at 0x04000208 both gate it.
  bus.irq_request = 0x100;
  EXPECT_FALSE(ram::interrupt_requested(bus));  // IE bit 8 clear: latched
  ram::write32(bus, 0x04000210, 0x100);
  EXPECT_FALSE(ram::interrupt_requested(bus));  // IME clear
  ram::write32(bus, 0x04000208, 1);
  EXPECT_EQ(ram::pending_interrupts(bus), 0x100u);
  bus.irq_request = 0;
  // With irq_request zero, the GXSTAT bit 30 condition alone raises bit 21 in pending_interrupts
  // once IE allows it.
  ram::write32(bus, 0x04000600, 0x40000000);
  EXPECT_FALSE(ram::interrupt_requested(bus));  // IE bit 21 clear
  ram::write32(bus, 0x04000210, 1u << 21);
  EXPECT_EQ(ram::pending_interrupts(bus), 1u << 21);
  // interrupts_held suppresses the request even while IE, IME and the condition all allow it.
  bus.interrupts_held = true;
  EXPECT_FALSE(ram::interrupt_requested(bus));
  bus.interrupts_held = false;
  ram::write32(bus, 0x04000600, 0);
  EXPECT_FALSE(ram::interrupt_requested(bus));
}

TEST_F(RamPaths, CardPortWordLoadsTakeTheReply) {
  bus.card_chip_id = 0xC2;
  // The command byte 0xB8 at 0x040001A8, then the control word at 0x040001A4, make card_chip_id
  // the next reply.
  ram::write32(bus, 0x040001A8, 0xB8);
  ram::write32(bus, 0x040001A4, 0x87000000);
  EXPECT_EQ(ram::load_word(bus, ram::kCardDataPort), 0xC2u);
  // The reply is one word; loads after it read 0xFFFFFFFF.
  EXPECT_EQ(ram::load_word(bus, ram::kCardDataPort), 0xFFFFFFFFu);
}

}  // namespace
