// The card and backup-memory natives, called through the native call entry on a machine booted from
// the guest kit with a small card.
#include <set>

#include <gtest/gtest.h>

#include "core/ram.h"
#include "support/cartridge.h"
#include "support/guest_kit.h"
#include "support/native_call.h"
#include "support/test_folder.h"

namespace {

constexpr std::uint32_t kRequest = 0x02013DE8;
constexpr std::uint32_t kReadRom = 0x02014B40;
constexpr std::uint32_t kReadRomWithCpu = 0x020147D8;
constexpr std::uint32_t kReadRomId = 0x0201466C;
constexpr std::uint32_t kReadRomStatus = 0x020146C4;

constexpr std::uint32_t kRomBaseLiteral = 0x02014CB0;  // the routine's literal: where the ROM base word is
constexpr std::uint32_t kRomBaseWord = 0x020F8000;
constexpr std::uint32_t kState = 0x02100000;   // card library state
constexpr std::uint32_t kBlock = 0x02100100;   // command block
constexpr std::uint32_t kBuffer = 0x02200000;  // guest data
constexpr std::uint32_t kChip = 0x80000;
constexpr std::uint32_t kCardFileStart = 0x400;
constexpr std::uint32_t kCardFileSize = 0x28000;  // three pieces of a read

class CardNatives : public testing::Test {
 protected:
  void SetUp() override {
    kit.plant(kRomBaseLiteral, kRomBaseWord);
    kit.content = support::small_card({{"data.bin", support::pattern(kCardFileSize, 0xCA4D)}}, kCardFileStart);
    card = kit.content.card_bytes(kCardFileStart + kCardFileSize + 0x1000);  // zeros after the file
    machine = kit.boot(folder.path());
    ram::write32(machine->bus, kState, kBlock);
  }

  // Runs request r on the command block; returns the native's result.
  std::uint32_t request(std::uint32_t r, std::uint32_t src, std::uint32_t dst, std::uint32_t length) {
    ram::write32(machine->bus, kBlock, 0xDEAD);
    ram::write32(machine->bus, kBlock + 12, src);
    ram::write32(machine->bus, kBlock + 16, dst);
    ram::write32(machine->bus, kBlock + 20, length);
    return support::call_native(*machine, kRequest, {kState, r});
  }
  std::uint32_t block_result() const { return ram::read32(machine->bus, kBlock); }
  std::uint8_t guest(std::uint32_t address) const { return ram::read8(machine->bus, address); }
  void fill_guest(std::uint32_t address, std::uint32_t length, std::uint8_t byte) {
    for (std::uint32_t i = 0; i < length; ++i) ram::write8(machine->bus, address + i, byte);
  }

