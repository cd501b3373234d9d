/*
 * Tests for sdk::load_engine_image and sdk::overlay_id_of_key. Each loader test writes an engine
 * folder into a fresh temporary folder: memory_map.json, static.bin and per-overlay .bin files. It
 * then checks the loaded static image, static base, overlay images and overlay infos, or the exact
 * error text. ContentFolder writes a well-formed folder, while the failure and member tests write
 * the map by hand to reach edge cases. The failure cases also fix the order of the loader's
 * checks: reading the map, parsing it, reading static.bin, then validating static.base.
 */
#include "natives/sdk/engine_image.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/test_folder.h"

namespace {

using support::ContentFolder;
using support::pattern;

// A static image and two overlays whose brace fields are id, load address, bytes, bss size, sinit
// start and sinit end. Overlay 12 has all info fields zero and leaves a gap after id 0, so ids
// need not be consecutive.
ContentFolder engine_fixture() {
  ContentFolder c;
  c.static_image = pattern(0x100, 1);
  c.overlays.push_back({0, 0x02100000, pattern(0x40, 2), 0x20, 0x02100010, 0x02100018});
  c.overlays.push_back({12, 0x02180000, pattern(0x24, 3), 0, 0, 0});
  return c;
}

// The JSON library's own message for a text it cannot parse.
std::string parser_text(const std::string& text) {
  // Valid JSON comes back as its dump rather than an error, so a case that wrongly parsed would
  // show up as a text mismatch instead of an exception.
  try {
    auto value = nlohmann::json::parse(text);
    return value.dump();
  } catch (const nlohmann::json::parse_error& e) {
    // what() is the library's whole message, prefix included, which the failure test checks
    // separately.
    return e.what();
  }
}

// static_base is left unset on the fixture, so the expected 0x02000000 is what ContentFolder
// writes by default.
TEST(EngineImage, LoadsStaticImageAndOverlays) {
  support::TestFolder dir;
  auto c = engine_fixture();
  c.write(dir.path());
  auto image = sdk::load_engine_image(dir.path());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->static_image, c.static_image);
  EXPECT_EQ(image->static_base, 0x02000000u);
  // The loader keeps the folder it was given, unchanged.
  EXPECT_EQ(image->content_folder, dir.path());
  ASSERT_EQ(image->overlays.size(), 2u);
  EXPECT_EQ(image->overlays.at(0).load_address, 0x02100000u);
  EXPECT_EQ(image->overlays.at(0).bytes, c.overlays[0].bytes);
  // Overlays are keyed by overlay id, not by position, so the second written overlay is found at
  // key 12.
  EXPECT_EQ(image->overlays.at(12).bytes, c.overlays[1].bytes);
  ASSERT_EQ(image->overlay_infos.size(), 2u);
  const auto& info = image->overlay_infos.at(0);
  EXPECT_EQ(info.bss_size, 0x20u);
  EXPECT_EQ(info.sinit_start, 0x02100010u);
  EXPECT_EQ(info.sinit_end, 0x02100018u);
}

// Each case opens a fresh folder. Case two has no static.bin yet gets the parser's text, so
// parsing comes before static.bin is read. Case three has a parsable map without a base and gets
// the static.bin error, so that read comes before the base check. Every remaining case fails on
// static.base.
TEST(EngineImage, FailuresInTheirOrder) {
  const std::string bad_json = "{\"static\": ";
  struct Case {
    const char* what;
    std::optional<std::string> map;  // none: no memory_map.json at all
    bool static_bin;
    std::string text;
  } cases[] = {
      {"no map, no static image", std::nullopt, false, "memory_map.json: No such file or directory"},
      {"map not JSON, no static image", bad_json, false, parser_text(bad_json)},
      {"map without a base, no static image", R"({"static":{}})", false, "static.bin: No such file or directory"},
      {"no static member", R"({"ov00":{"base":1}})", true, "memory_map: static.base"},
      {"map is an array", R"([1,2])", true, "memory_map: static.base"},
      {"static is not an object", R"({"static":5})", true, "memory_map: static.base"},
      {"base missing", R"({"static":{"size":4}})", true, "memory_map: static.base"},
      {"base negative", R"({"static":{"base":-1}})", true, "memory_map: static.base"},
      {"base a fraction", R"({"static":{"base":1.5}})", true, "memory_map: static.base"},
      {"base a string", R"({"static":{"base":"33554432"}})", true, "memory_map: static.base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::TestFolder dir;
    // The map is written only when the case gives one, so "no file" and "not JSON" are told apart.
    if (c.map) support::write_test_file(dir / "engine/memory_map.json", util::as_bytes(*c.map));
    // The static image's content is irrelevant here: every case that writes it fails on
    // static.base.
    if (c.static_bin) support::write_test_file(dir / "engine/static.bin", pattern(8, 1));
    auto image = sdk::load_engine_image(dir.path());
    // ASSERT ends the whole test at the first case that unexpectedly loads.
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), c.text);
  }
  // Guards the second case: parser_text must yield the library's error text, not a dump that would
  // match any other dump.
  EXPECT_TRUE(parser_text(bad_json).starts_with("[json.exception.parse_error"));
}

// A base of 0 is accepted, so the failure comes only from reading a folder where a file is
// expected, reported as the file name plus the system's text.
TEST(EngineImage, StaticImageThatIsAFolderFailsWithTheSystemText) {
  support::TestFolder dir;
  support::write_test_file(dir / "engine/memory_map.json", util::as_bytes(R"({"static":{"base":0}})"));
  std::filesystem::create_directories(dir / "engine/static.bin");
  auto image = sdk::load_engine_image(dir.path());
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "static.bin: Is a directory");
}

