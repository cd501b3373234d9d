// The speaker lookup: the name match rule against FIPS SHA-1 vectors and sha1sum, and the native's
// choice of the game entry whose name the game's routine then receives.
#include "natives/game/speaker.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/rom.h"
#include "support/jump_stub.h"
#include "support/native_machine.h"

namespace {

using natives::name_matches;

// Uses size(), so embedded NULs are part of the name.
util::ByteView view(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// The digest as the coreutils tool prints it, when the tool is there.
std::optional<std::string> sha1sum(const std::string& text) {
  // The file name is fixed, so each call overwrites the previous text.
  const std::string path = testing::TempDir() + "speaker_name";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  } else {
    return std::nullopt;
  }
  // The path is single-quoted for the shell, and the unique_ptr closes the pipe with pclose on
  // every return.
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("sha1sum '" + path + "'").c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  char digits[41] = {};
  // The first 40 characters of the output are the hex digest; shorter output gives no digest.
  if (std::fread(digits, 1, 40, pipe.get()) != 40) return std::nullopt;
  return std::string(digits, 40);
}

TEST(SpeakerNameMatch, DigestPrefixesFollowFipsVectors) {
  struct Case {
    std::string name, digest;
  };
  const Case fips[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const Case& c : fips) {
    const auto name = view(c.name);
    EXPECT_TRUE(name_matches(name, "sha1:" + c.digest)) << c.name;
    EXPECT_TRUE(name_matches(name, "sha1:" + c.digest.substr(0, 8))) << c.name;
    // "sha1:" with no digits is an empty prefix, and it matches every name.
    EXPECT_TRUE(name_matches(name, "sha1:")) << c.name;
    std::string upper = c.digest.substr(0, 8);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Matching is case-sensitive against lowercase hex, so an uppercased prefix matches only when
    // it has no letters, as in none of these three.
    EXPECT_EQ(name_matches(name, "sha1:" + upper), upper == c.digest.substr(0, 8)) << c.name;
    // 41 digits is longer than any SHA-1 digest, so no name can match.
    EXPECT_FALSE(name_matches(name, "sha1:" + c.digest + "0")) << "longer than a digest";
    std::string wrong = c.digest.substr(0, 8);
    // Changing just the eighth digit must be enough to break the match.
    wrong[7] = wrong[7] == '0' ? '1' : '0';
    EXPECT_FALSE(name_matches(name, "sha1:" + wrong)) << c.name;
  }
}

TEST(SpeakerNameMatch, DigestsAgreeWithSha1sum) {
  for (const std::string& name : std::vector<std::string>{"Rin", "\xE3\x83\xAA\xE3\x83\xB3", "name with spaces", std::string(64, 'x')}) {
    const auto digest = sha1sum(name);
    // Without the tool the remaining names are skipped as well.
    if (!digest) GTEST_SKIP() << "no sha1sum";
    EXPECT_TRUE(name_matches(view(name), "sha1:" + *digest)) << name;
    EXPECT_TRUE(name_matches(view(name), "sha1:" + digest->substr(0, 12))) << name;
  }
}

TEST(SpeakerNameMatch, PlainCandidatesCompareWholeNames) {
  struct Case {
    std::string name, candidate;
    bool match;
  };
  const Case cases[] = {
      {"Rin", "Rin", true},       {"Rin", "Ri", false},      {"Ri", "Rin", false}, {"rin", "Rin", false},
      {"sha1", "sha1", true},     {"sha1:", "sha1:", true},  {"", "", true},        {"Rin", "", false},
      {std::string("R\0n", 3), std::string("R\0n", 3), true}, {std::string("R\0n", 3), "R", false},
  };
  // Plain candidates need every byte equal, including case and embedded NULs; an empty candidate
  // matches only an empty name.
  for (const Case& c : cases) EXPECT_EQ(name_matches(view(c.name), c.candidate), c.match) << c.name << " / " << c.candidate;
}

constexpr std::uint32_t kLookup = 0x020507FC;
constexpr std::uint32_t kTable = 0x020E4000;  // seven (name pointer, …) entries
constexpr std::uint32_t kIds = 0x020E4100;    // the id of entry k at +8k
constexpr std::uint32_t kNames = 0x020E4200;  // entry k's name at +0x80k
constexpr std::uint32_t kArgument = 0x020E5000;
// The recording stub returns the value written at kRecordResult, so the native must hand the game
// routine's answer back unchanged.
constexpr std::uint32_t kGameResult = 0x5A;

class SpeakerLookup : public support::NativeMachine {
 protected:
  void SetUp() override {
    GUEST_KIT_REQUIRE_ROUTINES();
    // These literal words are where the native finds the table and the id bytes.
    kit.plant(0x02050860, kTable);
    kit.plant(0x02050864, kIds);
    NativeMachine::SetUp();
    // The jump is planted after the base SetUp, once the bus exists, so the lookup address runs
    // the recording routine.
    support::plant_jump(bus(), kLookup, kit.routine(support::Routine::RecordArgs));
    ram::write32(bus(), support::kRecordResult, kGameResult);
    for (std::uint32_t k = 0; k < 7; ++k) {
      ram::write32(bus(), kTable + 8 * k, name_at(k));
      // Names come from the member array, so a case can swap them before calling SetUp.
      put(name_at(k), names[k] + std::string(1, '\0'));
      ram::write8(bus(), kIds + 8 * k, ids[k]);
    }
  }
  // For example, entry 5's name lives at kNames + 0x280.
  static std::uint32_t name_at(std::uint32_t k) { return kNames + 0x80 * k; }

