#include "present/assets/texture_index.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "present/assets/asset_files.h"
#include "present/texcache/key.h"
#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/nitro_files.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using assetindex::IndexedTexture;
using support::Nns3dBuilder;
using support::PackEntry;
using support::TextureDef;
using util::Bytes;
using Entries = std::map<std::uint64_t, IndexedTexture>;

// A texture of `format` at 8 << wl by 8 << hl with exactly the texel (and index) bytes it needs.
TextureDef texture(std::string name, std::uint32_t format, std::uint32_t wl, std::uint32_t hl, std::uint32_t seed) {
  constexpr std::uint32_t kBits[8] = {0, 8, 2, 4, 8, 2, 8, 16};
  const std::size_t texels = (std::size_t{8} << wl) * (std::size_t{8} << hl);
  TextureDef t{.name = std::move(name), .format = format, .width_log = wl, .height_log = hl};
  t.texels = support::pattern(texels * kBits[format] / 8, seed);
  if (format == 5) {
    t.indices = support::pattern(texels / 8, seed + 100);
    for (std::size_t i = 1; i < t.indices.size(); i += 2) t.indices[i] &= 0x03;  // small palette offsets
  }
  return t;
}

struct Built {
  Bytes file;
  support::Tex0Layout layout;
};

Built build(const Nns3dBuilder& b) {
  Built out;
  out.file = b.build(&out.layout);
  return out;
}

// The key of texture i of a built file with palette p (none: direct colour), from the bytes the
// builder was given and the file's bytes from the palette's start on.
std::uint64_t key_of(const Nns3dBuilder& b, const Built& f, std::size_t i, std::optional<std::size_t> p) {
  Bytes palette;
  if (p) {
    const std::size_t at = f.layout.palette_data + f.layout.palette_offsets[*p];
    palette.assign(f.file.begin() + static_cast<std::ptrdiff_t>(at), f.file.end());
  }
  return texcache::texture_key(f.layout.params[i], b.textures[i].texels, b.textures[i].indices, palette);
}

IndexedTexture named(std::string name, const TextureDef& t, std::uint32_t param) {
  return {std::move(name), std::uint64_t{8} << t.width_log, std::uint64_t{8} << t.height_log, param};
}

class TextureIndex : public ::testing::Test {
 protected:
  support::TestFolder root;
  fs::path content = root / "content";
  fs::path assets = content / "assets";
  void put(const std::string& rel, const Bytes& bytes) { support::write_test_file(assets / rel, bytes); }
};

TEST_F(TextureIndex, EveryTextureWithEveryPaletteOfItsFile) {
  Nns3dBuilder b;
  b.textures = {texture("t16", 3, 1, 0, 1), texture("t4x4", 5, 0, 0, 2), texture("none", 0, 0, 0, 3),
                texture("t4", 2, 0, 1, 4), texture("direct", 7, 0, 0, 5)};
  b.textures[1].extra_bits = 0xC00F0000;  // repeat, flip and the top bits take no part in the key
  b.palettes = {{"pal_a", support::pattern(32, 6)}, {"pal_b", support::pattern(512, 7)}};
  const Built f = build(b);
  put("chr/face.nsbtx", f.file);
  Bytes not_nitro = f.file;  // the same bytes without the magic: not scanned
  std::copy_n("XTX0", 4, not_nitro.begin());
  put("chr/y.nsbtx", not_nitro);

  Nns3dBuilder other;  // any extension, the magic decides; the last extension goes
  other.magic = "BMD0";
  other.textures = {texture("solo", 7, 1, 1, 8)};
  const Built g = build(other);
  put("a/b.c.bin", g.file);

  const auto scan = assetindex::scan_textures(content);
  Entries expected;
  for (std::size_t i : {0u, 1u, 3u})
    for (std::size_t p : {0u, 1u})
      expected[key_of(b, f, i, p)] = named(fmt::format("chr/face/{}@{}", b.textures[i].name, b.palettes[p].name),
                                           b.textures[i], f.layout.params[i]);
  expected[key_of(b, f, 4, std::nullopt)] = named("chr/face/direct", b.textures[4], f.layout.params[4]);
  expected[key_of(other, g, 0, std::nullopt)] = named("a/b.c/solo", other.textures[0], g.layout.params[0]);
  EXPECT_EQ(scan.entries, expected);
  EXPECT_EQ(scan.duplicates, 0u);
  EXPECT_EQ(scan.renamed, 0u);
}

