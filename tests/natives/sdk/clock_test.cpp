// Key input, the clock record, the local time offset and the firmware's user settings.
#include <time.h>

#include <random>

#include <gtest/gtest.h>

#include "core/ram.h"
#include "natives/sdk/clock.h"
#include "support/env_var.h"
#include "support/guest_kit.h"
#include "support/test_folder.h"

namespace {

using runtime::ClockRecord;

// Checks the clock and settings helpers of the SDK layer against fixed tables, the host C library
// and the environment. Key tests drive a booted machine's key mask through write_key_input and
// read back two guest words. Civil-time tests compare civil_time_from_seconds with known dates and
// with gmtime_r over random seconds. The offset cache is fed a counting lookup and stepped through
// chosen times to show when it asks again. The settings block is checked as a constant, then as
// written to guest memory.
TEST(KeyInput, KeysReachKeyinputAndTheSharedWord) {
  struct Case {
    // Expected words are active low: keys 0x0C01 clears bit 0 of keyinput (0x03FE) and bits 0 and
    // 1 of extra (0x7F to 0x7C), while bit 15 sets 0x8000 in extra.
    std::uint16_t keys, keyinput, extra;
  };
  const Case cases[] = {
      {0x0C01, 0x03FE, 0x007C},  // A, X, Y
      {0x8000, 0x03FF, 0x807F},  // lid closed
      {0x0000, 0x03FF, 0x007F},
      {0x03FF, 0x0000, 0x007F},  // A to L
      {0x7000, 0x03FF, 0x007F},  // bits 12-14 mean nothing
  };
  support::GuestKit kit;
  support::TestFolder folder;
  auto machine = kit.boot(folder.path());
  for (const Case& c : cases) {
    machine->keys = c.keys;
    sdk::write_key_input(*machine);
    EXPECT_EQ(ram::read16(machine->bus, 0x04000130), c.keyinput) << std::hex << c.keys;
    EXPECT_EQ(ram::read16(machine->bus, 0x027FFFA8), c.extra) << std::hex << c.keys;
  }
}

TEST(CivilTime, KnownMoments) {
  // A record is year modulo 100, month, day, weekday with Sunday as 0, hour, minute, second;
  // 951,782,400 is 2000-02-29, the leap day of a century year, a Tuesday.
  const std::pair<std::int64_t, ClockRecord> cases[] = {
      {0, {70, 1, 1, 4, 0, 0, 0}},
      {951'782'400, {0, 2, 29, 2, 0, 0, 0}},
      {1'700'000'000, {23, 11, 14, 2, 22, 13, 20}},
      {-1, {69, 12, 31, 3, 23, 59, 59}},
      {4'102'444'800, {0, 1, 1, 5, 0, 0, 0}},
      {-62'135'596'800, {1, 1, 1, 1, 0, 0, 0}},  // 0001-01-01, a Monday
  };
  for (const auto& [seconds, record] : cases) EXPECT_EQ(sdk::civil_time_from_seconds(seconds), record) << seconds;
}

TEST(CivilTime, AgreesWithTheCLibraryAcrossFourHundredYears) {
  // A 400-year Gregorian cycle is 146,097 days, so this is an average 200 years, and the draw
  // covers 400 years around 1970.
  constexpr std::int64_t kSpan = 200LL * 146'097 * 86'400 / 400;  // 200 Gregorian years
  std::mt19937_64 random(20261213);
  std::uniform_int_distribution<std::int64_t> seconds(-kSpan, kSpan);
  for (int i = 0; i < 10'000; ++i) {
    const std::int64_t t = seconds(random);
    const time_t host_t = static_cast<time_t>(t);
    tm utc{};
    ASSERT_NE(gmtime_r(&host_t, &utc), nullptr);
    const std::int64_t year = utc.tm_year + 1900LL;
    // tm_year counts from 1900; the double modulo keeps the result in 0..99 even for a negative
    // year.
    const ClockRecord expected{static_cast<std::uint32_t>((year % 100 + 100) % 100),
                               static_cast<std::uint32_t>(utc.tm_mon + 1),
                               static_cast<std::uint32_t>(utc.tm_mday),
                               static_cast<std::uint32_t>(utc.tm_wday),
                               static_cast<std::uint32_t>(utc.tm_hour),
                               static_cast<std::uint32_t>(utc.tm_min),
                               static_cast<std::uint32_t>(utc.tm_sec)};
    ASSERT_EQ(sdk::civil_time_from_seconds(t), expected) << t;
  }
}

TEST(UtcOffset, LookedUpAtMostOnceAMinute) {
  int lookups = 0;
  std::optional<std::int64_t> answer = 32'400;
  sdk::UtcOffsetCache cache([&] {
    ++lookups;
    return answer;
  });
  const auto t0 = sdk::UtcOffsetCache::Clock::time_point{} + std::chrono::hours(5);
  EXPECT_EQ(cache.offset(t0), 32'400);
  answer = -12'600;
  EXPECT_EQ(cache.offset(t0 + std::chrono::seconds(59)), 32'400);
  EXPECT_EQ(cache.offset(t0 + std::chrono::seconds(60)), 32'400);
  EXPECT_EQ(lookups, 1);
  // A cached offset serves for up to 60 seconds: at 59 and 60 seconds the changed answer is not
  // seen, at 61 it is.
  EXPECT_EQ(cache.offset(t0 + std::chrono::seconds(61)), -12'600);
  EXPECT_EQ(lookups, 2);
}

TEST(UtcOffset, AFailedLookupKeepsTheOffsetAndWaitsAMinute) {
  int lookups = 0;
  std::optional<std::int64_t> answer;
  sdk::UtcOffsetCache cache([&] {
    ++lookups;
    return answer;
  });
  const auto t0 = sdk::UtcOffsetCache::Clock::time_point{} + std::chrono::hours(5);
  EXPECT_EQ(cache.offset(t0), 0);  // nothing known yet
  answer = 3600;
  // A failed lookup also starts the minute's wait, so at 30 seconds there is no second lookup.
  EXPECT_EQ(cache.offset(t0 + std::chrono::seconds(30)), 0);
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(cache.offset(t0 + std::chrono::seconds(61)), 3600);
  answer.reset();
  // The third lookup fails and the last good offset, 3600, is kept.
  EXPECT_EQ(cache.offset(t0 + std::chrono::seconds(200)), 3600);
  EXPECT_EQ(lookups, 3);
}

TEST(UtcOffset, ComesFromTheTimeZoneRules) {
  // TZ strings give the offset west of UTC, so JST-9 is 9 hours ahead (+32,400 s) and NST+3:30 is
  // 3.5 hours behind (-12,600 s).
  const std::pair<const char*, std::int64_t> cases[] = {{"JST-9", 32'400}, {"NST+3:30", -12'600}, {"UTC0", 0}};
  for (const auto& [zone, offset] : cases) {
    support::EnvVar tz("TZ", zone);
    tzset();
    EXPECT_EQ(sdk::local_utc_offset(1'700'000'000), offset) << zone;
  }
  // Reloads the zone from the environment as it stands after the loop.
  tzset();
}

TEST(UtcOffset, LocalTimeIsTheSystemClockPlusTheOffset) {
  const std::int64_t before = std::time(nullptr);
  const std::int64_t local = sdk::local_time_seconds();
  const std::int64_t after = std::time(nullptr);
  const std::int64_t offset = *sdk::local_utc_offset(after);
  // One second of slack on each side allows the clock to tick between the calls.
  EXPECT_GE(local, before + offset - 1);
  EXPECT_LE(local, after + offset + 1);
}

TEST(UserSettings, TheBlockAsTheFirmwareLeavesIt) {
  std::array<std::uint8_t, 256> expected{};
  const std::pair<std::size_t, std::vector<std::uint8_t>> runs[] = {
      {0x00, {0x05, 0x00, 0x00, 0x01, 0x01}},
      {0x58, {0x00, 0x02, 0x00, 0x02, 0x21, 0x21, 0x00, 0x0E, 0x00, 0x08, 0xE1, 0x81, 0x00, 0xF8}},
      {0x70, {0x01, 0x00, 0xFF, 0xC2, 0x00, 0x09, 0xBF, 0x4C, 0x50, 0x01, 0xFE, 0x3F}},
  };
  for (const auto& [at, bytes] : runs) std::ranges::copy(bytes, expected.begin() + static_cast<std::ptrdiff_t>(at));
  EXPECT_EQ(sdk::user_settings_block(), expected);

  support::GuestKit kit;
  support::TestFolder folder;
  auto machine = kit.boot(folder.path());
  sdk::write_user_settings(*machine);
  for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(ram::read8(machine->bus, 0x027FFC80 + i), expected[i]) << i;
  // 0x027FFC80 lies 0x7FFC80 into main RAM's range and folds to index 0x3FFC80; byte 0x72 of the
  // block is 0xFF.
  EXPECT_EQ(machine->bus.main_ram[0x3FFC80 + 0x72], 0xFF);  // the mirror folds to the end of main RAM
}

}  // namespace
