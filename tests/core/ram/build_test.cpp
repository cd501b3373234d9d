/*
 * Tests how ram::new_bus builds a memory bus from an engine image and the content folder it names.
 * When the folder holds a usable card header and ARM9 program, that program is copied to the RAM
 * address the header gives and its entry becomes the pending start. Otherwise the static image is
 * placed at its base, its autoload blocks are copied into ITCM, DTCM or main RAM with their bss
 * zeroed, and the static bss is cleared. Content that does not fit the memory it names must throw
 * util::Fatal with a message naming the bytes and the address.
 */
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extract/content.h"
#include "core/ram.h"
#include "natives/sdk/engine_image.h"
#include "support/bus_fixture.h"
#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/test_folder.h"

namespace {

using support::Autoload;
using support::StaticImage;
using testing::HasSubstr;

// Compares data with main RAM from the index address minus kMainBase, with no bounds check, so
// callers must pass an address inside main RAM whose data fits before its end.
bool main_ram_holds(const ram::MemoryBus& bus, std::uint32_t address, const util::Bytes& data) {
  return std::equal(data.begin(), data.end(), bus.main_ram.begin() + (address - ram::kMainBase));
}

// What the game's content folder holds for the bus: the header and the ARM9 program as the card stores
// them, taken from the fixture cartridge.
TEST(RamBuild, LoadsTheCardsArm9ProgramFromTheContentFolder) {
  support::CartBuilder cart;
  cart.arm9 = support::pattern(0x3000, 21);
  cart.arm9_ram = 0x02004000;
  cart.arm9_entry = 0x02004800;
  cart.add("data/a.bin", support::pattern(0x100, 1));
  const util::Bytes rom = cart.build();
  support::TestFolder folder;
  // The header file gets the ROM's first 0x4000 bytes, or the whole ROM if it is shorter.
  support::write_test_file(folder / "fs" / "header.bin", util::ByteView(rom).first(std::min<std::size_t>(rom.size(), 0x4000)));
  support::write_test_file(folder / "fs" / "arm9.bin", cart.arm9);

  StaticImage image;
  image.code = util::Bytes(0x100, 0xEE);  // not loaded: the card's program wins
  const ram::MemoryBus bus = ram::new_bus(image.engine(folder.path()));
  EXPECT_TRUE(main_ram_holds(bus, 0x02004000, cart.arm9));
  // The 0x3000 program bytes land at indices 0x4000 to 0x6FFF, so 0x3FFF and 0x7000 are the bytes
  // just outside them and must stay zero.
  EXPECT_EQ(bus.main_ram[0], 0);
  EXPECT_EQ(bus.main_ram[0x3FFF], 0);
  EXPECT_EQ(bus.main_ram[0x7000], 0);
  // pending_start carries the card's entry address only on this path; the static-image path leaves
  // it empty.
  ASSERT_TRUE(bus.pending_start.has_value());
  EXPECT_EQ(*bus.pending_start, 0x02004800u);
}

// The whole road: the fixture cartridge extracted into a content folder, its engine image loaded, the
// bus built from it; then the same folder without the header, so that the static image is used.
TEST(RamBuild, BusFromTheExtractedFixtureCartridge) {
  const support::FullCartridge full = support::full_cartridge();
  support::TestFolder folder;
  const auto content = folder / "content";
  // The progress callback is ignored; only the result matters here.
  const auto extracted = extract::extract(content, full.cart.build(), [](std::string_view, std::uint64_t, std::uint64_t) {});
  ASSERT_TRUE(extracted) << extract::format_error(extracted.error());
  auto engine = sdk::load_engine_image(content);
  ASSERT_TRUE(engine) << engine.error();

  const ram::MemoryBus from_card = ram::new_bus(*engine);
  EXPECT_TRUE(main_ram_holds(from_card, full.cart.arm9_ram, full.cart.arm9));
  EXPECT_EQ(from_card.pending_start, full.cart.arm9_entry);

  // new_bus reads the folder when it builds, so removing the header after the engine image was
  // loaded still switches this bus to the static image.
  std::filesystem::remove(content / "fs" / "header.bin");
  const ram::MemoryBus from_image = ram::new_bus(*engine);
  EXPECT_FALSE(from_image.pending_start);
  const auto itcm = util::read_file(content / "engine" / "itcm.bin");
  const auto dtcm = util::read_file(content / "engine" / "dtcm.bin");
  ASSERT_TRUE(itcm && dtcm);
  EXPECT_TRUE(std::equal(itcm->begin(), itcm->end(), from_image.itcm.begin()));
  // The 0x20 bytes after the file's contents in ITCM must read zero.
  EXPECT_TRUE(std::all_of(from_image.itcm.begin() + itcm->size(), from_image.itcm.begin() + itcm->size() + 0x20,
                          [](auto b) { return b == 0; }));
  EXPECT_TRUE(std::equal(dtcm->begin(), dtcm->end(), from_image.dtcm.begin()));
  // The fixture cartridge's main RAM block must appear at 0x02380000.
  EXPECT_TRUE(main_ram_holds(from_image, 0x02380000, support::pattern(0x80, 12)));
  // The static image itself sits at its base, but for the bss the module parameters clear.
  EXPECT_EQ(from_image.main_ram[0], engine->static_image[0]);
  // Offsets 0 and 0x10000 are outside the cleared bss, so they keep the image's bytes.
  EXPECT_EQ(from_image.main_ram[0x10000], engine->static_image[0x10000]);
}

// A blank bus has every memory at its declared size, all VRAM banks off, a fresh geometry engine,
// no start address, no register pages and all flags and card values zero.
TEST(RamBuild, FreshBusIsZeroAndUnmapped) {
  const ram::MemoryBus bus = support::blank_bus();
  EXPECT_EQ(bus.main_ram.size(), ram::kMainSize);
  EXPECT_EQ(bus.itcm.size(), ram::kItcmSize);
  EXPECT_EQ(bus.dtcm.size(), ram::kDtcmSize);
  EXPECT_EQ(bus.palette.size(), ram::kPaletteSize);
  EXPECT_EQ(bus.oam.size(), ram::kOamSize);
  EXPECT_EQ(bus.hook_bitmap.size(), ram::kHookWords);
  for (const auto& m : bus.vram.mapping) EXPECT_EQ(m.kind, vram::VramKind::Off);
  EXPECT_EQ(bus.geometry, gx::new_engine());
  EXPECT_FALSE(bus.pending_start);
  EXPECT_TRUE(bus.registers.pages.empty());
  EXPECT_EQ(bus.irq_request, 0u);
  EXPECT_FALSE(bus.timer0_started || bus.gx_fifo_irq_condition);
  EXPECT_EQ(bus.card_chip_id, 0u);
  EXPECT_EQ(bus.card_rom_size, 0u);
}

TEST(RamBuild, ShortHeaderLoadsTheStaticImageWithItsAutoloadsAndBss) {
  support::TestFolder folder;
  // A 47-byte header is too short to use, so the ARM9 file is ignored and the static image is
  // loaded.
  support::write_test_file(folder / "fs" / "header.bin", util::Bytes(47, 1));
  support::write_test_file(folder / "fs" / "arm9.bin", util::Bytes(16, 2));
  StaticImage image;
  image.code = support::pattern(0x200, 4);
  image.autoloads = {
      {0x01FF8000, support::pattern(0x40, 5), 0},     // ITCM
      {0x01FF8000, support::pattern(0x10, 6), 0x10},  // over it again: data then bss
      {0x027E0000, support::pattern(0x30, 7), 0x8},   // DTCM
      {0x02300000, support::pattern(0x20, 8), 0x4},   // main RAM
  };
  // The bss lies inside the 0x200 code bytes, so main RAM holds code up to 0xFF, zeros at 0x100 to
  // 0x17F, then code again from 0x180.
  image.bss_start = 0x02000100;  // inside the code: must read zero afterwards
  image.bss_end = 0x02000180;
  const rom::EngineImage engine = image.engine(folder.path());
  const ram::MemoryBus bus = ram::new_bus(engine);

  EXPECT_FALSE(bus.pending_start);
  EXPECT_TRUE(main_ram_holds(bus, 0x02000000, util::Bytes(image.code.begin(), image.code.begin() + 0x100)));
  EXPECT_TRUE(main_ram_holds(bus, 0x02000100, util::Bytes(0x80, 0)));
  EXPECT_TRUE(main_ram_holds(bus, 0x02000180, util::Bytes(image.code.begin() + 0x180, image.code.end())));
  const util::Bytes& first = image.autoloads[0].data;
  const util::Bytes& second = image.autoloads[1].data;
  // Autoloads are applied in list order. The first writes 0x40 bytes to ITCM; the second writes
  // its 0x10 bytes over 0x00-0x0F and zeroes 0x10-0x1F as bss, leaving 0x20-0x3F from the first.
  EXPECT_TRUE(std::equal(second.begin(), second.end(), bus.itcm.begin()));
  EXPECT_TRUE(std::all_of(bus.itcm.begin() + 0x10, bus.itcm.begin() + 0x20, [](auto b) { return b == 0; }));
  EXPECT_TRUE(std::equal(first.begin() + 0x20, first.end(), bus.itcm.begin() + 0x20));
  const util::Bytes& dtcm = image.autoloads[2].data;
  EXPECT_TRUE(std::equal(dtcm.begin(), dtcm.end(), bus.dtcm.begin()));
  EXPECT_TRUE(main_ram_holds(bus, 0x02300000, image.autoloads[3].data));
  // The whole image is in main RAM, its autoload data included.
  EXPECT_TRUE(main_ram_holds(bus, 0x02000200, first));
}

TEST(RamBuild, EmptyAutoloadListStillClearsTheBss) {
  StaticImage image;
  image.code = util::Bytes(0x100, 0xAB);
  image.bss_start = 0x02000010;
  image.bss_end = 0x02000020;
  const ram::MemoryBus bus = ram::new_bus(image.engine());
  // The bss end is exclusive: bytes 0x0F and 0x20 keep 0xAB while 0x10 to 0x1F are zeroed.
  EXPECT_EQ(bus.main_ram[0x0F], 0xAB);
  EXPECT_TRUE(main_ram_holds(bus, 0x02000010, util::Bytes(0x10, 0)));
  EXPECT_EQ(bus.main_ram[0x20], 0xAB);
}

// Without module parameters, new_bus only warns on stderr and copies the raw image to its base
// instead of throwing.
TEST(RamBuild, ImageWithoutModuleParametersSaysSo) {
  rom::EngineImage engine;
  engine.static_image = util::Bytes(0x40, 0x11);
  engine.static_base = 0x02000000;
  engine.content_folder = "/nonexistent/content";
  testing::internal::CaptureStderr();
  const ram::MemoryBus bus = ram::new_bus(engine);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ram: no module parameters in the static image\n");
  EXPECT_TRUE(main_ram_holds(bus, 0x02000000, engine.static_image));
}

// Broken content stops the build with a message instead of writing outside the memory it names.
TEST(RamBuild, ContentThatDoesNotFitStopsWithAMessage) {
  struct Case {
    const char* what;
    StaticImage image;
    const char* message;
  };
  // Every case starts from 0x40 code bytes and applies one change to them.
  auto with = [](auto change) {
    StaticImage i;
    i.code = util::Bytes(0x40, 1);
    change(i);
    return i;
  };
  // Worked cases: the built image is 0x60 bytes, so at 0x023FFFF0 it passes main RAM's end at
  // 0x02400000. A bss of 0xFFFFFFFF on 4 data bytes must be reported as 0x100000003 bytes, not
  // wrapped to 3. A block at 0x027DFFF0 crosses 0x027E0000, where the DTCM autoloads above begin.
  const Case cases[] = {
      {"image too large for main RAM", with([](StaticImage& i) { i.base = 0x023FFFF0; }),
       "engine/static.bin: 0x60 bytes at 0x23ffff0 do not fit main RAM"},
      {"image below main RAM", with([](StaticImage& i) { i.base = 0x01000000; }), "do not fit main RAM"},
      {"autoload larger than the DTCM", with([](StaticImage& i) { i.autoloads = {{0x027E3FF0, util::Bytes(0x20, 1), 0}}; }),
       "autoload of 0x20 bytes to 0x27e3ff0 does not fit"},
      {"huge autoload bss", with([](StaticImage& i) { i.autoloads = {{0x01FF8000, util::Bytes(4, 1), 0xFFFFFFFF}}; }),
       "autoload of 0x100000003 bytes to 0x1ff8000 does not fit"},
      {"autoload into the registers", with([](StaticImage& i) { i.autoloads = {{0x04000000, util::Bytes(4, 1), 0}}; }),
       "to 0x4000000 does not fit"},
      {"autoload over a mirror boundary into the DTCM", with([](StaticImage& i) { i.autoloads = {{0x027DFFF0, util::Bytes(0x20, 1), 0}}; }),
       "to 0x27dfff0 does not fit"},
      {"static bss past main RAM", with([](StaticImage& i) { i.bss_start = 0x023FFF00; i.bss_end = 0x02400100; }),
       "static bss 0x23fff00-0x2400100 does not fit"},
      {"static bss over the whole address space", with([](StaticImage& i) { i.bss_start = 0x02000000; i.bss_end = 0xFFFFFFFF; }),
       "does not fit"},
  };
  // Each case must throw; a bus coming back is itself a failure.
  for (const auto& c : cases) {
    try {
      (void)ram::new_bus(c.image.engine());
      ADD_FAILURE() << c.what << ": built";
    } catch (const util::Fatal& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
    }
  }
}

TEST(RamBuild, AutoloadTablesPointingOutsideTheImageStop) {
  StaticImage image;
  image.code = util::Bytes(0x40, 1);
  image.autoloads = {{0x01FF8000, util::Bytes(8, 2), 0}};
  const util::Bytes good = image.build();
  // The parameter block fills the image's last 0x20 bytes, and each case below overwrites one of
  // its words.
  const std::size_t block = good.size() - 0x20;
  struct Case {
    const char* what;
    std::size_t word;  // offset in the parameter block
    std::uint32_t value;
    const char* message;
  } cases[] = {
      {"list below the image", 0x0, 0x01000000, "autoload entry at 0x1000000 outside the image"},
      {"list end far beyond the image", 0x4, 0xFFFFFFF0, "outside the image"},
      {"data beyond the image", 0x8, 0x02100000, "autoload data at 0x2100000 (0x8 bytes) outside the image"},
  };
  for (const auto& c : cases) {
    rom::EngineImage e = image.engine();
    support::put_u32(e.static_image, block + c.word, c.value);
    try {
      (void)ram::new_bus(e);
      ADD_FAILURE() << c.what << ": built";
    } catch (const util::Fatal& err) {
      EXPECT_THAT(err.what(), HasSubstr(c.message)) << c.what;
    }
  }
  // A parameter block that would start before the image.
  rom::EngineImage e;
  e.static_image = util::Bytes(0x20, 0);
  support::put_u32(e.static_image, 0x10, 0xDEC00621);
  e.static_base = 0x02000000;
  e.content_folder = "/nonexistent/content";
  // The build must stop here rather than read before the image's first byte.
  EXPECT_THROW((void)ram::new_bus(e), util::Fatal);
}

TEST(RamBuild, Arm9ProgramThatDoesNotFitStops) {
  support::TestFolder folder;
  util::Bytes header(0x200, 0);
  support::put_u32(header, 0x24, 0x02000000);
  // The word at 0x28 is the load address, as the message below shows: 0x1001 bytes from 0x023FF000
  // pass main RAM's end at 0x02400000 by one byte.
  support::put_u32(header, 0x28, 0x023FF000);
  support::write_test_file(folder / "fs" / "header.bin", header);
  support::write_test_file(folder / "fs" / "arm9.bin", util::Bytes(0x1001, 1));
  try {
    (void)ram::new_bus(StaticImage{}.engine(folder.path()));
    ADD_FAILURE() << "built";
  } catch (const util::Fatal& e) {
    EXPECT_THAT(e.what(), HasSubstr("fs/arm9.bin: 0x1001 bytes at 0x23ff000 do not fit main RAM"));
  }
  // Exactly 0x1000 bytes end at the last byte of main RAM, so the build succeeds and that byte
  // holds the program.
  support::write_test_file(folder / "fs" / "arm9.bin", util::Bytes(0x1000, 1));
  const ram::MemoryBus bus = ram::new_bus(StaticImage{}.engine(folder.path()));
  EXPECT_EQ(bus.main_ram[ram::kMainSize - 1], 1);
}

}  // namespace
