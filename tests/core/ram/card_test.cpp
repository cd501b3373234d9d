#include <memory>

#include <gtest/gtest.h>

#include "core/ram.h"
#include "support/bus_fixture.h"
#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/test_folder.h"

namespace {

constexpr std::uint32_t ROMCTRL = 0x040001A4, CARDCMD = 0x040001A8;

// A card address space held in memory: one region per (start, bytes).
sdk::RomView memory_view(std::vector<std::pair<std::uint32_t, util::Bytes>> regions) {
  sdk::RomView view;
  for (auto& [start, bytes] : regions) {
    const auto end = static_cast<std::uint32_t>(start + bytes.size());
    view.regions.push_back({start, end, std::make_shared<const util::Bytes>(std::move(bytes))});
  }
  return view;
}

class RamCard : public testing::Test {
 protected:
  ram::MemoryBus bus = support::blank_bus();
  util::Bytes card = support::pattern(0x20000, 77);  // the first 128 KiB of the card

  void SetUp() override {
    bus.card = memory_view({{0, card}});
    bus.card_rom_size = 64u << 20;
    bus.card_chip_id = 0x00003FC2;
  }
  // The game's way: the command bytes, then ROMCTRL with the start bit and a block-size code.
  void command(std::uint8_t cmd, std::uint32_t address, std::uint32_t size_code) {
    ram::write32(bus, CARDCMD, cmd | (address >> 24) << 8 | ((address >> 16) & 0xFF) << 16 | ((address >> 8) & 0xFF) << 24);
    ram::write32(bus, CARDCMD + 4, address & 0xFF);
    ram::write32(bus, ROMCTRL, 0x80000000u | size_code << 24);
  }
  util::Bytes card_at(std::uint32_t offset, std::uint32_t n) const {
    return util::Bytes(card.begin() + offset, card.begin() + offset + n);
  }
  util::Bytes stream_part(std::size_t from, std::size_t n) const {
    return util::Bytes(bus.card_stream.begin() + from, bus.card_stream.begin() + from + n);
  }
};

TEST_F(RamCard, DataReadWrapsInsideItsPageAndDrainsThroughThePort) {
  ram::write32(bus, CARDCMD, 0x2F0100B7);  // B7 00 01 2F 00 ...
  ram::write32(bus, CARDCMD + 4, 0);
  ram::write32(bus, ROMCTRL, 0xA1000000);
  ASSERT_EQ(bus.card_stream.size(), 512u);
  EXPECT_EQ(stream_part(0, 256), card_at(0x12F00, 256));
  EXPECT_EQ(stream_part(256, 256), card_at(0x12000, 256));
  EXPECT_EQ(ram::read32(bus, ROMCTRL) & 0x80800000u, 0x80800000u);
  for (int i = 0; i < 127; ++i) ram::load_word(bus, ram::kCardDataPort);
  EXPECT_EQ(ram::read(bus, ROMCTRL + 3, 1), 0xA1u);  // still busy before the last word
  EXPECT_EQ(ram::load_word(bus, ram::kCardDataPort), support::get_u32(card, 0x120FC));
  EXPECT_EQ(ram::read32(bus, ROMCTRL), 0x21000000u);
  EXPECT_EQ(ram::read8(bus, ROMCTRL + 3), 0xA1u);  // byte reads show what is stored
}

TEST_F(RamCard, AddressesAreFoldedAsTheCardDoes) {
  struct Case {
    std::uint32_t address;
    std::uint32_t read_from;
  } cases[] = {
      {0x00001234, 0x8034},  // the secure area reads from 0x8000 on
      {0x04000100, 0x8100},  // beyond the 64 MiB ROM: mirrored, then the secure area rule
      {0x04012340, 0x12340},
      {0x00008000, 0x8000},
  };
  for (const auto& c : cases) {
    command(0xB7, c.address, 7);  // one word
    ASSERT_EQ(bus.card_stream.size(), 4u);
    EXPECT_EQ(bus.card_stream, card_at(c.read_from, 4)) << std::hex << c.address;
  }
}

TEST_F(RamCard, ReplacementAreaPastTheRomIsNotMirrored) {
  bus.card_rom_size = 16u << 20;
  bus.card = memory_view({{0, card}, {0x1000000, util::Bytes(0x400, 0x5E)}});
  bus.card.replacement_area_start = 0xFFF000;
  bus.card.replaced_paths = {"data/a.bin"};
  command(0xB7, 0x01000200, 7);
  EXPECT_EQ(bus.card_stream, util::Bytes(4, 0x5E));
  bus.card.replaced_paths.clear();  // no file replaced: mirrored to 0x200, then the secure area rule
  command(0xB7, 0x01000200, 7);
  EXPECT_EQ(bus.card_stream, card_at(0x8000, 4));
}

TEST_F(RamCard, ChipIdOtherCommandsAndBlockSizes) {
  command(0xB8, 0, 7);
  EXPECT_EQ(bus.card_stream, (util::Bytes{0xC2, 0x3F, 0x00, 0x00}));
  command(0xB8, 0, 1);
  EXPECT_EQ(bus.card_stream.size(), 512u);
  EXPECT_EQ(support::get_u32(bus.card_stream, 508), 0x3FC2u);
  command(0x9F, 0, 2);
  EXPECT_EQ(bus.card_stream, util::Bytes(1024, 0xFF));
  command(0xB7, 0x9000, 6);  // 16 KiB: four pages, each the same page again
  ASSERT_EQ(bus.card_stream.size(), 0x4000u);
  for (std::size_t p = 0; p < 4; ++p) EXPECT_EQ(stream_part(p * 0x1000, 0x1000), card_at(0x9000, 0x1000));
  command(0xB7, 0x9000, 0);
  EXPECT_TRUE(bus.card_stream.empty());
  EXPECT_EQ(ram::read32(bus, ROMCTRL) & 0x80800000u, 0u);
}

TEST_F(RamCard, PortWordsPastTheReplyReadAsOnes) {
  bus.card_stream = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  bus.card_position = 0;
  EXPECT_EQ(ram::load_word(bus, ram::kCardDataPort), 0x44332211u);
  EXPECT_EQ(ram::load_word(bus, ram::kCardDataPort), 0xFFFF6655u);
  EXPECT_EQ(ram::load_word(bus, ram::kCardDataPort), 0xFFFFFFFFu);
  EXPECT_EQ(bus.card_position, 12u);
  // Other reads of the port are plain register reads and take nothing.
  EXPECT_EQ(ram::read32(bus, ram::kCardDataPort), 0u);
  EXPECT_EQ(ram::take_card_word(bus), 0xFFFFFFFFu);
  EXPECT_EQ(bus.card_position, 16u);
}

TEST_F(RamCard, OnlyWritesReachingTheStartBitStartACommand) {
  ram::write32(bus, CARDCMD, 0xB8);
  ram::write8(bus, ROMCTRL + 3, 0x87);  // a plain byte store
  EXPECT_TRUE(bus.card_stream.empty());
  ram::write16(bus, ROMCTRL, 0);  // does not reach the top byte
  EXPECT_TRUE(bus.card_stream.empty());
  ram::write16(bus, ROMCTRL + 2, 0x0700);  // reaches it, start bit clear
  EXPECT_TRUE(bus.card_stream.empty());
  ram::write(bus, ROMCTRL + 3, 0x87, 1);
  EXPECT_EQ(bus.card_stream.size(), 4u);
  EXPECT_EQ(ram::read(bus, ROMCTRL + 1, 1), 0u);  // read as stored
  ram::write8(bus, ROMCTRL + 1, 0xFF);
  EXPECT_EQ(ram::read(bus, ROMCTRL + 1, 1), 0xFFu);
  EXPECT_EQ(ram::read(bus, ROMCTRL + 2, 1), 0x80u);  // bit 23 data ready
}

// The system library's way of reading a file: 512-byte blocks, each drained word by word.
TEST(RamCardFile, WholeFileOfTheFixtureCartridgeThroughThePort) {
  support::CartBuilder cart;
  cart.arm9 = support::pattern(0x4000, 2);  // the files then lie past the secure area
  const util::Bytes file = support::pattern(0x1234, 3);
  cart.add("data/first.bin", support::pattern(0x300, 4)).add("data/second.bin", file);
  support::CartLayout layout;
  const util::Bytes rom = cart.build(&layout);
  support::ContentFolder content;
  content.regions.push_back({"header.bin", 0, 0x4000, util::Bytes(rom.begin(), rom.begin() + 0x4000)});
  for (const auto& [path, range] : layout.files)
    content.files.push_back({layout.ids[path], path, range.first,
                             util::Bytes(rom.begin() + range.first, rom.begin() + range.second)});
  support::TestFolder folder;
  content.write(folder / "content");

  ram::MemoryBus bus = support::blank_bus();
  bus.card = sdk::open_rom_view(folder / "content");
  bus.card_rom_size = 0x20000u << cart.capacity;
  const auto [start, end] = layout.files.at("data/second.bin");
  ASSERT_GE(start, 0x8000u);
  util::Bytes got;
  for (std::uint32_t block = start & ~0x1FFu; block < end; block += 0x200) {
    ram::write32(bus, CARDCMD, 0xB7 | (block >> 24) << 8 | ((block >> 16) & 0xFF) << 16 | ((block >> 8) & 0xFF) << 24);
    ram::write32(bus, CARDCMD + 4, block & 0xFF);
    ram::write32(bus, ROMCTRL, 0xA1000000);
    while (ram::read32(bus, ROMCTRL) & 0x00800000) {
      const std::uint32_t w = ram::load_word(bus, ram::kCardDataPort);
      for (int k = 0; k < 4; ++k) got.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
    }
  }
  const std::size_t skip = start & 0x1FF;
  EXPECT_EQ(util::Bytes(got.begin() + skip, got.begin() + skip + file.size()), file);
}

}  // namespace