  // The name pointer the game's routine received, or none when it was not called once.
  std::optional<std::uint32_t> passed(const std::string& spoken) {
    // Resets the record at kRecordBase, so the calls counted come from this lookup.
    ram::write32(bus(), support::kRecordBase, 0);
    put(kArgument, spoken + std::string(1, '\0'));
    // Arguments 1 to 3 are distinct values, so the check below sees that they reach the game
    // unchanged.
    const std::uint32_t result = call(kLookup, {kArgument, 0x11, 0x22, 0x33});
    const support::RecordedCall rec = support::recorded_call(bus());
    EXPECT_EQ(result, kGameResult);
    EXPECT_EQ(charged, 0u + stub_units) << "the native charges nothing of its own";
    EXPECT_TRUE(ram::hook_marked(bus(), kLookup));
    // Register 0 is the name pointer that the native may have replaced.
    if (rec.calls != 1 || rec.registers[1] != 0x11 || rec.registers[3] != 0x33) return std::nullopt;
    return rec.registers[0];
  }

  std::array<std::string, 7> names{"Rin", "Sora", "Kai", "Narrator", "Sora", "Mei", "Crowd"};
  // Entry 1's byte is -2 as a signed byte, like the fixed ids of entries 3 and 6, whose bytes (0x33)
  // are never read.
  std::array<std::uint8_t, 7> ids{4, 0xFE, 7, 0x33, 5, 9, 0x33};
  std::uint64_t stub_units = 0;
};

TEST_F(SpeakerLookup, HandsTheGameItsOwnNameWhenEveryCandidateAgrees) {
  // The interpreted stub's cost, for telling the native's own charge apart.
  machine->speakers.clear();
  // Measured with no speaker table, so the native passes the argument through and charged is the
  // stub's cost alone.
  ram::write32(bus(), support::kRecordBase, 0);
  put(kArgument, std::string("x\0", 2));
  call(kLookup, {kArgument, 0x11, 0x22, 0x33});
  stub_units = charged;

  // Digest prefixes of two entries that share their first two digits, found by trying names.
  std::string twin_a, twin_b;
  // twin_a is "Twin0"; twin_b is the first later name whose digest starts with the same two hex
  // digits.
  for (int i = 0; twin_b.empty(); ++i) {
    const std::string candidate = "Twin" + std::to_string(i);
    if (twin_a.empty()) twin_a = candidate;
    else if (extract::hex_digest(util::sha1(view(candidate))).substr(0, 2) ==
             extract::hex_digest(util::sha1(view(twin_a))).substr(0, 2))
      twin_b = candidate;
  }
  // This prefix fits both twins, which the case below places at entries 2 and 4.
  const std::string twin_prefix = "sha1:" + extract::hex_digest(util::sha1(view(twin_b))).substr(0, 2);
  const std::string kai_digest = extract::hex_digest(util::sha1(view(std::string("Kai"))));
  // 70 bytes, past the 64-byte key length the cases check.
  const std::string long_name(70, 'L');

  struct Case {
    const char* name;
    natives::SpeakerMap speakers;
    std::string spoken;
    std::optional<std::uint32_t> entry;  // the entry whose name is passed; none: the argument as given
    std::array<std::string, 7> names{"Rin", "Sora", "Kai", "Narrator", "Sora", "Mei", "Crowd"};
  };
  const Case cases[] = {
      {"no speaker table", {}, "Ren", {}},
      {"a name the table does not hold", {{"Ren", {"Rin"}}}, "Rem", {}},
      {"an exact candidate", {{"Ren", {"Kai"}}}, "Ren", 2},
      {"the first of two entries with the same name", {{"Ren", {"Sora"}}}, "Ren", 1},
      {"sha1: alone matches entry 0", {{"Ren", {"sha1:"}}}, "Ren", 0},
      {"eight digits of a digest", {{"Ren", {"sha1:" + kai_digest.substr(0, 8)}}}, "Ren", 2},
      {"a whole digest", {{"Ren", {"sha1:" + kai_digest}}}, "Ren", 2},
      {"an earlier entry with the same digits wins",
       {{"Ren", {twin_prefix}}}, "Ren", 2,
       {"Rin", "Sora", twin_a, "Narrator", twin_b, "Mei", "Crowd"}},
      {"a candidate without an entry", {{"Ren", {"Kai", "Nobody"}}}, "Ren", {}},
      {"two candidates with different ids", {{"Ren", {"Kai", "Mei"}}}, "Ren", {}},
      {"two candidates with the same entry", {{"Ren", {"Kai", "Kai"}}}, "Ren", 2},
      {"entries 3 and 6 share the fixed id", {{"Ren", {"Narrator", "Crowd"}}}, "Ren", 3},
      {"entries 6 and 3: the first candidate's entry", {{"Ren", {"Crowd", "Narrator"}}}, "Ren", 6},
      {"a read id of -2 equals the fixed one", {{"Ren", {"Narrator", "Sora"}}}, "Ren", 3},
      {"a name past 64 bytes is looked up by its first 64", {{long_name.substr(0, 64), {"Mei"}}}, long_name, 5},
      {"the whole long name is not a key", {{long_name, {"Mei"}}}, long_name, {}},
  };
  // Names must be set before SetUp, which writes them into guest memory.
  for (const Case& c : cases) {
    names = c.names;
    SetUp();
    machine->speakers = c.speakers;
    const std::optional<std::uint32_t> got = passed(c.spoken);
    ASSERT_TRUE(got.has_value()) << c.name;
    // The expected pointer is the chosen entry's name or, with no entry, the argument itself.
    EXPECT_EQ(*got, c.entry ? name_at(*c.entry) : kArgument) << c.name;
  }
}

TEST_F(SpeakerLookup, FindsTheFirstMatchingEntryPerCandidate) {
  const std::vector<std::string> candidates = {"Sora", "Nobody", "sha1:", "Crowd"};
  const auto found = natives::find_speaker_entries(*machine, candidates);
  using E = natives::SpeakerEntry;
  // "Sora" gives entry 1, not 4, with byte 0xFE read as -2; "Crowd" gives entry 6 with -2 even
  // though its stored byte is 0x33.
  const std::vector<std::optional<E>> expected = {E{name_at(1), -2}, std::nullopt, E{name_at(0), 4}, E{name_at(6), -2}};
  EXPECT_EQ(found, expected);
}

}  // namespace
