/*
 * Checks that save_state and restore_state bring a used bus back exactly, that one state survives
 * repeated restores and can be saved into again without reallocating, and which fields a restore
 * leaves as they are. clone_bus is tested for the display copy it makes: geometry, palette, OAM,
 * VRAM with its mapping, and the registers come along, while main RAM, the TCMs, hooks and card
 * state stay empty and reads of them give zero.
 */
#include <gtest/gtest.h>

#include "core/ram.h"
#include "support/bus_fixture.h"
#include "support/cartridge.h"

namespace {

// Every field of two buses, the card's address space by its shape.
void expect_same_bus(const ram::MemoryBus& a, const ram::MemoryBus& b) {
  EXPECT_EQ(a.geometry, b.geometry);
  // The card's regions are compared only by count, not by content.
  EXPECT_EQ(a.card.regions.size(), b.card.regions.size());
  EXPECT_EQ(a.card_stream, b.card_stream);
  EXPECT_EQ(a.card_position, b.card_position);
  EXPECT_EQ(a.card_chip_id, b.card_chip_id);
  EXPECT_EQ(a.card_rom_size, b.card_rom_size);
  EXPECT_EQ(a.main_ram, b.main_ram);
  EXPECT_EQ(a.palette, b.palette);
  EXPECT_EQ(a.vram.bytes, b.vram.bytes);
  EXPECT_EQ(a.vram.mapping, b.vram.mapping);
  EXPECT_EQ(a.vram.cpu_pages, b.vram.cpu_pages);
  EXPECT_EQ(a.vram.tex_image_pages, b.vram.tex_image_pages);
  EXPECT_EQ(a.oam, b.oam);
  EXPECT_EQ(a.itcm, b.itcm);
  EXPECT_EQ(a.dtcm, b.dtcm);
  EXPECT_EQ(a.hook_bitmap, b.hook_bitmap);
  EXPECT_EQ(a.itcm_hook_bitmap, b.itcm_hook_bitmap);
  EXPECT_EQ(a.pending_start, b.pending_start);
  EXPECT_EQ(a.registers, b.registers);
  EXPECT_EQ(a.hook_set, b.hook_set);
  EXPECT_EQ(a.irq_request, b.irq_request);
  EXPECT_EQ(a.timer0_started, b.timer0_started);
  EXPECT_EQ(a.gx_fifo_irq_condition, b.gx_fifo_irq_condition);
}

// A bus that has been used: memory, banks, registers, 3D state with polygons, marks and flags.
ram::MemoryBus used_bus() {
  // Every write goes through the memory map, so bank mappings, register effects and register-store
  // pages arise as they would while running.
  ram::MemoryBus bus = support::blank_bus();
  ram::write_block(bus, 0x02000000, support::pattern(0x10000, 1));
  ram::write_block(bus, 0x027E0000, support::pattern(0x100, 2));
  ram::write_block(bus, 0x01FF8000, support::pattern(0x100, 3));
  ram::write_block(bus, 0x05000000, support::pattern(0x800, 4));
  ram::write_block(bus, 0x07000000, support::pattern(0x800, 5));
  // Little-endian: 0x83 goes to bank A's control byte at 0x04000240 and 0x82 to bank B's at
  // 0x04000241.
  ram::write16(bus, 0x04000240, 0x8283);  // A as a texture slot, B as engine A sprites
  ram::write_block(bus, 0x06400000, support::pattern(0x100, 6));
  ram::write32(bus, 0x04000000, 0x00012345);
  // An unbacked address, so the register store gains a page besides the I/O one.
  ram::write8(bus, 0x09000000, 7);
  // A triangle: POLYGON_ATTR (both faces, opaque), BEGIN_VTXS, three VTX_16, END_VTXS.
  ram::write32(bus, 0x040004A4, 0x001F00C0);
  ram::write32(bus, 0x04000500, 0);
  const std::uint32_t xy[] = {0x00000000, 0x00000800, 0x08000000};  // (0, 0), (0.5, 0), (0, 0.5)
  for (std::uint32_t v : xy) {
    // Each vertex is two writes to the port: the packed x and y word, then a zero word.
    ram::write32(bus, 0x0400048C, v);
    ram::write32(bus, 0x0400048C, 0);
  }
  ram::write32(bus, 0x04000504, 0);
  // One mark in each of the three places: the main RAM bitmap, the ITCM window bitmap, and the set
  // for 0x0000F000.
  ram::set_hook(bus, 0x02000100);
  ram::set_hook(bus, 0x01FF8000);
  ram::set_hook(bus, 0x0000F000);
  bus.irq_request = 0x101;
  return bus;
}

TEST(RamState, SaveChangeRestoreLeavesTheBusAsItWas) {
  ram::MemoryBus bus = used_bus();
  // Copy taken before saving, to compare against after each restore.
  const ram::MemoryBus before = bus;
  const ram::MemoryState state = ram::save_state(bus);

  // Each change below touches a different part the state must bring back: RAM, palette, a
  // register, a bank mapping, matrix mode, DTCM, ITCM, OAM, a register-store page and the latched
  // request.
  ram::write32(bus, 0x02000010, 0xFFFFFFFF);
  ram::write32(bus, 0x05000000, 0xFFFFFFFF);
  ram::write32(bus, 0x04000000, 0);
  ram::write8(bus, 0x04000241, 0x80);  // B to LCDC
  ram::write32(bus, 0x04000440, 1);     // MTX_MODE
  ram::write32(bus, 0x027E0000, 5);
  ram::write32(bus, 0x01FF8000, 5);
  ram::write32(bus, 0x07000000, 5);
  ram::write8(bus, 0x0A000000, 1);
  bus.irq_request = 0;
  ram::restore_state(bus, state);
  expect_same_bus(bus, before);

  // The state stays usable: a second round comes back the same.
  ram::write32(bus, 0x02000010, 1);
  // Restoring from the same state again must not depend on anything the first restore used up.
  ram::restore_state(bus, state);
  expect_same_bus(bus, before);
}

TEST(RamState, RestoreLeavesMarksCardAndTimerAloneButRecomputesTheFifoCondition) {
  ram::MemoryBus bus = used_bus();
  const ram::MemoryState state = ram::save_state(bus);  // GXSTAT's top byte 0
  // These fields change after the save and must come through the restore untouched.
  ram::set_hook(bus, 0x02000200);
  bus.card_stream = {1, 2, 3};
  bus.card_chip_id = 0xC2;
  bus.pending_start = 0x02000800;
  bus.timer0_started = true;
  // Raises the FIFO condition through a GXSTAT write made after the save.
  ram::write32(bus, 0x04000600, 0x40000000);
  ASSERT_TRUE(bus.gx_fifo_irq_condition);
  ram::restore_state(bus, state);
  EXPECT_TRUE(ram::hook_marked(bus, 0x02000200));
  EXPECT_EQ(bus.card_stream, (util::Bytes{1, 2, 3}));
  EXPECT_EQ(bus.card_chip_id, 0xC2u);
  EXPECT_EQ(bus.pending_start, 0x02000800u);
  EXPECT_TRUE(bus.timer0_started);
  // The condition follows the register bytes that came back, not the ones the write left.
  EXPECT_FALSE(bus.gx_fifo_irq_condition);
  // The restored GXSTAT top bits are zero, which is why the condition is false.
  EXPECT_EQ(ram::read32(bus, 0x04000600) >> 30, 0u);
}

TEST(RamState, SavingIntoAnUsedStateReusesItsBuffers) {
  ram::MemoryBus bus = used_bus();
  // A state saved from a blank bus already holds full-size buffers, which the second save must
  // fill in place.
  ram::MemoryState state = ram::save_state(support::blank_bus());
  const std::uint8_t* main_before = state.main_ram.data();
  const std::uint8_t* vram_before = state.vram.bytes.data();
  // The overload taking an existing state fills it; the unchanged data pointers show main RAM and
  // VRAM were not reallocated.
  ram::save_state(bus, state);
  EXPECT_EQ(state.main_ram.data(), main_before);
  EXPECT_EQ(state.vram.bytes.data(), vram_before);
  // It holds what a new state holds, and restores the same bus.
  const ram::MemoryBus before = bus;
  ram::write32(bus, 0x02000010, 0xFFFFFFFF);
  ram::write8(bus, 0x04000241, 0x80);
  ram::write32(bus, 0x04000540, 0);
  ram::restore_state(bus, state);
  expect_same_bus(bus, before);
}

TEST(RamDisplayCopy, CarriesWhatTheScreensAreDrawnFrom) {
  ram::MemoryBus bus = used_bus();
  bus.timer0_started = true;
  // Sets GXSTAT's top two bits, so the source holds the FIFO condition that the copy must not
  // carry.
  ram::write32(bus, 0x04000600, 0xC0000000);
  bus.card_stream = {1, 2, 3};
  bus.pending_start = 0x02000800;
  const ram::MemoryBus copy = ram::clone_bus(bus);

  EXPECT_EQ(copy.geometry, bus.geometry);
  EXPECT_EQ(copy.palette, bus.palette);
  EXPECT_EQ(copy.oam, bus.oam);
  EXPECT_EQ(copy.vram.bytes, bus.vram.bytes);
  EXPECT_EQ(copy.vram.mapping, bus.vram.mapping);
  EXPECT_EQ(copy.registers, bus.registers);
  EXPECT_TRUE(copy.timer0_started);
  // These buffers are left empty in the copy rather than copied.
  for (const util::Bytes* empty : {&copy.main_ram, &copy.itcm, &copy.dtcm, &copy.card_stream})
    EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(copy.hook_bitmap.empty() && copy.itcm_hook_bitmap.empty() && copy.hook_set.empty());
  EXPECT_TRUE(copy.card.regions.empty());
  EXPECT_EQ(copy.card_position, 0u);
  EXPECT_EQ(copy.card_chip_id, 0u);
  EXPECT_FALSE(copy.pending_start);
  EXPECT_EQ(copy.irq_request, 0u);
  EXPECT_FALSE(copy.gx_fifo_irq_condition);

  // Reads through the map: zero for main RAM and the TCMs, the real values elsewhere.
  EXPECT_EQ(ram::read8(copy, 0x02000000), 0);
  EXPECT_EQ(ram::read32(copy, 0x02000000), 0u);
  EXPECT_EQ(ram::read8(copy, 0x027E0000), 0);
  EXPECT_EQ(ram::read8(copy, 0x01FF8000), 0);
  EXPECT_EQ(ram::read32(copy, 0x04000000), ram::read32(bus, 0x04000000));
  EXPECT_EQ(ram::read32(copy, 0x05000000), ram::read32(bus, 0x05000000));
  EXPECT_EQ(ram::read32(copy, 0x06400000), ram::read32(bus, 0x06400000));
  // 0x09000000 was written in used_bus, so this shows the register-store pages are carried.
  EXPECT_EQ(ram::read8(copy, 0x09000000), 7);
  // Bank A is mapped as a texture slot, so this texture image read goes through the copied
  // mapping.
  EXPECT_EQ(vram::read_mapped(copy.vram, vram::VramKind::TexImage, 0, 0), vram::read_mapped(bus.vram, vram::VramKind::TexImage, 0, 0));
  // The direct load path also reads zero from the empty main RAM.
  EXPECT_EQ(ram::load_byte(copy, 0x02000000), 0);
  EXPECT_FALSE(ram::hook_marked(copy, 0x02000100));
}

}  // namespace
