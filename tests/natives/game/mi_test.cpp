// The system library's copies, fills, decompressors, DMA setter, geometry-FIFO transfer and interrupt
// tables, called through the call entry on a booted machine.
#include <random>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "extract/lz.h"
#include "natives/game/memory.h"
#include "support/lz.h"
#include "support/native_machine.h"

namespace {

constexpr std::uint32_t kCopy16 = 0x0201E88C;
constexpr std::uint32_t kClear16 = 0x0201E874;
constexpr std::uint32_t kSend32 = 0x0201E8D4;
constexpr std::uint32_t kClearFast = 0x0201E8EC;
constexpr std::uint32_t kLz8 = 0x0201EF8C;
constexpr std::uint32_t kBackward = 0x02000950;
constexpr std::uint32_t kDmaSet = 0x01FF8000;
constexpr std::uint32_t kFifoCallback = 0x0201E678;
constexpr std::uint32_t kEnableIrq = 0x0201FCE4;
constexpr std::uint32_t kResetIrq = 0x0201FD44;
constexpr std::uint32_t kGetIrq = 0x0201FBA0;
constexpr std::uint32_t kSetIrq = 0x0201FB18;
constexpr std::uint32_t kEnterDma = 0x0201FC2C;
constexpr std::uint32_t kIe = 0x04000210;
constexpr std::uint32_t kMiScratch = 0x02200000;
constexpr std::uint32_t kOut = 0x02300000;

using Mi = support::NativeMachine;

util::Bytes random_bytes(std::size_t n, std::uint32_t seed, int alphabet) {
  std::mt19937 random(seed);
  util::Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(random() % alphabet);
  return out;
}

TEST_F(Mi, Copy16CopiesWholeHalfwordsAndChargesPerHalfword) {
  put(kMiScratch, "abcdefgh");
  fill(kOut, 8, '.');
  call(kCopy16, {kMiScratch, kOut, 3});
  EXPECT_EQ(bytes(kOut, 8), "abcd....");
  EXPECT_EQ(charged, 13u);
  call(kCopy16, {kMiScratch, kOut + 4, 0});
  EXPECT_EQ(charged, 3u);
  EXPECT_EQ(bytes(kOut, 8), "abcd....");
  call(kCopy16, {kMiScratch + 1, kOut + 5, 4});  // both addresses lose bit 0
  EXPECT_EQ(bytes(kOut, 8), "abcdabcd");
  call(kCopy16, {kMiScratch, kOut});  // two arguments: size reads as 0
  EXPECT_EQ(charged, 3u);
}

TEST_F(Mi, Clear16StoresTheLowHalfword) {
  fill(kOut, 8, '.');
  call(kClear16, {0x12346162, kOut + 1, 5});
  EXPECT_EQ(bytes(kOut, 8), "bababa..");  // halfwords at kOut, +2, +4
  EXPECT_EQ(charged, 4u * 3 + 3);
}

TEST_F(Mi, ClearFastCountsWordsAndChargesByItsGroups) {
  struct Case {
    std::uint32_t size, words;
    std::uint64_t units;
  };
  for (const Case c : {Case{36, 9, 21}, Case{6, 2, 21}, Case{0, 0, 15}, Case{64, 16, 21}}) {
    fill(kOut, 80, '.');
    call(kClearFast, {0x78797A7B, kOut, c.size});
    std::string want;
    for (std::uint32_t i = 0; i < c.words; ++i) want += "\x7B\x7A\x79\x78";
    EXPECT_EQ(bytes(kOut, 80), want + std::string(80 - want.size(), '.')) << c.size;
    EXPECT_EQ(charged, c.units) << c.size;
  }
}

// A range that ends at the top of the address space or wraps past it: the loop stops (the count is
// taken once in 64 bits) and a wrapping sum stores nothing.
TEST_F(Mi, RangesAtTheTopOfTheAddressSpaceEnd) {
  EXPECT_EQ(natives::wrapped_steps(0xFFFFFFF0, 0xE, 4), 4u);
  EXPECT_EQ(natives::wrapped_steps(0xFFFFFFF0, 0x10, 4), 0u);
  EXPECT_EQ(natives::wrapped_steps(0xFFFFFFF0, 0x20, 4), 0u);
  EXPECT_EQ(natives::wrapped_steps(kOut, 5, 4), 2u);
  // Four words end at the top, and nothing is stored past it: the instruction TCM at address 0, where a
  // loop that went on would store next, keeps its bytes; a range that wraps stores nothing there either.
  fill(0, 16, '.');
  ASSERT_EQ(bytes(0, 16), std::string(16, '.'));
  call(kClearFast, {1, 0xFFFFFFF0, 0xE});
  call(kClearFast, {1, 0xFFFFFFF0, 0x20});
  EXPECT_EQ(bytes(0, 16), std::string(16, '.'));
  // Four words read up to the top of the address space, the last of them sent.
  fill(kOut, 8, '.');
  call(kSend32, {0xFFFFFFF0, kOut, 0xE});
  EXPECT_EQ(bytes(kOut, 4), bytes(0xFFFFFFFC, 4));
  EXPECT_EQ(bytes(kOut + 4, 4), "....");
  EXPECT_EQ(charged, 4u * 4 + 3);
  fill(kOut, 4, '.');
  call(kSend32, {kMiScratch, kOut, 0xFFFFFFFF});  // wraps: sends nothing
  EXPECT_EQ(bytes(kOut, 4), "....");
  EXPECT_EQ(charged, std::uint64_t{4} * 0x40000000 + 3);
}

TEST_F(Mi, Send32SendsTheCardStreamToOnePort) {
  bus().card_stream = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  bus().card_position = 0;
  fill(kOut, 8, '.');
  // The source advances, so only the first word of each call comes from the data port.
  call(kSend32, {0x04100010, kOut + 2, 4});
  EXPECT_EQ(bytes(kOut, 8), "\x01\x02\x03\x04....");
  call(kSend32, {0x04100010, kOut + 2, 4});
  EXPECT_EQ(bus().card_position, 8u);
  EXPECT_EQ(bytes(kOut, 8), "\x05\x06\x07\x08....");
  EXPECT_EQ(charged, 7u);
  put(kMiScratch, "abcdefgh");
  call(kSend32, {kMiScratch + 1, kOut, 5});  // words at kMiScratch and kMiScratch + 4
  EXPECT_EQ(bytes(kOut, 4), "efgh");
}

class Lz8 : public Mi {
 protected:
  // Places the stream, runs the native and returns what it wrote.
  util::Bytes decode(const util::Bytes& stream, std::size_t size) {
    ram::write_block(bus(), kMiScratch, stream);
    call(kLz8, {kMiScratch, kOut});
    util::Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = ram::read8(bus(), kOut + static_cast<std::uint32_t>(i));
    return out;
  }
};

TEST_F(Lz8, AgreesWithTheArchiveDecoderOnEncodedStreams) {
  for (const auto& [n, alphabet] : {std::pair{1000, 3}, std::pair{5000, 256}, std::pair{70000, 2}}) {
    const util::Bytes data = random_bytes(n, n, alphabet);
    for (const util::Bytes& stream : {support::encode_lz10(data), support::encode_lz11(data)}) {
      const auto reference = extract::decompress_lz(stream);
      ASSERT_TRUE(reference.has_value());
      ASSERT_EQ(*reference, data);
      EXPECT_EQ(decode(stream, data.size()), data) << n;
    }
  }
}

TEST_F(Lz8, EmptyHeaderAndTheExtendedRunToken) {
  ram::write32(bus(), kMiScratch, 0x00000010);
  fill(kOut, 4, '.');
  call(kLz8, {kMiScratch, kOut});
  EXPECT_EQ(charged, 10u);
  EXPECT_EQ(bytes(kOut, 4), "....");

  // One literal, then 0x05 0x10 0x00: 98 bytes at displacement 1.
  const util::Bytes stream = {0x11, 99, 0, 0, 0x40, 'z', 0x05, 0x10, 0x00};
  EXPECT_EQ(decode(stream, 100), [] {
    util::Bytes want(99, 'z');
    want.push_back(0);
    return want;
  }());
  // 6 + flag 4 + literal 9 + 3 + reference 18 + 5 * 98 + 8, then the closing 8.
  EXPECT_EQ(charged, 6u + 4 + 9 + 3 + 18 + 5 * 98 + 8 + 8);
}

TEST_F(Lz8, PlainTokensChargeByTheirPositionInTheGroup) {
  // Nine literals: a full group (+5 after the 8th) and one token of the next.
  const util::Bytes stream = support::LzWriter(0x10, 9).literals(util::Bytes(9, 'q')).finish();
  EXPECT_EQ(decode(stream, 9), util::Bytes(9, 'q'));
  EXPECT_EQ(charged, 6u + 4 + 8 * 9 + 7 * 3 + 5 + 4 + 9 + 8);
}

TEST_F(Mi, BackwardUnpacksCodeImagesInPlace) {
  const util::Bytes data = random_bytes(20000, 5, 4);
  const support::BlzImage image = support::encode_blz(data, 0x100);
  ASSERT_TRUE(image.packed);
  ram::write_block(bus(), kMiScratch, image.bytes);
  const std::uint32_t end = kMiScratch + static_cast<std::uint32_t>(image.bytes.size());
  call(kBackward, {end});
  util::Bytes out(data.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = ram::read8(bus(), kMiScratch + static_cast<std::uint32_t>(i));
  EXPECT_EQ(out, data);
}

TEST_F(Mi, BackwardWithNothingPackedChargesOnlyTheCacheLines) {
  call(kBackward, {});
  EXPECT_EQ(charged, 3u);
  call(kBackward, {0});
  EXPECT_EQ(charged, 3u);
  // Footer length 8 = compressed length: nothing to unpack.
  const std::uint32_t end = kMiScratch + 0x108;
  ram::write32(bus(), end - 8, 0x08000008);
  ram::write32(bus(), end - 4, 0x40);
  call(kBackward, {end});
  EXPECT_EQ(charged, 11u + 4 + 6 * 3);  // lines from end - 8 (aligned) to end + 0x40
}

// A footer whose compressed part starts exactly at 0x80000000: the read pointer steps below it with a
// back reference, and the loop ends there instead of wrapping round the address space.
TEST_F(Mi, BackwardEndsWithinTheCompressedLengthAcrossTheSignBoundary) {
  constexpr std::uint32_t kEnd = 0x80000010;
  ram::write32(bus(), kEnd - 8, 0x08000010);  // footer 8 bytes, compressed 16
  ram::write32(bus(), kEnd - 4, 0);
  put(0x80000000, "\x12\x31\x32\x33\x34\x35\x36");  // b2 of the reference lies below, b1 at 0x80000000
  ram::write8(bus(), 0x80000007, 0x02);  // six literals, then a back reference
  call(kBackward, {kEnd});
  EXPECT_EQ(bytes(kEnd - 6, 6), "123456");  // the literals, last byte first, written downward
  EXPECT_LT(charged, 1000u);
}

TEST_F(Mi, DmaSetParametersWritesTheChannelRegisters) {
  // Mode bit 4: the fill register takes the source and becomes it; control 0 starts nothing.
  EXPECT_EQ(call(kDmaSet, {1, 0xCAFEF00D, kOut, 0, 0x11}), 1u);
  EXPECT_EQ(charged, 32u);
  EXPECT_EQ(ram::read32(bus(), 0x040000E4), 0xCAFEF00Du);
  EXPECT_EQ(ram::read32(bus(), 0x040000BC), 0x040000E4u);
  EXPECT_EQ(ram::read32(bus(), 0x040000C0), kOut);
  EXPECT_EQ(call(kDmaSet, {2, kMiScratch, kOut, 0}), 0x80u);  // four arguments: mode 0
  EXPECT_EQ(charged, 45u);
  EXPECT_EQ(ram::read32(bus(), 0x040000C8), kMiScratch);
}

// Guest counts of up to 0xFFFFFFFF outside plain main RAM: every native stops after its cap of steps
// through the bus with one message, instead of working for tens of seconds.
TEST_F(Mi, CountsOutsidePlainMemoryAreCutShortWithOneMessage) {
  constexpr std::uint32_t kFar = 0x08000000;  // no memory: the bus's sparse register store
  constexpr std::uint32_t kState = 0x02240000, kBlock = 0x02240100;
  ram::write32(bus(), kState, kBlock);
  struct Case {
    const char* native;
    std::uint32_t address;
    std::vector<std::uint32_t> args;
    std::uint32_t request = 0;  // the card request's command, with its source and destination
    std::uint32_t from = 0, to = 0;
  };
  const Case cases[] = {
      {"Libc_Bzero", 0x020307B8, {kFar, 0xFFFFFFFF}},
      {"memset", 0x0202CB10, {kFar, 0x55, 0xFFFFFFFF}},
      {"MemCopyBytes", 0x0202CAF0, {kFar + 1, kFar, 0xFFFFFFFF}},
      {"MIi_CpuClear16", 0x0201E874, {0x55, kFar, 0xFFFFFFFF}},
      {"MIi_CpuCopy16", 0x0201E88C, {kFar + 1, kFar + 3, 0xFFFFFFFF}},
      {"MIi_CpuSend32", 0x0201E8D4, {kFar, kOut, 0xF0000000}},
      {"MIi_CpuClearFast", 0x0201E8EC, {0x55, kFar, 0xF0000000}},
      {"MIi_DmaCopy32Async", 0x0201E2A8, {0, kFar, kFar + 0x01000000, 0xFFFFFFFF}},
      {"MIi_DmaFill32Async", 0x0201E1A0, {0, kFar, 0x55, 0xFFFFFFFF}},
      {"CARDi_ReadRomWithCPU", 0x020147D8, {0, kFar, 0, 0xFFFFFFFF}},
      {"CARDi_Request", 0x02013DE8, {kState, 6}, 6, 0, kFar},  // read the backup into far memory
      // Verify far memory never written (zeros) against a blank backup: equal all the way to the cap.
      {"CARDi_Request", 0x02013DE8, {kState, 9}, 9, 0x0A000000, 0},
  };
  machine->backup.assign(512 * 1024, 0);
  for (const Case& c : cases) {
    ram::write32(bus(), kBlock + 12, c.from);
    ram::write32(bus(), kBlock + 16, c.to);
    ram::write32(bus(), kBlock + 20, 0xFFFFFFFF);
    machine->messages.clear();
    std::vector<ext::NativeArg> args;
    for (const std::uint32_t w : c.args) args.push_back(ext::NativeArg::word(w));
    ext::call(*machine, host, c.address, args, static_cast<std::uint32_t>(args.size()));
    ASSERT_EQ(machine->messages.size(), 1u) << c.native << " " << c.request;
    if (c.request == 9) EXPECT_EQ(ram::read32(bus(), kBlock), 0u);  // equal as far as it went
    EXPECT_TRUE(machine->messages[0].starts_with(std::string(c.native) + ": 0x")) << machine->messages[0];
    EXPECT_TRUE(machine->messages[0].ends_with(" steps through the bus cut short at 0x400000")) << machine->messages[0];
  }
}

// Ranges in plain main RAM take block moves whatever the overlap: a forward copy onto itself a few
// bytes on repeats the source's first bytes, as the byte-by-byte (or halfword) loop would.
TEST_F(Mi, OverlappingCopiesInMainRamRepeatTheSource) {
  const std::vector<std::tuple<const char*, std::uint32_t, std::vector<std::uint32_t>, std::string>> cases = {
      {"MemCopyBytes by 3", 0x0202CAF0, {kMiScratch + 3, kMiScratch, 13}, "abcabcabcabcabca" + std::string(4, '.')},
      {"MemCopyBytes by 1", 0x0202CAF0, {kMiScratch + 1, kMiScratch, 5}, "aaaaaa" + std::string(14, '.')},
      {"MIi_CpuCopy16 by 4, odd addresses", 0x0201E88C, {kMiScratch + 1, kMiScratch + 5, 11},
       "abcdabcdabcdabcd" + std::string(4, '.')},
  };
  for (const auto& [name, address, args, want] : cases) {
    fill(kMiScratch, 20, '.');
    put(kMiScratch, "abcd");
    call(address, {args[0], args[1], args[2]});
    EXPECT_EQ(bytes(kMiScratch, 20), want) << name;
  }
}

class Interrupts : public Mi {
 protected:
  static constexpr std::uint32_t kTable = 0x02210000;
  static constexpr std::uint32_t kRecords = 0x02210100;
  void SetUp() override {
    Mi::SetUp();
    for (std::uint32_t literal : {0x0201FB98u, 0x0201FC24u}) ram::write32(bus(), literal, kTable);
    for (std::uint32_t literal : {0x0201FB9Cu, 0x0201FC28u}) ram::write32(bus(), literal, kRecords);
    ram::write32(bus(), 0x0201FC68, kRecords);
    ram::write32(bus(), 0x0201FC6C, kRecords + 4);
    ram::write32(bus(), 0x0201FC70, kRecords + 8);
  }
};

TEST_F(Interrupts, GetIrqFunctionLooksUpTheLowestBit) {
  EXPECT_EQ(call(kGetIrq, {0}), 0u);
  EXPECT_EQ(charged, 158u);
  EXPECT_EQ(call(kGetIrq, {}), 0u);
  EXPECT_EQ(charged, 158u);
  EXPECT_EQ(call(kGetIrq, {1u << 22}), 0u);
  ram::write32(bus(), kRecords, 0xD0A0);            // DMA 0
  ram::write32(bus(), kRecords + 0x30 + 12, 0x71);  // timer 1
  ram::write32(bus(), kTable + 4 * 7, 0x707);
  ram::write32(bus(), kTable + 4 * 13, 0x1313);
  const std::tuple<std::uint32_t, std::uint32_t, std::uint64_t> cases[] = {
      {0x100, 0xD0A0, 70}, {0x10 | 0x100, 0x71, 7 * 4 + 2 + 14}, {0x80, 0x707, 7 * 7 + 2 + 10},
      {0x2000, 0x1313, 7 * 13 + 2 + 12}};
  for (const auto& [mask, want, units] : cases) {
    EXPECT_EQ(call(kGetIrq, {mask}), want) << mask;
    EXPECT_EQ(charged, units) << mask;
  }
}

TEST_F(Interrupts, SetIrqFunctionFillsTablesAndRecords) {
  call(kSetIrq, {0x08, 0xABC});
  EXPECT_EQ(ram::read32(bus(), kRecords + 0x30), 0xABCu);
  EXPECT_EQ(ram::read32(bus(), kRecords + 0x34), 1u);
  EXPECT_EQ(ram::read32(bus(), kRecords + 0x38), 0u);
  // 16 + bits 1-2 clear 12 + timer 0 17 + timers 1-3 clear 18 + bits 7-21 clear 90.
  EXPECT_EQ(charged, 16u + 12 + 17 + 18 + 90);
  call(kSetIrq, {0xFFFFFFFF, 0x5});
  EXPECT_EQ(charged, 16u + 8 + 28 + 4 * 17 + 18 + 4 * 15 + 10 * 22);
  EXPECT_EQ(ram::read32(bus(), kTable + 4 * 21), 5u);
  EXPECT_EQ(ram::read32(bus(), kTable + 4 * 22), 0u);  // bits 22-31 ignored
  EXPECT_EQ(ram::read32(bus(), kRecords + 12 * 3), 5u);
}

TEST_F(Interrupts, EnterDmaCallbackRecordsTheEarlierEnableBit) {
  ram::write32(bus(), kIe, 0x200);
  call(kEnterDma, {1, 0xF00, 0xA});
  EXPECT_EQ(charged, 26u);
  EXPECT_EQ(ram::read32(bus(), kRecords + 12), 0xF00u);
  EXPECT_EQ(ram::read32(bus(), kRecords + 16), 0xAu);
  EXPECT_EQ(ram::read32(bus(), kRecords + 20), 0x200u);
  call(kEnterDma, {2, 0xF00, 0xA});
  EXPECT_EQ(ram::read32(bus(), kIe), 0x600u);
  EXPECT_EQ(ram::read32(bus(), kRecords + 32), 0u);
  // A channel far past the four: the shift is defined and enables nothing.
  call(kEnterDma, {40, 0, 0});
  call(kEnterDma, {0xFFFFFFFF, 0, 0});
  EXPECT_EQ(ram::read32(bus(), kIe), 0x600u);
  EXPECT_EQ(natives::dma_irq_bit(23), 0x80000000u);
  EXPECT_EQ(natives::dma_irq_bit(24), 0u);
  EXPECT_EQ(natives::dma_irq_bit(0xFFFFFFF8), 0u);
}

TEST_F(Interrupts, EnableAndResetReturnTheRegisterBefore) {
  ram::write32(bus(), kIe, 0x1);
  EXPECT_EQ(call(kEnableIrq, {0x300}), 0x1u);
  EXPECT_EQ(charged, 11u);
  EXPECT_EQ(ram::read32(bus(), kIe), 0x301u);
  call(kResetIrq, {0x4});
  EXPECT_EQ(charged, 10u);
}

TEST_F(Interrupts, FifoCallbackSendsChunksAndRegistersTheLastOne) {
  constexpr std::uint32_t kRecord = 0x02220000;
  ram::write32(bus(), 0x0201E71C, kRecord);
  ram::write32(bus(), 0x0201E720, 0xC0DE);
  ram::write32(bus(), 0x0201E724, 0x02230000);  // the destination; a main-RAM stand-in for the FIFO
  ram::write32(bus(), 0x0201E728, 0);           // control high bits 0: nothing starts
  ram::write32(bus(), kRecord + 4, 3);
  ram::write32(bus(), kRecord + 8, kMiScratch);
  ram::write32(bus(), kRecord + 12, 1000);
  call(kFifoCallback, {});
  EXPECT_EQ(charged, 45u + 36);
  EXPECT_EQ(ram::read32(bus(), kRecord + 12), 528u);
  EXPECT_EQ(ram::read32(bus(), kRecord + 8), kMiScratch + 472);
  EXPECT_EQ(ram::read32(bus(), 0x040000B0 + 36), kMiScratch);
  EXPECT_EQ(ram::read32(bus(), 0x040000B8 + 36) & 0xFFFF, 472u / 4);
  call(kFifoCallback, {});
  EXPECT_EQ(ram::read32(bus(), kRecord + 12), 56u);
  ram::write32(bus(), kIe, 0);
  call(kFifoCallback, {});
  EXPECT_EQ(charged, 45u + 66);
  EXPECT_EQ(ram::read32(bus(), kRecord + 12), 0u);
  EXPECT_EQ(ram::read32(bus(), kRecords + 36), 0xC0DEu);
  EXPECT_EQ(ram::read32(bus(), kIe), 0x800u);
  call(kFifoCallback, {});
  EXPECT_EQ(charged, 5u);
}

}  // namespace