TEST_F(TextureIndex, DuplicatesAndNamesTakenTwice) {
  Nns3dBuilder direct;
  direct.textures = {texture("d", 7, 0, 0, 1)};
  const Built one = build(direct);
  put("m/two.nsbtx", one.file);
  put("m/one.nsbtx", one.file);  // sorts first: keeps the name
  // A model file and a texture file of one name with different textures of one name: the second
  // would take the first one's replacement image, so it is entered under its key.
  Nns3dBuilder model = direct;
  model.magic = "BMD0";
  model.textures = {texture("d", 7, 0, 0, 2)};
  const Built m = build(model);
  put("n/face.nsbmd", m.file);
  Nns3dBuilder tex;
  tex.textures = {texture("d", 7, 0, 0, 3)};
  const Built t = build(tex);
  put("n/face.nsbtx", t.file);
  // Paletted textures in a file without palettes give nothing.
  Nns3dBuilder no_palettes;
  no_palettes.textures = {texture("p", 3, 0, 0, 4), texture("q", 4, 0, 0, 5)};
  put("z/none.nsbtx", build(no_palettes).file);

  const auto scan = assetindex::scan_textures(content);
  const std::uint64_t kt = key_of(tex, t, 0, std::nullopt);
  const Entries expected = {
      {key_of(direct, one, 0, std::nullopt), named("m/one/d", direct.textures[0], one.layout.params[0])},
      {key_of(model, m, 0, std::nullopt), named("n/face/d", model.textures[0], m.layout.params[0])},
      {kt, named(assetindex::key_name(kt), tex.textures[0], t.layout.params[0])},
  };
  EXPECT_EQ(scan.entries, expected);
  EXPECT_EQ(scan.duplicates, 1u);
  EXPECT_EQ(scan.renamed, 1u);
}

