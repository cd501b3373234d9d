// The runtime reads back exactly what extraction wrote: the card's files and header regions through
// the card's address space, and the code image through the engine image loader.
#include <gtest/gtest.h>

#include <algorithm>

#include "extract/content.h"
#include "natives/sdk/engine_image.h"
#include "natives/sdk/rom_view.h"
#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/env_var.h"
#include "support/test_folder.h"

namespace {

using util::Bytes;

// Members initialize in declaration order: the cartridge, then the layout that build() fills, then
// the ROM bytes, then the folder that content lies inside. Reordering them would use an unbuilt
// member. Extraction runs once per test at construction.
struct Extracted {
  support::FullCartridge cart = support::full_cartridge();
  support::CartLayout layout;
  Bytes rom = cart.cart.build(&layout);
  support::TestFolder dir;
  std::filesystem::path content = dir / "content";

  Extracted() {
    // Progress is ignored. A failed extraction is recorded without leaving the constructor, so
    // each test still runs and fails on its own checks.
    auto done = extract::extract(content, rom, [](std::string_view, std::uint64_t, std::uint64_t) {});
    if (!done) ADD_FAILURE() << extract::format_error(done.error());
  }
  // Half-open range [start, end) of the built ROM.
  Bytes rom_slice(std::uint32_t start, std::uint32_t end) const { return Bytes(rom.begin() + start, rom.begin() + end); }
};

TEST(ExtractedContent, EveryCardFileReadsBackExactly) {
  Extracted e;
  // TD_NO_PATCH is held at no value while the view opens, so the result does not depend on the
  // caller's environment.
  support::EnvVar env("TD_NO_PATCH", std::nullopt);
  auto view = sdk::open_rom_view(e.content);  // no patch folder beside it
  ASSERT_FALSE(e.layout.files.empty());
  for (const auto& [path, range] : e.layout.files) {
    auto [start, end] = range;
    EXPECT_EQ(sdk::read_rom(view, start, end - start), e.rom_slice(start, end)) << path;
  }
  // Regions outside any file also read back as built: the header area, the allocation table, the
  // name table and the bytes past the used size.
  EXPECT_EQ(sdk::read_rom(view, 0, 0x4000), e.rom_slice(0, 0x4000));
  EXPECT_EQ(sdk::read_rom(view, e.layout.fat_offset, e.layout.fat_size),
            e.rom_slice(e.layout.fat_offset, e.layout.fat_offset + e.layout.fat_size));
  EXPECT_EQ(sdk::read_rom(view, e.layout.fnt_offset, e.layout.fnt_size),
            e.rom_slice(e.layout.fnt_offset, e.layout.fnt_offset + e.layout.fnt_size));
  EXPECT_EQ(sdk::read_rom(view, e.layout.used_size, 136), e.rom_slice(e.layout.used_size, e.layout.used_size + 136));
  // Without a patch folder no replacement area is set up.
  EXPECT_EQ(view.replacement_area_start, sdk::kNoReplacementArea);
}

TEST(ExtractedContent, TranslatedFilesAreFoundThroughTheCardsOwnTable) {
  Extracted e;
  // data/empty.bin has zero length, so the next file starts at the same offset; the count of 2
  // confirms the layout has that case.
  const auto empty_start = e.layout.files.at("data/empty.bin").first;
  ASSERT_EQ(std::count_if(e.layout.files.begin(), e.layout.files.end(),
                          [&](const auto& f) { return f.second.first == empty_start; }),
            2);  // the empty file and the file after it
  const Bytes empty_translated = support::pattern(0x21, 70), plain_translated = support::pattern(0x555, 71);
  support::write_patch(e.dir / "patch", {{"data/empty.bin", empty_translated}, {"data/plain.bin", plain_translated}});
  support::EnvVar env("TD_NO_PATCH", std::nullopt);
  // The patch folder sits beside content, so this view picks up both replacements.
  auto view = sdk::open_rom_view(e.content);
  EXPECT_EQ(view.replaced_paths.size(), 2u);

  // As the game does: look the file up in the allocation table, then read it where the table says.
  auto read_by_table = [&](const std::string& path) {
    // Each table entry is 8 bytes, a start word then an end word; for example id 3 is read at
    // fat_offset + 24.
    Bytes entry = sdk::read_rom(view, e.layout.fat_offset + e.layout.ids.at(path) * 8u, 8);
    std::uint32_t start = support::get_u32(entry, 0), end = support::get_u32(entry, 4);
    EXPECT_LE(start, end) << path;
    return sdk::read_rom(view, start, end - start);
  };
  EXPECT_EQ(read_by_table("data/empty.bin"), empty_translated);
  EXPECT_EQ(read_by_table("data/plain.bin"), plain_translated);
  for (const auto& [path, range] : e.layout.files) {
    if (path == "data/empty.bin" || path == "data/plain.bin") continue;
    // The file after the empty one shares its old start and must survive the replacement.
    EXPECT_EQ(read_by_table(path), e.rom_slice(range.first, range.second)) << path;
  }
}

// The loader is pointed at the extracted content, so the static image must equal the cartridge's
// unpacked code, and each overlay must match its definition in address, bytes, bss and sinit
// range.
TEST(ExtractedContent, EngineImageIsTheUnpackedCode) {
  Extracted e;
  auto image = sdk::load_engine_image(e.content);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->static_base, 0x02000000u);
  EXPECT_EQ(image->static_image, e.cart.code.plain);
  ASSERT_EQ(image->overlays.size(), e.cart.cart.overlays.size());
  for (std::size_t i = 0; i < e.cart.cart.overlays.size(); ++i) {
    const auto& def = e.cart.cart.overlays[i];
    SCOPED_TRACE(def.id);
    ASSERT_TRUE(image->overlays.contains(def.id));
    EXPECT_EQ(image->overlays.at(def.id).load_address, def.ram_address);
    EXPECT_EQ(image->overlays.at(def.id).bytes, e.cart.overlay_plain[i]);
    const auto& info = image->overlay_infos.at(def.id);
    EXPECT_EQ(info.bss_size, def.bss_size);
    EXPECT_EQ(info.sinit_start, def.sinit_start);
    EXPECT_EQ(info.sinit_end, def.sinit_end);
  }
  // read_static_word at base + 0x100 must give the word at offset 0x100 of the static image.
  EXPECT_EQ(rom::read_static_word(*image, 0x02000000 + 0x100), support::get_u32(e.cart.code.plain, 0x100));
}

}  // namespace
