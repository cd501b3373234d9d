/*
 * Checks the profiler, which folds samples of per-address instruction counts, each tagged with the
 * overlays loaded at the time, into rows of module, address, label, source and count, largest
 * count first. write_profile reads a labels CSV, writes the rows as CSV, and adds a raw file only
 * when TD_PROFILE_RAW names one. It prints a one-line summary, or reports files it cannot write on
 * stderr instead. parse_labels, overlay_module and profile_rows are also checked directly.
 */
#include "core/profile.h"

#include <gtest/gtest.h>

#include "support/env_var.h"
#include "support/test_folder.h"

namespace {

const std::filesystem::path kGolden = std::filesystem::path(TD_TESTS_DIR) / "core/profile";

// A failed read is recorded as a test failure but still yields an empty string, so the comparisons
// go on.
std::string read_text(const std::filesystem::path& path) {
  const util::Result<util::Bytes> bytes = util::read_file(path);
  EXPECT_TRUE(bytes) << path;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Overlay 6 and then overlay 7 (with overlay 123 beside it) loaded over the same range, then no overlay.
std::vector<profile::Sample> session() {
  // Each sample pairs the overlays loaded at that moment with (address, count) pairs. 0x02180010
  // recurs in all three samples, so its counts belong to overlay 6, overlay 7 and the static
  // module in turn.
  return {
      {{{6, 0x02180000, 0x02190000}},
       {{0x02000000, 5}, {0x02000010, 3}, {0x02000100, 7}, {0x02180010, 4}, {0x01FF8000, 2}, {0x02180200, 1}}},
      {{{7, 0x02180000, 0x02190000}, {123, 0x021A0000, 0x021B0000}},
       {{0x02180010, 4}, {0x021A0004, 9}, {0x02000000, 1}, {0x01FF8000, 1}}},
      {{}, {{0x02180010, 2}}},
  };
}

TEST(Profile, MatchesTheGoldenFilesAndPrintsTheSummary) {
  support::TestFolder folder;
  const auto out = folder / "out.csv";
  const auto raw = folder / "raw.txt";
  support::EnvVar raw_switch("TD_PROFILE_RAW", raw.string());
  testing::internal::CaptureStdout();
  profile::write_profile(session(), kGolden / "labels_all.csv", out);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_text(out), read_text(kGolden / "expected.csv"));
  EXPECT_EQ(read_text(raw), read_text(kGolden / "expected_raw.txt"));
  std::string summary = read_text(kGolden / "expected_summary.txt");
  // The golden summary names the output as out.csv, but the printed line holds the temporary
  // folder's full path, so that path is put in its place.
  summary.replace(summary.find("out.csv"), 7, out.string());
  EXPECT_EQ(printed, summary);
}

TEST(Profile, WithoutRawSwitchWritesNoRawFile) {
  support::TestFolder folder;
  support::EnvVar raw_switch("TD_PROFILE_RAW", std::nullopt);
  testing::internal::CaptureStdout();
  profile::write_profile(session(), kGolden / "labels_all.csv", folder / "out.csv");
  testing::internal::GetCapturedStdout();
  // Only out.csv may be in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(Profile, NoInstructionsGiveTheHeaderAloneAndNoGroupLine) {
  support::TestFolder folder;
  support::EnvVar raw_switch("TD_PROFILE_RAW", std::nullopt);
  testing::internal::CaptureStdout();
  // The labels file does not exist and there are no samples, so the output is the header line
  // alone.
  profile::write_profile({}, folder / "missing.csv", folder / "out.csv");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "profile: 0 functions ran as the game's code, 0 instructions -> " + (folder / "out.csv").string() + "\n");
  EXPECT_EQ(read_text(folder / "out.csv"), "module,addr,name,source,instructions\n");
}

TEST(Profile, MissingOrNonUtf8LabelsLeaveEveryRoutineUnlabelled) {
  support::TestFolder folder;
  support::EnvVar raw_switch("TD_PROFILE_RAW", std::nullopt);
  // One invalid byte in a name makes the whole labels file unusable, the same as a missing file.
  // Rows then fall back to unlabelled_ plus eight hex digits, with source ?, largest count first.
  const std::string bad = "static,2000000,Main\xff,x,main.c\n";
  ASSERT_TRUE(util::write_file(folder / "bad.csv", util::as_bytes(bad)));
  const std::vector<profile::Sample> samples{{{}, {{0x02000000, 1}, {0x02000004, 2}}}};
  for (const char* labels : {"bad.csv", "missing.csv"}) {
    testing::internal::CaptureStdout();
    profile::write_profile(samples, folder / labels, folder / "out.csv");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_text(folder / "out.csv"),
              "module,addr,name,source,instructions\n"
              "static,02000004,unlabelled_02000004,?,2\n"
              "static,02000000,unlabelled_02000000,?,1\n")
        << labels;
  }
}