// Accepted keys are "ov" followed by at most one leading '+' and decimal digits, leading zeros
// allowed, up to 0xFFFFFFFF. Rejected are no digits, '-', "++", spaces, trailing letters,
// uppercase, other prefixes and values past 32 bits, such as 4294967296 (2^32).
TEST(EngineImage, OverlayKeys) {
  struct Case {
    const char* key;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {"ov00", 0},          {"ov7", 7},         {"ov07", 7},      {"ov+5", 5},     {"ov0000000012", 12},
      {"ov4294967295", 0xFFFFFFFF}, {"ov", {}},  {"ovl", {}},      {"ov-1", {}},    {"ov+", {}},
      {"ov4294967296", {}}, {"ov99999999999999999999", {}},      {"ov1a", {}},    {"ov 1", {}},
      {"ov++1", {}},        {"OV1", {}},        {"static", {}},   {"xov1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sdk::overlay_id_of_key(c.key), c.id) << c.key;
}

// Keys are applied in byte order, so "ov+5" comes before "ov05" and "ov07" before "ov7", and a
// later key of the same id overwrites the earlier one. Map keys that are not overlay keys ("ov",
// "ov-1", "ov4294967296") are ignored even though their files exist.
TEST(EngineImage, OverlayMembersAsTheMapGivesThem) {
  support::TestFolder dir;
  nlohmann::json map = {
      {"static", {{"base", 0x02000000}}},
      {"ov", {{"base", 1}}},
      {"ov-1", {{"base", 1}}},
      {"ov4294967296", {{"base", 1}}},
      {"ov+5", {{"base", 0x02050000}, {"bss", 4}}},         // file ov+5.bin
      {"ov05", {{"bss", 8}, {"sinit", {0x02000100}}}},      // no base: info only
      {"ov07", {{"base", 0x02070000}, {"bss", 1}}},
      {"ov7", {{"base", 0x02077000}, {"bss", 2}}},           // later in key order: replaces ov07
      {"ov08", {{"base", 0x02080000}}},                      // no file
      {"ov09", {{"base", 0x102090000}, {"bss", "big"}, {"sinit", "x"}}},  // cut to 32 bits
      {"ov10", {{"base", 0x02100000}, {"sinit", {-1, 0x02100008}}}},
      {"ov11", 17},
  };
  support::write_test_file(dir / "engine/memory_map.json", util::as_bytes(util::json_pretty(map)));
  support::write_test_file(dir / "engine/static.bin", pattern(4, 0));
  // Files exist for every key except ov08, so the map alone decides what loads.
  for (const char* name : {"ov.bin", "ov-1.bin", "ov4294967296.bin", "ov+5.bin", "ov05.bin", "ov07.bin",
                           "ov7.bin", "ov09.bin", "ov10.bin", "ov11.bin"})
    support::write_test_file(dir / "engine" / name, support::bytes_of(name));
  auto image = sdk::load_engine_image(dir.path());
  ASSERT_TRUE(image) << image.error();

  // Keys are sorted before comparing, so the result does not depend on the containers' iteration
  // order.
  auto keys_of = [](const auto& m) {
    std::vector<std::uint32_t> keys;
    for (const auto& [k, v] : m) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  // 8 has no file, 11 is not an object, and ov05 has no base, so it leaves ov+5's image under id
  // 5.
  EXPECT_EQ(keys_of(image->overlays), (std::vector<std::uint32_t>{5, 7, 9, 10}));
  // An info entry exists for every valid overlay key, including 8 (no file) and 11 (the value 17).
  EXPECT_EQ(keys_of(image->overlay_infos), (std::vector<std::uint32_t>{5, 7, 8, 9, 10, 11}));

  EXPECT_EQ(image->overlays.at(5).bytes, support::bytes_of("ov+5.bin"));
  EXPECT_EQ(image->overlays.at(5).load_address, 0x02050000u);
  // ov05 comes after ov+5 in key order and has no base: the image of ov+5 stays, the info is ov05's.
  EXPECT_EQ(image->overlay_infos.at(5).bss_size, 8u);
  EXPECT_EQ(image->overlay_infos.at(5).sinit_start, 0x02000100u);
  // A one-element sinit list leaves the end at 0.
  EXPECT_EQ(image->overlay_infos.at(5).sinit_end, 0u);

  EXPECT_EQ(image->overlays.at(7).bytes, support::bytes_of("ov7.bin"));
  EXPECT_EQ(image->overlays.at(7).load_address, 0x02077000u);
  EXPECT_EQ(image->overlay_infos.at(7).bss_size, 2u);

  // The base 0x102090000 keeps only its low 32 bits, 0x02090000; the string bss "big" and sinit
  // "x" read as 0.
  EXPECT_EQ(image->overlays.at(9).load_address, 0x02090000u);
  EXPECT_EQ(image->overlay_infos.at(9).bss_size, 0u);
  EXPECT_EQ(image->overlay_infos.at(9).sinit_start, 0u);
  // -1 is not taken as an address and becomes 0, while the list's second element is still read.
  EXPECT_EQ(image->overlay_infos.at(10).sinit_start, 0u);
  EXPECT_EQ(image->overlay_infos.at(10).sinit_end, 0x02100008u);
  EXPECT_EQ(image->overlay_infos.at(11).bss_size, 0u);
}

TEST(EngineImage, StaticOnlyMapGivesNoOverlays) {
  support::TestFolder dir;
  ContentFolder c;
  c.static_image = pattern(0x20, 9);
  c.static_base = 0x02004000;
  c.write(dir.path());
  auto image = sdk::load_engine_image(dir.path());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->static_base, 0x02004000u);
  EXPECT_TRUE(image->overlays.empty());
  EXPECT_TRUE(image->overlay_infos.empty());
}

}  // namespace
