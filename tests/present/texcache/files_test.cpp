#include "present/texcache/files.h"

#include <gtest/gtest.h>
#include <png.h>

#include <bit>
#include <cmath>
#include <csetjmp>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "present/texcache/fsr.h"
#include "present/texcache/prepare.h"
#include "support/file_fault.h"
#include "support/test_folder.h"
#include "util.h"

namespace {

namespace fs = std::filesystem;
using texcache::Rgba8Image;
using texcache::RgbaF32;
using texcache::RgbaF32Image;

// A PNG of any colour type and depth written straight with libpng, rows given packed as the format
// stores them.
struct PngImage {
  std::uint32_t width, height;
  int colour_type, depth;
  std::vector<std::vector<std::uint8_t>> rows;
  std::vector<png_color> palette = {};
  std::vector<std::uint8_t> transparency = {};
  bool interlaced = false;
};

std::vector<std::uint8_t> make_png(const PngImage& image) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng refused the fixture";
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, image.width, image.height, image.depth, image.colour_type,
               image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!image.palette.empty()) png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
  if (!image.transparency.empty())
    png_set_tRNS(png, info, image.transparency.data(), static_cast<int>(image.transparency.size()), nullptr);
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (const auto& r : image.rows) rows.push_back(const_cast<png_bytep>(r.data()));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void put(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(util::write_file(path, bytes));
}

std::vector<std::uint8_t> rgba(std::initializer_list<std::uint8_t> bytes) { return bytes; }

TEST(TexcacheFiles, CandidatesRefuseNamesThatLeaveTheirFolder) {
  const fs::path folder = "/mods";
  const fs::path by_key = "/mods/textures/00000000000abcde.png";
  struct Case {
    std::optional<std::string> name;
    std::optional<fs::path> named;
  };
  for (const Case& c : {Case{std::nullopt, std::nullopt},
                        Case{"model/tex@pal", fs::path("/mods/textures/model/tex@pal.png")},
                        Case{"a b/c.d/e", fs::path("/mods/textures/a b/c.d/e.png")},
                        Case{"", std::nullopt}, Case{"/etc/passwd", std::nullopt}, Case{"../up", std::nullopt},
                        Case{"a/../../up", std::nullopt}, Case{"a/./b", std::nullopt}, Case{"a//b", std::nullopt},
                        Case{"a/", std::nullopt}, Case{".", std::nullopt}, Case{std::string("a\0b", 3), std::nullopt},
                        Case{"a\nb", std::nullopt}, Case{"a\x7f", std::nullopt}, Case{"a\\..\\b", std::nullopt}}) {
    std::vector<fs::path> want;
    if (c.named) want.push_back(*c.named);
    want.push_back(by_key);
    EXPECT_EQ(texcache::candidate_paths(folder, "textures", 0xabcde, c.name), want) << c.name.value_or("(none)");
  }
}

TEST(TexcacheFiles, LoadsEveryColourType) {
  support::TestFolder dir;
  struct Case {
    const char* what;
    PngImage png;
    std::vector<std::uint8_t> want;  // RGBA8 of the whole image
  };
  const std::vector<png_color> palette{{10, 20, 30}, {200, 100, 50}, {1, 2, 3}};
  const Case cases[] = {
      {"palette with transparency", {3, 1, PNG_COLOR_TYPE_PALETTE, 8, {{0, 1, 2}}, palette, {0, 128}},
       rgba({10, 20, 30, 0, 200, 100, 50, 128, 1, 2, 3, 255})},
      {"4-bit palette", {3, 1, PNG_COLOR_TYPE_PALETTE, 4, {{0x21, 0x00}}, palette},
       rgba({1, 2, 3, 255, 200, 100, 50, 255, 10, 20, 30, 255})},
      {"16-bit RGBA", {1, 1, PNG_COLOR_TYPE_RGBA, 16, {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}}},
       rgba({0x12, 0x56, 0x9A, 0xDE})},
      {"16-bit grey", {2, 1, PNG_COLOR_TYPE_GRAY, 16, {{0xAB, 0xFF, 0x01, 0x00}}},
       rgba({0xAB, 0xAB, 0xAB, 255, 1, 1, 1, 255})},
      {"1-bit grey", {3, 1, PNG_COLOR_TYPE_GRAY, 1, {{0xA0}}},
       rgba({255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255})},
      {"2-bit grey", {2, 1, PNG_COLOR_TYPE_GRAY, 2, {{0x60}}}, rgba({0x55, 0x55, 0x55, 255, 0xAA, 0xAA, 0xAA, 255})},
      {"4-bit grey", {2, 1, PNG_COLOR_TYPE_GRAY, 4, {{0xF1}}}, rgba({255, 255, 255, 255, 0x11, 0x11, 0x11, 255})},
      {"8-bit grey", {1, 1, PNG_COLOR_TYPE_GRAY, 8, {{77}}}, rgba({77, 77, 77, 255})},
      {"RGB", {2, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3, 4, 5, 6}}}, rgba({1, 2, 3, 255, 4, 5, 6, 255})},
      {"grey and alpha", {1, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{9, 0}, {10, 99}}}, rgba({9, 9, 9, 0, 10, 10, 10, 99})},
      {"RGBA interlaced", {2, 2, PNG_COLOR_TYPE_RGBA, 8, {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}}, {}, {}, true},
       rgba({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
  };
  std::uint64_t key = 1;
  for (const Case& c : cases) {
    put(dir / "textures" / fmt::format("{:016x}.png", key), make_png(c.png));
    const auto image = texcache::load_mod(dir.path(), "textures", key, std::nullopt);
    ASSERT_TRUE(image) << c.what;
    EXPECT_EQ(image->width, c.png.width) << c.what;
    EXPECT_EQ(image->height, c.png.height) << c.what;
    EXPECT_EQ(image->pixels, c.want) << c.what;
    ++key;
  }
}

