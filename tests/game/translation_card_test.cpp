// The translation from the content folder to what the game sees: applied into the patch folder at
// start-up, its card files take the place of the card's own in the card's address space, and its
// text.json feeds the speaker table.
#include <gtest/gtest.h>

#include "game/translation.h"
#include "runtime/natives/text_tables.h"
#include "runtime/sdk/rom_view.h"
#include "support/archive.h"
#include "support/cartridge.h"
#include "support/content_folder.h"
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

std::uint32_t table_word(const sdk::RomView& view, std::uint32_t at) {
  auto b = sdk::read_rom(view, at, 4);
  return support::get_u32(b, 0);
}

TEST(TranslationOnTheCard, ReplacedFilesServeTheTranslatedBytes) {
  support::TestFolder root;
  support::EnvVar patch_on("TD_NO_PATCH", std::nullopt);
  const Bytes talk = support::pattern(0x80, 1);
  const Bytes packed_plain = support::pattern(0x120, 2);
  const Bytes archive = support::ArchiveBuilder{}.add_lz10("msg.bin", packed_plain).build();
  const Bytes untouched = support::pattern(0x30, 3);
  auto card = support::small_card({{"script/talk.bin", talk}, {"arc.bin", archive}, {"keep.bin", untouched}});
  card.write(root / "content");

  // The talk file grows; the archive's translation takes bytes from inside its compressed entry.
  const Bytes new_talk = join({slice(talk, 0, 0x40), support::bytes_of("Hello, traveller!"), slice(talk, 0x40, 0x40)});
  const Bytes new_arc = join({support::bytes_of("ARC"), slice(packed_plain, 0x10, 0x100)});
  const Bytes text_json = support::bytes_of(R"({"speakers": {"Guide": ["sha1:ab"]}})");
  support::TranslationBuilder t;
  t.add("text.json", std::nullopt, literal_op(text_json), text_json)
      .add("fs/script/talk.bin", "fs/script/talk.bin",
           join({copy_op(0, 0x40), literal_op(support::bytes_of("Hello, traveller!")), copy_op(0x40, 0x40)}), new_talk)
      .add("fs/arc.bin", "fs/arc.bin",
           join({literal_op(support::bytes_of("ARC")), copy_op(archive.size() + 0x10, 0x100)}), new_arc);
  ASSERT_TRUE(game::ensure_translation(root / "content", root / "patch", t.build()));

  auto view = sdk::open_rom_view(root / "content");
  EXPECT_EQ(view.replaced_paths, (std::vector<std::string>{"script/talk.bin", "arc.bin"}));
  const std::uint32_t fat = 0x200;
  for (auto [id, bytes] : {std::pair<std::uint32_t, const Bytes*>{0, &new_talk}, {1, &new_arc}}) {
    std::uint32_t start = table_word(view, fat + id * 8), end = table_word(view, fat + id * 8 + 4);
    EXPECT_GE(start, view.replacement_area_start);
    EXPECT_EQ(end - start, bytes->size());
    EXPECT_EQ(sdk::read_rom(view, start, end - start), *bytes);
  }
  // The file the translation leaves alone is where the card has it.
  EXPECT_EQ(table_word(view, fat + 2 * 8), card.files[2].start);
  EXPECT_EQ(sdk::read_rom(view, card.files[2].start, 0x30), untouched);

  natives::SpeakerMap speakers{{"Guide", {"sha1:ab"}}};
  EXPECT_EQ(natives::load_speakers(root / "content"), speakers);
}

}  // namespace