TEST_F(TextureIndex, TexturePacksPairWithTheTexturesTheyName) {
  Nns3dBuilder a;  // two homes of "face" (of different sizes, so the pack's images key differently)
  a.textures = {texture("face", 3, 0, 0, 1)};
  a.palettes = {{"base", support::pattern(32, 2)}, {"face_05", support::pattern(32, 3)}};
  const Built fa = build(a);
  put("chr/a.nsbtx", fa.file);
  Nns3dBuilder b;
  b.textures = {texture("face", 3, 1, 0, 4)};
  b.palettes = {{"base", support::pattern(32, 5)}};
  const Built fb = build(b);
  put("chr/b.nsbtx", fb.file);
  Nns3dBuilder c;
  c.textures = {texture("a_b", 2, 0, 0, 6)};
  c.palettes = {{"x", support::pattern(8, 7)}};
  const Built fc = build(c);
  put("chr/c.nsbtx", fc.file);
  Nns3dBuilder lonely;  // named nowhere in pass 1: no home
  lonely.textures = {texture("lonely", 3, 0, 0, 8)};
  put("chr/d.nsbtx", build(lonely).file);

  const Bytes pal02 = support::pattern(32, 10), pal05 = support::pattern(32, 11), palabc = support::pattern(8, 12);
  const Bytes var_texels = support::pattern(32, 13), var_palette = support::pattern(32, 14);
  support::TexturePack pack;
  pack.entries = {
      {.name = "face_02.tmbpl", .data = pal02},
      {.name = "face.tmbpl", .data = support::pattern(32, 15)},        // no "_": passed over
      {.name = "a_b_c.tmbpl", .data = palabc},                         // pairs with a_b
      {.name = "lonely_01.tmbpl", .data = support::pattern(32, 16)},   // no home
      {.name = "face_09.tmbpl", .data = pal02, .words = std::vector<std::uint32_t>{0xFFFFFFF0, 0x20}},  // past the end
      {.name = "face_05.tmbpl", .data = pal05},  // a name pass 1 gave already: entered under its key
      {.name = "face_03", .variant = true, .data = var_texels, .palette = var_palette},
      {.name = "face_04", .variant = true, .data = {}, .palette = var_palette},  // texel size 0
      {.name = "face_06", .variant = true, .data = var_texels, .palette = var_palette,
       .words = std::vector<std::uint32_t>{8, 8, 0xFFFFFFFF, 4}},  // texels past the end
      {.name = "face.07", .variant = true, .data = var_texels, .palette = var_palette},  // holds a "."
  };
  put("pack/faces.bin", pack.build());
  // Not packs: count 0 or 4096, entry size 32.
  for (auto [name, count, size] : {std::tuple{"p0", 0u, 40u}, {"p4096", 4096u, 40u}, {"p32", 1u, 32u}}) {
    support::TexturePack bad;
    bad.entries = {{.name = "face_08.tmbpl", .data = pal02}};
    bad.count_field = count;
    bad.entry_size_field = size;
    Bytes bytes = bad.build();
    bytes.resize(8 + 40 * 4096, 0);  // long enough for any count
    put(std::string("pack/") + name, bytes);
  }

  const auto scan = assetindex::scan_textures(content);
  auto pass1 = [](const Nns3dBuilder& n, const Built& f, std::size_t p) { return key_of(n, f, 0, p); };
  auto paired = [](const Nns3dBuilder& n, const Built& f, const Bytes& palette) {
    return texcache::texture_key(f.layout.params[0], n.textures[0].texels, n.textures[0].indices, palette);
  };
  auto variant = [&](const Built& f) { return texcache::texture_key(f.layout.params[0], var_texels, {}, var_palette); };
  const std::uint64_t taken = paired(a, fa, pal05);
  const Entries expected = {
      {pass1(a, fa, 0), named("chr/a/face@base", a.textures[0], fa.layout.params[0])},
      {pass1(a, fa, 1), named("chr/a/face@face_05", a.textures[0], fa.layout.params[0])},
      {pass1(b, fb, 0), named("chr/b/face@base", b.textures[0], fb.layout.params[0])},
      {pass1(c, fc, 0), named("chr/c/a_b@x", c.textures[0], fc.layout.params[0])},
      {paired(a, fa, pal02), named("chr/a/face@face_02", a.textures[0], fa.layout.params[0])},
      {paired(b, fb, pal02), named("chr/b/face@face_02", b.textures[0], fb.layout.params[0])},
      {paired(c, fc, palabc), named("chr/c/a_b@a_b_c", c.textures[0], fc.layout.params[0])},
      {taken, named(assetindex::key_name(taken), a.textures[0], fa.layout.params[0])},
      {paired(b, fb, pal05), named("chr/b/face@face_05", b.textures[0], fb.layout.params[0])},
      {variant(fa), named("chr/a/face_03", a.textures[0], fa.layout.params[0])},
      {variant(fb), named("chr/b/face_03", b.textures[0], fb.layout.params[0])},
  };
  EXPECT_EQ(scan.entries, expected);
  EXPECT_EQ(scan.duplicates, 0u);
  EXPECT_EQ(scan.renamed, 1u);
}