TEST(TexcacheFiles, BrokenOrOversizedCandidatesFallThrough) {
  support::TestFolder dir;
  const auto good = make_png({1, 1, PNG_COLOR_TYPE_RGB, 8, {{7, 8, 9}}});
  auto truncated = make_png({64, 64, PNG_COLOR_TYPE_RGB, 8, std::vector<std::vector<std::uint8_t>>(64, std::vector<std::uint8_t>(192, 3))});
  truncated.resize(truncated.size() / 2);
  auto corrupt = good;
  for (std::size_t i = 33; i < corrupt.size(); ++i) corrupt[i] ^= 0x5A;
  const auto wide = make_png({4097, 1, PNG_COLOR_TYPE_GRAY, 1, {std::vector<std::uint8_t>(513)}});
  const std::string name = "dir/tex";
  const fs::path named = dir / "textures" / "dir" / "tex.png";
  const fs::path by_key = dir / "textures" / "0000000000000042.png";
  put(by_key, good);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> named_bytes;
    bool message;
  };
  for (const Case& c : {Case{"truncated", truncated, false}, Case{"corrupt", corrupt, false},
                        Case{"not a PNG", rgba({1, 2, 3}), false}, Case{"empty", {}, false},
                        Case{"wider than 4096", wide, true}}) {
    put(named, c.named_bytes);
    testing::internal::CaptureStderr();
    const auto image = texcache::load_mod(dir.path(), "textures", 0x42, name);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(image) << c.what;
    EXPECT_EQ(image->pixels, rgba({7, 8, 9, 255})) << c.what;
    EXPECT_EQ(err, c.message ? "replacement image " + named.string() + " is too large; skipped\n" : "") << c.what;
  }
  // The named image comes first when it decodes; a smaller side limit passes over a larger image.
  put(named, make_png({2, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 1, 1, 2, 2, 2}}}));
  EXPECT_EQ(texcache::load_mod(dir.path(), "textures", 0x42, name)->width, 2u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(texcache::load_mod(dir.path(), "textures", 0x42, name, 1)->width, 1u);
  testing::internal::GetCapturedStderr();
  // Nothing that decodes: none.
  EXPECT_FALSE(texcache::load_mod(dir.path(), "sprites", 0x42, name));
  fs::remove(by_key);
  put(named, corrupt);
  EXPECT_FALSE(texcache::load_mod(dir.path(), "textures", 0x42, name));
}

RgbaF32Image small_image(float red) {
  return {2, 1, {RgbaF32{red, 0.5f, 0, 1}, RgbaF32{0, 0, 1, 0}}};
}

