// The translation from the player's cartridge to what the game sees: the ROM is read into the
// content folder, the translation is applied into the patch folder at start-up, its card files take
// the place of the card's own in the card's address space, and its text.json feeds the speaker table.
#include <gtest/gtest.h>

#include "extract/content.h"
#include "game/translation.h"
#include "natives/game/text_tables.h"
#include "natives/sdk/rom_view.h"
#include "support/archive.h"
#include "support/cartridge.h"
#include "support/env_var.h"
#include "support/test_folder.h"
#include "support/translation.h"

namespace {

using support::copy_op;
using support::join;
using support::literal_op;
using util::Bytes;

Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
  return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

std::uint32_t rom_word(const sdk::RomView& view, std::uint32_t at) { return support::get_u32(sdk::read_rom(view, at, 4), 0); }

TEST(TranslationOnTheCard, CartridgeToTranslatedAddressSpace) {
  support::TestFolder root;
  support::EnvVar patch_on("TD_NO_PATCH", std::nullopt);
  const Bytes talk = support::pattern(0x80, 1);
  const Bytes packed_plain = support::pattern(0x120, 2);
  const Bytes archive = support::ArchiveBuilder{}.add_lz10("msg.bin", packed_plain).build();
  const Bytes untouched = support::pattern(0x30, 3);

  support::CodeImageDef code;
  code.size = 0x116400;  // just big enough for the voice tables the extraction copies out
  code.packed = false;
  support::CartBuilder cart;
  cart.arm9 = support::build_code_image(code).stored;
  cart.add("script/talk.bin", talk).add("arc.bin", archive).add("keep.bin", untouched);
  support::CartLayout layout;
  const Bytes rom = cart.build(&layout);
  ASSERT_TRUE(extract::extract(root / "content", rom, [](std::string_view, std::uint64_t, std::uint64_t) {}));

  // The talk file grows; the archive's translation takes bytes from inside its compressed entry.
  const Bytes greeting = support::bytes_of("Hello, traveller!");
  const Bytes new_talk = join({slice(talk, 0, 0x40), greeting, slice(talk, 0x40, 0x40)});
  const Bytes new_arc = join({support::bytes_of("ARC"), slice(packed_plain, 0x10, 0x100)});
  const Bytes text_json = support::bytes_of(R"({"speakers": {"Guide": ["sha1:ab"]}})");
  support::TranslationBuilder t;
  t.add("text.json", std::nullopt, literal_op(text_json), text_json)
      .add("fs/script/talk.bin", "fs/script/talk.bin", join({copy_op(0, 0x40), literal_op(greeting), copy_op(0x40, 0x40)}),
           new_talk)
      .add("fs/arc.bin", "fs/arc.bin", join({literal_op(support::bytes_of("ARC")), copy_op(archive.size() + 0x10, 0x100)}),
           new_arc);
  ASSERT_TRUE(game::ensure_translation(root / "content", root / "patch", t.build()));

  auto view = sdk::open_rom_view(root / "content");
  EXPECT_EQ(view.replaced_paths, (std::vector<std::string>{"script/talk.bin", "arc.bin"}));
  // The game finds the new files through its own allocation table, after the card's last byte.
  for (auto [path, bytes] : {std::pair<std::string, const Bytes*>{"script/talk.bin", &new_talk}, {"arc.bin", &new_arc}}) {
    std::uint32_t entry = layout.fat_offset + layout.ids.at(path) * 8u;
    std::uint32_t start = rom_word(view, entry), end = rom_word(view, entry + 4);
    EXPECT_GE(start, view.replacement_area_start) << path;
    EXPECT_GE(start, layout.used_size) << path;
    EXPECT_EQ(sdk::read_rom(view, start, end - start), *bytes) << path;
  }
  // The file the translation leaves alone is where the card has it.
  auto [keep_start, keep_end] = layout.files.at("keep.bin");
  EXPECT_EQ(rom_word(view, layout.fat_offset + layout.ids.at("keep.bin") * 8u), keep_start);
  EXPECT_EQ(sdk::read_rom(view, keep_start, keep_end - keep_start), untouched);

  EXPECT_EQ(natives::load_speakers(root / "content"), (natives::SpeakerMap{{"Guide", {"sha1:ab"}}}));

  // With the translation switched off the card is as extracted.
  support::EnvVar patch_off("TD_NO_PATCH", "1");
  auto plain = sdk::open_rom_view(root / "content");
  EXPECT_TRUE(plain.replaced_paths.empty());
  auto [talk_start, talk_end] = layout.files.at("script/talk.bin");
  EXPECT_EQ(sdk::read_rom(plain, talk_start, talk_end - talk_start), talk);
}

}  // namespace