// A model file and a texture file of one asset path both hold "face" with a palette "base": the second
// name is entered under its key, yet the texture's home keeps what pass 1 named it with. The home takes
// the parameter word of the lower of the two keys (here the renamed one, which differs in the bit for
// a transparent colour 0) and the texels of the file that sorts first, whatever became of the name.
TEST_F(TextureIndex, RenamedNamesKeepTheirHomesForPacks) {
  Nns3dBuilder model;
  model.magic = "BMD0";
  model.textures = {texture("face", 3, 0, 0, 21)};
  model.palettes = {{"base", support::pattern(32, 22)}};
  const Built fm = build(model);
  put("chr/face.nsbmd", fm.file);
  Nns3dBuilder tex;
  tex.textures = {texture("face", 3, 0, 0, 23)};
  tex.textures[0].extra_bits = 1u << 29;
  tex.palettes = {{"base", support::pattern(32, 24)}};
  const Built ft = build(tex);
  put("chr/face.nsbtx", ft.file);
  const Bytes pal02 = support::pattern(32, 25);
  support::TexturePack pack;
  pack.entries = {{.name = "face_02.tmbpl", .data = pal02}};
  put("pack/faces.bin", pack.build());

  const std::uint64_t km = key_of(model, fm, 0, 0), kt = key_of(tex, ft, 0, 0);
  ASSERT_LT(kt, km) << "the fixture needs the renamed texture's key below the other";
  const std::uint32_t param = ft.layout.params[0];
  ASSERT_NE(param, fm.layout.params[0]);
  const std::uint64_t kp = texcache::texture_key(param, model.textures[0].texels, {}, pal02);
  const Entries expected = {
      {km, named("chr/face/face@base", model.textures[0], fm.layout.params[0])},
      {kt, named(assetindex::key_name(kt), tex.textures[0], param)},
      {kp, named("chr/face/face@face_02", model.textures[0], param)},
  };
  const auto scan = assetindex::scan_textures(content);
  EXPECT_EQ(scan.entries, expected);
  EXPECT_EQ(scan.renamed, 1u);
}

TEST_F(TextureIndex, FileTextAndReadingItBack) {
  EXPECT_EQ(assetindex::textures_json({}), "{}");
  const Entries entries = {
      {0xab, {"chr/face/q\"\\\x01@caf\xC3\xA9", 8, 8, 0}},
      {0xfedcba9876543210, {"a/b", 16, 8, 0}},
  };
  const std::string text = assetindex::textures_json(entries);
  EXPECT_EQ(text,
            "{\n"
            "  \"00000000000000ab\": \"chr/face/q\\\"\\\\\\u0001@caf\xC3\xA9\",\n"
            "  \"fedcba9876543210\": \"a/b\"\n"
            "}");
  EXPECT_EQ(assetindex::textures_from_text(text),
            (assetindex::TextureIndex{{0xab, "chr/face/q\"\\\x01@caf\xC3\xA9"}, {0xfedcba9876543210, "a/b"}}));

  // Missing index folder, then files that are not an object of names.
  EXPECT_TRUE(assetindex::read_textures(content).empty());
  for (const char* bad : {"[]", "not json", "\"text\"", ""}) {
    support::write_test_file(content / "index" / "textures.json", util::as_bytes(bad));
    EXPECT_TRUE(assetindex::read_textures(content).empty()) << bad;
  }
  support::write_test_file(content / "index" / "textures.json", util::as_bytes(text));
  EXPECT_EQ(assetindex::read_textures(content), assetindex::textures_from_text(text));
}