TEST(TexcacheFiles, DumpsAreWrittenOnceAndReadBack) {
  support::TestFolder dir;
  const std::string name = "ui/menu.nsbtx/frame@frame_pl";
  texcache::write_png(dir.path(), "textures", 7, name, small_image(1));
  const fs::path path = dir / "textures" / "ui" / "menu.nsbtx" / "frame@frame_pl.png";
  ASSERT_TRUE(fs::is_regular_file(path));
  EXPECT_TRUE(texcache::dump_exists(dir.path(), "textures", 7, name));
  EXPECT_FALSE(texcache::dump_exists(dir.path(), "textures", 7, std::nullopt));
  const auto back = texcache::load_mod(dir.path(), "textures", 7, name);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, texcache::to_rgba8(small_image(1)).pixels);
  // A second texture, or the same one again, never replaces the file.
  const auto before = util::read_file(path);
  texcache::write_png(dir.path(), "textures", 8, name, small_image(0));
  EXPECT_EQ(util::read_file(path), before);
  // Whatever the player put there stays, even if it is no PNG.
  put(dir / "textures" / "0000000000000009.png", rgba({1}));
  texcache::write_png(dir.path(), "textures", 9, std::nullopt, small_image(0));
  EXPECT_EQ(util::read_file(dir / "textures" / "0000000000000009.png"), util::Bytes{1});
  // Only the dump remains in the folder: no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}), 1);
}

TEST(TexcacheFiles, FailedDumpsLeaveNothingAndSayItOnce) {
  support::TestFolder dir;
  texcache::rearm_dump_warning();
  // A file where the category folder should be: the folder cannot be made.
  put(dir / "blocked" / "textures", rgba({0}));
  testing::internal::CaptureStderr();
  texcache::write_png(dir / "blocked", "textures", 1, std::nullopt, small_image(1));
  texcache::write_png(dir / "blocked", "textures", 2, std::nullopt, small_image(1));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind("cannot write image dumps: cannot create ", 0), 0u) << err;

  // Writing the data or linking it into place fails: no file, whole or half, is left behind.
  for (const util::FileStep step : {util::FileStep::Write, util::FileStep::Rename}) {
    texcache::rearm_dump_warning();
    support::TestFolder scratch;
    support::FileFaults faults(support::fail_nth(step, 1, true));
    testing::internal::CaptureStderr();
    texcache::write_png(scratch.path(), "textures", 3, std::nullopt, small_image(1));
    texcache::write_png(scratch.path(), "textures", 4, std::nullopt, small_image(1));
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(fs::is_empty(scratch / "textures"));
    // Once the disk recovers the dump is written.
    faults.set({});
    texcache::write_png(scratch.path(), "textures", 3, std::nullopt, small_image(1));
    EXPECT_TRUE(texcache::load_mod(scratch.path(), "textures", 3, std::nullopt));
  }
}

// A dump whose own name nearly fills the folder's 255-byte limit: its temporary file must still fit,
// and when a step fails the message names the dump, never the temporary file.
TEST(TexcacheFiles, DumpsWithLongNamesAreWrittenAndNamedInFailures) {
  const std::string name = "chr/" + std::string(247, 'n');  // the dump file's name is 251 bytes
  support::TestFolder dir;
  texcache::write_png(dir.path(), "textures", 11, name, small_image(1));
  const fs::path path = dir / "textures" / "chr" / (std::string(247, 'n') + ".png");
  ASSERT_EQ(path.filename().string().size(), 251u);
  EXPECT_TRUE(texcache::load_mod(dir.path(), "textures", 11, name));
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}), 1);

  // Writing the data or linking it into place fails: the dump already there beside it is untouched, no
  // temporary file is left, and the message names the dump.
  for (const auto& [step, what] : {std::pair{util::FileStep::Write, "cannot write"}, std::pair{util::FileStep::Rename, "cannot create"}}) {
    texcache::rearm_dump_warning();
    support::TestFolder scratch;
    texcache::write_png(scratch.path(), "textures", 12, "chr/other", small_image(0));
    const fs::path other = scratch / "textures" / "chr" / "other.png";
    const auto before = util::read_file(other);
    ASSERT_TRUE(before);
    support::FileFaults faults(support::fail_nth(step, 1));
    testing::internal::CaptureStderr();
    texcache::write_png(scratch.path(), "textures", 11, name, small_image(1));
    const std::string err = testing::internal::GetCapturedStderr();
    const fs::path dump = scratch / "textures" / "chr" / (std::string(247, 'n') + ".png");
    EXPECT_EQ(err, fmt::format("cannot write image dumps: {} {}: Input/output error\n", what, dump.string()));
    EXPECT_EQ(util::read_file(other), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(other.parent_path()), fs::directory_iterator{}), 1);
  }
}

