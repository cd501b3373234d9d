#include "rom.h"

#include <gtest/gtest.h>

#include "support/cartridge.h"

namespace {

rom::EngineImage image_at(std::uint32_t base, util::Bytes bytes) {
  rom::EngineImage image;
  image.static_base = base;
  image.static_image = std::move(bytes);
  return image;
}

std::string stop_text(const rom::EngineImage& image, std::uint32_t address) {
  try {
    rom::read_static_word(image, address);
  } catch (const util::Fatal& stop) {
    return stop.what();
  }
  return "no stop";
}

TEST(StaticWord, ReadsLittleEndianUpToTheLastWord) {
  util::Bytes bytes = support::pattern(16, 3);
  support::put_u32(bytes, 0, 0x11223344);
  support::put_u32(bytes, 12, 0xA1B2C3D4);
  auto image = image_at(0x02000000, bytes);
  EXPECT_EQ(rom::read_static_word(image, 0x02000000), 0x11223344u);
  EXPECT_EQ(rom::read_static_word(image, 0x0200000C), 0xA1B2C3D4u);  // the last four bytes
  EXPECT_EQ(rom::read_static_word(image, 0x02000001), support::get_u32(bytes, 1));  // unaligned is fine
}

TEST(StaticWord, AddressesOutsideTheImageStop) {
  // Below the base the 32-bit difference is almost 4 GiB; a 32-bit bound test would wrap it back
  // to 2 and read before the image.
  struct Case {
    std::uint32_t base, address;
    const char* text;
  } cases[] = {
      {0x02000000, 0x0200000E, "address 0x200000e outside the static image"},  // end - 2
      {0x02000000, 0x02000010, "address 0x2000010 outside the static image"},  // end
      {0x02000000, 0x01FFFFFE, "address 0x1fffffe outside the static image"},  // base - 2
      {0x02000000, 0x01FFFFFC, "address 0x1fffffc outside the static image"},  // base - 4
      {0x00000000, 0xFFFFFFFE, "address 0xfffffffe outside the static image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto image = image_at(c.base, util::Bytes(16));
    EXPECT_EQ(stop_text(image, c.address), c.text);
    auto found = rom::find_static_word(image, c.address);  // the start-up form: the same text as a value
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), c.text);
  }
  EXPECT_EQ(stop_text(image_at(0x02000000, {}), 0x02000000), "address 0x2000000 outside the static image");
}

}  // namespace