TEST(TextureIndexKeys, OnePrefixForEveryPaletteGivesTheKeysOfTheWholeHash) {
  // Every format and size class, with slices long enough, cut short and empty.
  for (std::uint32_t format = 1; format < 8; ++format)
    for (std::uint32_t wl : {0u, 2u, 7u})
      for (std::size_t cut : {std::size_t{0}, std::size_t{5}, std::size_t{1} << 20}) {
        const std::uint32_t param = 0x1234 | wl << 20 | (7 - wl) << 23 | format << 26 | 1u << 29 | 3u << 30;
        const Bytes texels = support::pattern(std::min<std::size_t>(cut, 1 << 18), format);
        const Bytes indices = support::pattern(std::min<std::size_t>(cut, 1 << 15), format + 8);
        const assetindex::KeyPrefix prefix(param, texels, indices);
        for (std::uint32_t seed = 0; seed < 3; ++seed) {
          const Bytes palette = support::pattern(seed == 0 ? 0 : cut / seed, seed + 20);
          EXPECT_EQ(prefix.with_palette(palette), texcache::texture_key(param, texels, indices, palette))
              << format << " " << wl << " " << cut << " " << seed;
        }
      }
}

TEST(TextureIndexFile, ReadRules) {
  // Names in text order: "+000...0ab" sorts before "AB", so AB wins; a name twice counts with its later
  // occurrence; names that are no key and values that are no string are passed over.
  const std::string text = R"({
    "+00000000000000000000ab": "plus",
    "AB": "upper",
    "0xab": "hex prefix",
    "-ab": "minus",
    "": "empty",
    "cd": 12,
    "ce": null,
    "cf": "first",
    "cf": "second",
    "0000000000000000000000001": "one"
  })";
  EXPECT_EQ(assetindex::textures_from_text(text),
            (assetindex::TextureIndex{{0xab, "upper"}, {0xcf, "second"}, {1, "one"}}));
}

TEST(TextureIndexFile, HexKeys) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> key;
  };
  const Case cases[] = {
      {"ab", 0xab},
      {"AB", 0xab},
      {"+ab", 0xab},
      {"00000000000000000000000000ab", 0xab},
      {"ffffffffffffffff", 0xffffffffffffffff},
      {"0ffffffffffffffff", 0xffffffffffffffff},
      {"10000000000000000", std::nullopt},  // 17 digits that do not fit
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-ab", std::nullopt},
      {"++ab", std::nullopt},
      {"0xab", std::nullopt},
      {" ab", std::nullopt},
      {"ab ", std::nullopt},
      {"abg", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(assetindex::parse_hex_key(c.text), c.key) << c.text;
}

TEST(TextureIndexFiles, WalkSortsAndKeepsOutOfLinksToFolders) {
  support::TestFolder root;
  const fs::path top = root / "assets";
  for (const char* rel : {"a-b", "a/b", "a/c/d", "b", "z/y"}) support::write_test_file(top / rel, util::as_bytes("x"));
  fs::create_directory_symlink(top, top / "a" / "loop");  // would never end if followed
  fs::create_symlink(top / "b", top / "z" / "link_to_file");
  fs::create_directory(top / "empty");
  const std::vector<fs::path> expected = {top / "a" / "b", top / "a" / "c" / "d", top / "a-b", top / "b",
                                          top / "z" / "link_to_file", top / "z" / "y"};
  EXPECT_EQ(assetindex::sorted_files(top), expected);
  EXPECT_TRUE(assetindex::sorted_files(root / "missing").empty());

  // A folder that cannot be listed is passed over (the superuser lists everything).
  if (::geteuid() != 0) {
    fs::permissions(top / "a" / "c", fs::perms::none);
    const auto listed = assetindex::sorted_files(top);
    fs::permissions(top / "a" / "c", fs::perms::owner_all);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), top / "a" / "c" / "d"), 0);
    EXPECT_EQ(listed.size(), expected.size() - 1);
  }

  EXPECT_EQ(assetindex::asset_path(top, top / "chr" / "face.nsbtx"), "chr/face");
  EXPECT_EQ(assetindex::asset_path(top, top / "a" / "b.c.nsbtx"), "a/b.c");
  EXPECT_EQ(assetindex::asset_path(top, top / "plain"), "plain");
  EXPECT_EQ(assetindex::asset_path(top, top / std::string("bad\xFF.bin")), "bad\xEF\xBF\xBD");
}

}  // namespace