TEST(TexcacheFiles, RacingWritersLeaveOneWholeDump) {
  support::TestFolder dir;
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      texcache::write_png(dir.path(), "textures", 5, std::nullopt, small_image(static_cast<float>(i) / 8));
    });
  }
  for (auto& w : writers) w.join();
  const auto image = texcache::load_mod(dir.path(), "textures", 5, std::nullopt);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "textures"), fs::directory_iterator{}), 1);
}

// ---- Conversions.

TEST(TexcacheImage, ChannelConversionsRoundHalvesAwayAndMapNanToZero) {
  struct Case {
    float v;
    std::uint32_t k, want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (const Case& c : {Case{0.5f, 255, 128}, Case{0.5f, 31, 16}, Case{0.25f, 2, 1}, Case{0.75f, 2, 2}, Case{-0.1f, 255, 0},
                        Case{1.2f, 255, 255}, Case{nan, 255, 0}, Case{nan, 31, 0}, Case{inf, 31, 31},
                        Case{-inf, 31, 0}, Case{1e-9f, 255, 0}}) {
    EXPECT_EQ(texcache::unit_to_int(c.v, c.k), c.want) << c.v << " x " << c.k;
  }
  const RgbaF32Image image{1, 1, {RgbaF32{nan, 0.5f, 2, 127.5f / 255}}};
  EXPECT_EQ(texcache::to_rgba8(image).pixels, rgba({0, 128, 255, 128}));
  // Against the C library's rounding over a sweep of the floats between 0 and 1 (every 509th bit
  // pattern, so every exponent and many mantissas) and every exact half of both scales.
  for (std::uint32_t bits = 1; bits < 0x3F800000u; bits += 509) {
    const float v = std::bit_cast<float>(bits);
    for (const std::uint32_t k : {31u, 255u})
      ASSERT_EQ(texcache::unit_to_int(v, k), static_cast<std::uint32_t>(std::lround(static_cast<double>(v) * k))) << bits;
  }
  for (const std::uint32_t k : {31u, 255u})
    for (std::uint32_t n = 1; n < 2 * k; n += 2) {
      const float half = static_cast<float>(n) / static_cast<float>(2 * k);
      EXPECT_EQ(texcache::unit_to_int(half, k), static_cast<std::uint32_t>(std::lround(static_cast<double>(half) * k)));
    }
}

TEST(TexcacheImage, ResampleToRgb555) {
  // One pixel to any size: that colour everywhere.
  const Rgba8Image one{1, 1, rgba({255, 132, 0, 200})};
  for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{7u, 3u}, std::pair{64u, 64u}}) {
    const auto out = texcache::resample_to_rgb555(one, w, h);
    ASSERT_EQ(out.size(), std::size_t{w} * h);
    for (const std::uint32_t word : out) EXPECT_EQ(word, 31u | 16u << 5 | 0x8000u);
  }
  // Two pixels to four: centres at 0, 0.25, 0.75 and 1 of the way, clamped at the edges; alpha from
  // one half up sets bit 15.
  const Rgba8Image two{2, 1, rgba({0, 0, 0, 0, 255, 0, 0, 255})};
  EXPECT_EQ(texcache::resample_to_rgb555(two, 4, 1), (std::vector<std::uint32_t>{0, 8, 23 | 0x8000u, 31 | 0x8000u}));
  // Down: 4x2 to 2x1 averages the four around each centre.
  const Rgba8Image four{4, 2, std::vector<std::uint8_t>(32, 0)};
  EXPECT_EQ(texcache::resample_to_rgb555(four, 2, 1), (std::vector<std::uint32_t>{0, 0}));
  // An empty or inconsistent image gives transparent words.
  EXPECT_EQ(texcache::resample_to_rgb555(Rgba8Image{}, 2, 2), std::vector<std::uint32_t>(4, 0));
  EXPECT_EQ(texcache::resample_to_rgb555(Rgba8Image{2, 2, rgba({1, 2, 3})}, 1, 1), std::vector<std::uint32_t>(1, 0));
}

// ---- Textures from VRAM and the per-texture job.