TEST(Profile, AnOutputThatCannotBeWrittenIsReportedInsteadOfTheSummary) {
  support::TestFolder folder;
  support::EnvVar raw_switch("TD_PROFILE_RAW", (folder / "no/such/raw.txt").string());
  const auto out = folder / "no/such/out.csv";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  profile::write_profile(session(), "", out);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Each file's line names it; the reason after it is the file writer's own.
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string raw_line = "profile: cannot create " + (folder / "no/such/raw.txt").string();
  const std::string out_line = "\nprofile: cannot create " + out.string();
  // rfind at position 0 tests that stderr starts with the raw file's line, which comes before the
  // output file's line.
  EXPECT_EQ(said.rfind(raw_line, 0), 0u) << said;
  EXPECT_NE(said.find(out_line), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
}

TEST(Profile, LabelLinesAreTakenOnlyWithFiveFieldsAndAPlainHexAddress) {
  // An address is taken with an optional plus and at most eight hex digits, leading zeros allowed.
  // A 0x prefix, spaces, a minus sign, no digits or fewer than five fields drop the line.
  struct Case {
    const char* line;
    bool taken;
  } cases[] = {
      {"static,2000000,Main,x,main.c", true},
      {"static,+2000000,Main,x,main.c", true},
      {"static,02000000,Main,x,main.c", true},
      {"static,FFFFFFFF,Main,x,main.c", true},
      {"static,100000000,Main,x,main.c", false},
      {"static,0x2000000,Main,x,main.c", false},
      {"static, 2000000,Main,x,main.c", false},
      {"static,2000000 ,Main,x,main.c", false},
      {"static,+,Main,x,main.c", false},
      {"static,,Main,x,main.c", false},
      {"static,-1,Main,x,main.c", false},
      {"static,2000000,Main,x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const profile::Labels labels = profile::parse_labels(c.line);
    EXPECT_EQ(labels.contains("static"), c.taken) << c.line;
  }
  // Fields are kept as they stand, a carriage return only dropped before a line feed.
  const profile::Labels labels = profile::parse_labels("ov100, 1 ,N ,x, src \r\nov100,10,M,x,s\r");
  // Only the second line is taken, because the first one's address ' 1 ' has spaces around it.
  ASSERT_EQ(labels.at("ov100").size(), 1u);
  EXPECT_EQ(labels.at("ov100")[0].source, "s\r");
}

// Ids are written in decimal after ov, padded with a zero to two digits.
TEST(Profile, OverlayIdsKeepAtLeastTwoDigits) {
  EXPECT_EQ(profile::overlay_module(0), "ov00");
  EXPECT_EQ(profile::overlay_module(6), "ov06");
  EXPECT_EQ(profile::overlay_module(100), "ov100");
  EXPECT_EQ(profile::overlay_module(0xFFFFFFFF), "ov4294967295");
}

// Saturated counters from several samples add up in 64 bits, and the first matching overlay wins.
TEST(Profile, CountsOfSamplesAddUpBeyond32BitsAndTheFirstOverlayHoldingAnAddressWins) {
  const std::vector<profile::Sample> samples{
      {{{3, 0x02100000, 0x02200000}, {4, 0x02100000, 0x02200000}}, {{0x02100000, 0xFFFFFFFF}}},
      {{{3, 0x02100000, 0x02200000}}, {{0x02100000, 0xFFFFFFFF}, {0x02200000, 1}}},
  };
  // With no labels, 0xFFFFFFFF from each sample sums to 0x1FFFFFFFE, and overlay 3, listed before
  // overlay 4 over the same range, names the row.
  const std::vector<profile::Row> rows = profile::profile_rows(samples, {});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (profile::Row{"ov03", 0x02100000, "unlabelled_02100000", "?", 0x1FFFFFFFEull}));
  EXPECT_EQ(rows[1].module, "static");  // the end of a range is outside it
}

}  // namespace