  support::GuestKit kit;
  support::TestFolder folder;
  util::Bytes card;
  std::unique_ptr<runtime::Machine> machine;
};

TEST_F(CardNatives, ReadWrapsAtTheChipsSize) {
  auto& image = machine->backup;
  image[0x7FFFE] = 0x11, image[0x7FFFF] = 0x22, image[0] = 0x33, image[1] = 0x44;
  EXPECT_EQ(request(6, 0x7FFFE, kBuffer, 4), 1u);
  EXPECT_EQ(block_result(), 0u);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(guest(kBuffer + i), 0x11 * (i + 1)) << i;
  EXPECT_FALSE(machine->backup_dirty);
}

TEST_F(CardNatives, WriteThenVerifyMatchesUntilOneGuestByteChanges) {
  for (std::uint32_t i = 0; i < 16; ++i) ram::write8(machine->bus, kBuffer + i, static_cast<std::uint8_t>(0xA0 + i));
  EXPECT_EQ(request(7, kBuffer, 0x100, 16), 1u);
  EXPECT_TRUE(machine->backup_dirty);
  EXPECT_EQ(machine->backup[0x10F], 0xAF);
  EXPECT_EQ(request(9, kBuffer, 0x100, 16), 1u);
  EXPECT_EQ(block_result(), 0u);
  ram::write8(machine->bus, kBuffer + 9, 0);
  EXPECT_EQ(request(9, kBuffer, 0x100, 16), 0u);
  EXPECT_EQ(block_result(), 1u);
}

// Which requests raise the dirty flag, and that each still updates the flags word and the result.
TEST_F(CardNatives, EveryRequestNumberUpdatesFlagsAndRaisesDirtyOnlyWhenItChangesTheImage) {
  const std::set<std::uint32_t> dirtying{7, 8, 10, 11, 12, 15};
  for (std::uint32_t r = 0; r <= 17; ++r) {
    machine->backup_dirty = false;
    ram::write32(machine->bus, kState + 4, 0xFFFFFFFF);
    EXPECT_EQ(request(r, kBuffer, 0, 0), 1u) << r;
    EXPECT_EQ(block_result(), 0u) << r;
    EXPECT_EQ(ram::read32(machine->bus, kState + 4), 0xFFFFFFDFu) << r;
    EXPECT_EQ(machine->backup_dirty, dirtying.contains(r)) << r;
  }
}

TEST_F(CardNatives, EraseAllIgnoresTheLengthAndErasesEraseRanges) {
  std::fill(machine->backup.begin(), machine->backup.end(), 0);
  EXPECT_EQ(request(10, 0, 0x7FFFF, 2), 1u);  // wraps to index 0
  EXPECT_EQ(machine->backup[0x7FFFF], 0xFF);
  EXPECT_EQ(machine->backup[0], 0xFF);
  EXPECT_EQ(machine->backup[1], 0);
  EXPECT_EQ(request(12, 0, 0, 3), 1u);
  ASSERT_EQ(machine->backup.size(), kChip);
  EXPECT_EQ(std::ranges::count(machine->backup, 0xFF), kChip);
  EXPECT_TRUE(machine->backup_dirty);
}

TEST_F(CardNatives, ReadStatusWritesOneZeroByteOnlyWithADestination) {
  fill_guest(kBuffer, 2, 0x5A);
  request(13, 0, 0, 0);
  EXPECT_EQ(guest(kBuffer), 0x5A);
  request(13, 0, kBuffer, 7);
  EXPECT_EQ(guest(kBuffer), 0);
  EXPECT_EQ(guest(kBuffer + 1), 0x5A);
}

TEST_F(CardNatives, RequestTwoChangesNothingButFlagsAndResult) {
  const util::Bytes before = machine->backup;
  ram::write32(machine->bus, kState + 4, 0x20);
  EXPECT_EQ(request(2, kBuffer, 0, 64), 1u);
  EXPECT_EQ(block_result(), 0u);
  EXPECT_EQ(ram::read32(machine->bus, kState + 4), 0x2u);
  EXPECT_EQ(machine->backup, before);
  EXPECT_FALSE(machine->backup_dirty);
}

// A save shorter than the chip is padded with 0xFF: a write near the chip's end lands where it was aimed,
// nothing aliases onto the bytes the save had.
TEST_F(CardNatives, AShortImageIsPaddedSoNoWriteIsDroppedOrAliased) {
  machine->backup.assign(1000, 0x00);
  ram::write8(machine->bus, kBuffer, 0x77);
  EXPECT_EQ(request(7, kBuffer, 0x7FFF0, 1), 1u);
  ASSERT_EQ(machine->backup.size(), kChip);
  EXPECT_EQ(machine->backup[0x7FFF0], 0x77);
  EXPECT_EQ(std::ranges::count(machine->backup, 0), 1000);
  EXPECT_EQ(machine->backup[1000], 0xFF);
  EXPECT_EQ(request(9, kBuffer, 0x7FFF0, 1), 1u);
}

// Ranges longer than the chip: a read repeats the image, a write leaves each byte with the last guest
// byte aimed at it.
TEST_F(CardNatives, RangesLongerThanTheChipWrapWithoutLoopingForEver) {
  for (std::uint32_t i = 0; i < kChip; ++i) machine->backup[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(request(6, 0x10, kBuffer, 2 * kChip + 3), 1u);
  EXPECT_EQ(guest(kBuffer), 0x70);
  EXPECT_EQ(guest(kBuffer + kChip), 0x70);
  EXPECT_EQ(guest(kBuffer + 2 * kChip + 2), static_cast<std::uint8_t>(0x12 * 7));

  fill_guest(kBuffer, kChip + 4, 0x01);
  fill_guest(kBuffer + kChip, 4, 0x02);
  EXPECT_EQ(request(7, kBuffer, 0x7FFFE, kChip + 4), 1u);
  EXPECT_EQ(machine->backup[0x7FFFE], 0x02);  // guest bytes kChip and 0 both aim here; the later wins
  EXPECT_EQ(machine->backup[0x00001], 0x02);
  EXPECT_EQ(machine->backup[0x00002], 0x01);
}

TEST_F(CardNatives, AGuestRangeThatWrapsPastTheTopOfTheAddressSpaceEnds) {
  std::fill(machine->backup.begin(), machine->backup.end(), 0x3C);
  EXPECT_EQ(request(6, 0, 0xFFFFFFFE, 4), 1u);
  EXPECT_EQ(guest(0xFFFFFFFF), 0x3C);
  EXPECT_EQ(guest(0x00000001), 0x3C);  // the instruction TCM's mirror at 0
}

TEST_F(CardNatives, ReadRomAddsTheBaseWordAndStreamsEveryPiece) {
  ram::write32(machine->bus, kRomBaseWord, 0x100);
  const std::uint32_t length = kCardFileSize + 0x100;
  fill_guest(kBuffer, length + 1, 0xEE);
  EXPECT_EQ(support::call_native(*machine, kReadRom, {3, 0x300, kBuffer, length, 0, 0}), 1u);
  for (std::uint32_t i = 0; i < length; i += 0x1FF) ASSERT_EQ(guest(kBuffer + i), card[0x400 + i]) << i;
  EXPECT_EQ(guest(kBuffer + length - 1), card[0x400 + length - 1]);
  EXPECT_EQ(guest(kBuffer + length), 0xEE);
}

TEST_F(CardNatives, ReadRomCallsItsCallbackWithBitZeroCleared) {
  EXPECT_EQ(support::call_native(*machine, kReadRom, {0, 0, kBuffer, 4, support::kRecordingCallback | 1, 0x55}), 1u);
  ASSERT_TRUE(machine->pxi_callbacks.contains(0x55));
  EXPECT_EQ(machine->pxi_callbacks.at(0x55), 0u);
  EXPECT_EQ(guest(kBuffer), card[0]);
}

TEST_F(CardNatives, ACardRangeThatWrapsReadsZeros) {
  ram::write32(machine->bus, kRomBaseWord, 0xFFFFFF00);
  fill_guest(kBuffer, 0x200, 0xEE);
  support::call_native(*machine, kReadRom, {0, 0, kBuffer, 0x200, 0, 0});
  for (std::uint32_t i = 0; i < 0x200; ++i) ASSERT_EQ(guest(kBuffer + i), 0) << i;
}

// Destinations that are not plain main RAM go through the bus byte by byte: the DTCM window takes its
// part, and a range running into the next mirror lands at the start of main RAM.
TEST_F(CardNatives, ReadsIntoTheDtcmAndAcrossAMirrorGoThroughTheBus) {
  const std::uint32_t dtcm_edge = 0x027E0000;
  support::call_native(*machine, kReadRomWithCpu, {0, dtcm_edge - 0x10, 0x400, 0x20});
  for (std::uint32_t i = 0; i < 0x20; ++i) EXPECT_EQ(guest(dtcm_edge - 0x10 + i), card[0x400 + i]) << i;
  EXPECT_EQ(machine->bus.dtcm[0], card[0x410]);
  EXPECT_EQ(machine->bus.main_ram[0x3E0000], 0);  // hidden behind the DTCM, not written

  support::call_native(*machine, kReadRomWithCpu, {0, 0x023FFFF0, 0x400, 0x20});
  EXPECT_EQ(machine->bus.main_ram[0x3FFFF0], card[0x400]);
  EXPECT_EQ(machine->bus.main_ram[0], card[0x410]);
}

TEST_F(CardNatives, ReadRomWithCpuReturnsTheLengthAndReadsWithoutABase) {
  ram::write32(machine->bus, kRomBaseWord, 0x100);
  fill_guest(kBuffer, 8, 0xEE);
  EXPECT_EQ(support::call_native(*machine, kReadRomWithCpu, {0, kBuffer, 0x404, 0}), 0u);
  EXPECT_EQ(guest(kBuffer), 0xEE);
  EXPECT_EQ(support::call_native(*machine, kReadRomWithCpu, {0, kBuffer, 0x404, 4}), 4u);
  EXPECT_EQ(guest(kBuffer), card[0x404]);
  EXPECT_EQ(guest(kBuffer + 4), 0xEE);
}

TEST_F(CardNatives, IdentificationAndStatus) {
  machine->bus.card_chip_id = 0x00000FC2;
  EXPECT_EQ(support::call_native(*machine, kReadRomId, {}), 0x00000FC2u);
  EXPECT_EQ(support::call_native(*machine, kReadRomStatus, {}), 0x20u);
}

}  // namespace