// Banks A (texture image slot 0) and E (texture palette slots 0-3) mapped; a direct-colour 8x8 texture
// at offset 0 whose texel (s, t) is red s*4 and green t*4, transparent on the diagonal, and a 16-colour
// 8x8 one at 0x100 using palette 1 (colour 0 transparent).
vram::VramBanks texture_banks() {
  vram::VramBanks banks;
  vram::set_control(banks, 0, 0x83);
  vram::set_control(banks, 4, 0x83);
  auto put16 = [&](std::uint32_t at, std::uint16_t v) {
    banks.bytes[at] = static_cast<std::uint8_t>(v);
    banks.bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  for (std::uint32_t t = 0; t < 8; ++t)
    for (std::uint32_t s = 0; s < 8; ++s)
      put16(vram::kBankOffset[0] + (t * 8 + s) * 2, static_cast<std::uint16_t>((s == t ? 0 : 0x8000) | (s * 4) | (t * 4) << 5));
  for (std::uint32_t i = 0; i < 32; ++i) banks.bytes[vram::kBankOffset[0] + 0x100 + i] = static_cast<std::uint8_t>(0x10 | (i & 1));
  put16(vram::kBankOffset[4] + 32 + 2, 0x7C00);  // palette 1, colour 1: blue
  return banks;
}

constexpr std::uint32_t kDirect = 7u << 26;                    // 8x8 direct colour at 0
constexpr std::uint32_t kSixteen = 3u << 26 | 1u << 29 | 0x20;  // 8x8 16-colour at 0x100, colour 0 clear

TEST(TexcacheImage, DecodesTexturesAsTheEngineSamplesThem) {
  const vram::VramBanks banks = texture_banks();
  EXPECT_EQ(texcache::read_vram_u16(banks, 34), 0x7C00);
  const RgbaF32Image direct = texcache::decode_texture(banks, kDirect, 0);
  ASSERT_EQ(direct.width, 8u);
  ASSERT_EQ(direct.height, 8u);
  EXPECT_EQ(direct.at(3, 3), (RgbaF32{0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(direct.at(7, 2).r, 28.0f / 31);
  EXPECT_FLOAT_EQ(direct.at(7, 2).g, 8.0f / 31);
  EXPECT_EQ(direct.at(7, 2).a, 1.0f);
  const RgbaF32Image sixteen = texcache::decode_texture(banks, kSixteen, 2);
  // Byte 0x10: the low nibble (colour 0, transparent) is the left texel.
  EXPECT_EQ(sixteen.at(0, 0), (RgbaF32{0, 0, 0, 0}));
  EXPECT_EQ(sixteen.at(1, 0), (RgbaF32{0, 0, 1, 1}));
  EXPECT_EQ(sixteen.at(2, 0), (RgbaF32{0, 0, 1, 1}));  // 0x11: both colour 1
}

TEST(TexcacheImage, PreparedTexturesDumpTheDsTextureAndPreferTheMod) {
  support::TestFolder dir;
  const vram::VramBanks banks = texture_banks();
  const texcache::TextureIndex index{{0x99, "model/tex@pal"}};
  const std::optional<fs::path> dumps = dir / "dumps", mods = dir / "mods", none;
  // No mod: the enhanced texture at four times, and the dump holds the DS texture itself.
  const texcache::PrepareContext plain{banks, dumps, none, index, 0.25f, 0.0f};
  const auto enhanced = texcache::prepare_texture(plain, 0x99, kDirect, 0);
  EXPECT_EQ(enhanced.key, 0x99u);
  EXPECT_EQ(enhanced.width, 32u);
  EXPECT_EQ(enhanced.height, 32u);
  EXPECT_EQ(enhanced.pixels.size(), 32u * 32 * 4);
  EXPECT_GE(enhanced.milliseconds, 0.0);
  const auto dumped = texcache::load_mod(*dumps, "textures", 0x99, "model/tex@pal");
  ASSERT_TRUE(dumped);
  EXPECT_EQ(dumped->pixels, texcache::to_rgba8(texcache::decode_texture(banks, kDirect, 0)).pixels);
  EXPECT_TRUE(fs::exists(*dumps / "textures" / "model" / "tex@pal.png"));
  // With the dump folder as the mods folder, the player's image comes back unchanged at its size.
  const texcache::PrepareContext modded{banks, none, dumps, index, 0.25f, 0.0f};
  const auto replaced = texcache::prepare_texture(modded, 0x99, kDirect, 0);
  EXPECT_EQ(replaced.width, 8u);
  EXPECT_EQ(replaced.pixels, dumped->pixels);
  // A mods folder without the image: the enhancement again.
  const texcache::PrepareContext missing{banks, none, mods, index, 0.25f, 0.0f};
  EXPECT_EQ(texcache::prepare_texture(missing, 0x99, kDirect, 0).pixels, enhanced.pixels);
}

}  // namespace
