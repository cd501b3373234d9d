// The game clock's natives through the call entry, with the seconds arithmetic checked against GNU
// date over the whole range the clock shows.
#include "natives/game/game_clock.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/native_machine.h"
#include "util.h"

namespace {

// The clock object is reached through the word at kClockPointer; the other objects through the
// word at +4 of their global.
constexpr std::uint32_t kClockPointer = 0x02300000;
constexpr std::uint32_t kClock = 0x02300100;
constexpr std::uint32_t kClockFlagsGlobal = 0x02301000;
constexpr std::uint32_t kClockFlags = 0x02301100;
constexpr std::uint32_t kFlagsGlobal2 = 0x02302000;
constexpr std::uint32_t kFlags2 = 0x02302100;
constexpr std::uint32_t kRealTimeGlobal = 0x02303000;
constexpr std::uint32_t kRealTime = 0x02303100;
// The running record sits 0x20 into the real-time object.
constexpr std::uint32_t kRunning = kRealTime + 0x20;
constexpr std::uint32_t kTableA = 0x020E0000;
constexpr std::uint32_t kTableB = 0x020E0100;
// Destination for the date kGetDate writes.
constexpr std::uint32_t kClockOut = 0x02304000;

constexpr std::uint32_t kGetHour = 0x0205F2AC;
constexpr std::uint32_t kGetYear = 0x0205F4B0;
constexpr std::uint32_t kGetMonth = 0x0205F53C;
constexpr std::uint32_t kGetDay = 0x0205F5C8;
constexpr std::uint32_t kGetDate = 0x0205F97C;
constexpr std::uint32_t kGetTimePeriod = 0x0205F728;
constexpr std::uint32_t kFromHour = 0x0205EBF4;

// Unix time of 2000-01-01 00:00:00 UTC, where the clock's seconds start.
constexpr std::int64_t kUnixAt2000 = 946'684'800;

// hour, minute, second, year (0-99), month, day, weekday
using Record = std::array<std::uint32_t, 7>;

class GameClock : public support::NativeMachine {
 protected:
  // The pool words lead each native to its global and to the two tables. The object pointers are
  // guest writes made after the base SetUp.
  void SetUp() override {
    kit.plant(0x0205F2D4, kClockPointer);
    kit.plant(0x020536BC, kClockFlagsGlobal);
    kit.plant(0x02053800, kFlagsGlobal2);
    kit.plant(0x02053014, kRealTimeGlobal);
    kit.plant(0x0205EC34, kTableA);
    kit.plant(0x0205EC38, kTableB);
    kit.plant(kTableA + 0x50, 0x00000400);  // the byte at +0x51 is 4
    kit.plant(kTableB, 0x13110A06);         // boundaries 6, 10, 17, 19, 22
    kit.plant(kTableB + 4, 0x00000016);
    NativeMachine::SetUp();
    put32(kClockPointer, kClock);
    put32(kClockFlagsGlobal + 4, kClockFlags);
    put32(kFlagsGlobal2 + 4, kFlags2);
    put32(kRealTimeGlobal + 4, kRealTime);
  }
  std::uint32_t word(std::uint32_t a) { return ram::read32(bus(), a); }
  void put32(std::uint32_t a, std::uint32_t v) { ram::write32(bus(), a, v); }
  void put_record(std::uint32_t at, const Record& r) {
    for (std::uint32_t i = 0; i < 7; ++i) put32(at + 4 * i, r[i]);
  }
  // Puts a record in the running slot and the signed offset in seconds at kClock + 8.
  void running(const Record& r, std::int32_t offset) {
    put_record(kRunning, r);
    put32(kClock + 8, static_cast<std::uint32_t>(offset));
  }
};

// ---- the oracle ----

struct Civil {
  std::int64_t seconds;  // since 2000-01-01 00:00:00
  Record record;         // weekday left 0
};

// GNU date's calendar for each of the seconds, in one run over a file of "@unix" lines.
std::vector<Record> date_oracle(const std::vector<std::int64_t>& seconds, const support::TestFolder& folder) {
  // One date process reads every "@unix" line and prints hour, minute, second, two-digit year,
  // month and day. Weekday stays 0 because only six fields are read. If the pipe cannot be opened
  // the result is empty, which the caller's size check reports.
  const auto input = folder.path() / "seconds.txt";
  {
    std::ofstream out(input);
    for (const std::int64_t s : seconds) out << '@' << s + kUnixAt2000 << '\n';
  }
  // -u keeps the calendar in UTC, and LC_ALL=C fixes the output format.
  const std::string command = "LC_ALL=C date -u -f '" + input.string() + "' '+%H %M %S %y %m %d'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string text;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  std::vector<Record> out;
  std::istringstream lines(text);
  // Parsing stops at the first line without six numbers.
  for (Record r{}; lines >> r[0] >> r[1] >> r[2] >> r[3] >> r[4] >> r[5];) out.push_back(r);
  return out;
}

TEST_F(GameClock, SecondsAndHourAgreeWithGnuDateAcrossTheClampedRange) {
  // A fixed seed keeps the 3000 seconds the same on each run.
  std::mt19937_64 random(20261214);
  std::uniform_int_distribution<std::int64_t> any_second(0, natives::kLastClockSecond);
  std::uniform_int_distribution<std::int32_t> any_offset(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<std::int32_t> near_offset(-200'000, 200'000);
  // Hand-picked edge seconds come first, including the first and last second the clock shows.
  std::vector<std::int64_t> seconds{0, 59, 86399, 86400, 5'097'599, 5'097'600, natives::kLastClockSecond};
  while (seconds.size() < 3000) seconds.push_back(any_second(random));
  std::vector<std::int32_t> offsets;
  // asked holds the seconds themselves, then each second plus its offset clamped to 0 through
  // kLastClockSecond. Date thus gives both the record to plant and the hour the native should
  // report.
  std::vector<std::int64_t> asked = seconds;
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    // Even entries take small offsets that mostly stay in range; odd ones take any 32-bit offset,
    // which usually clamps.
    offsets.push_back(i % 2 == 0 ? near_offset(random) : any_offset(random));
    asked.push_back(std::clamp<std::int64_t>(seconds[i] + offsets[i], 0, natives::kLastClockSecond));
  }
  const std::vector<Record> civil = date_oracle(asked, folder);
  ASSERT_EQ(civil.size(), asked.size()) << "GNU date gave fewer lines";
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    const Record& r = civil[i];
    // clock_seconds must turn date's record back into the same second.
    ASSERT_EQ(natives::clock_seconds(r[0], r[1], r[2], r[3], r[4], r[5]), seconds[i])
        << r[3] << "-" << r[4] << "-" << r[5];
    running(r, offsets[i]);
    // The hour for seconds[i] + offsets[i] is on date's line seconds.size() + i.
    ASSERT_EQ(call(kGetHour, {}), civil[seconds.size() + i][0]) << seconds[i] << " + " << offsets[i];
  }
}

// ---- edge cases ----

TEST_F(GameClock, RunningHourCases) {
  struct Case {
    Record record;
    std::int32_t offset;
    std::uint32_t hour;
  };
  // An invalid record counts as second -1 before the offset is added, and the sum is clamped to
  // the clock's range. So -1 at 2000-01-01 00:00 stays at 0, an hour past the last second stays at
  // hour 23, and INT32_MIN from mid 2005 clamps to 0.
  const Case cases[] = {
      {{0, 0, 0, 0, 1, 1, 0}, 0, 0},
      {{0, 0, 0, 0, 1, 1, 0}, -1, 0},
      {{23, 59, 59, 99, 12, 31, 0}, 3600, 23},
      {{0, 0, 0, 5, 13, 1, 0}, 7200, 1},     // invalid: -1 s plus the offset
      {{0, 0, 0, 5, 1, 0, 0}, 7200, 1},      // day 0
      {{24, 0, 0, 5, 1, 1, 0}, 7200, 1},     // hour 24
      {{0, 60, 0, 5, 1, 1, 0}, 7200, 1},     // minute 60
      {{0, 0, 60, 5, 1, 1, 0}, 7200, 1},     // second 60
      {{0, 0, 0, 100, 1, 1, 0}, 7200, 1},    // year 100
      {{0, 0, 0, 5, 0, 1, 0}, INT32_MAX, 3}, // invalid: 2068-01-19 03:14:06
      {{12, 0, 0, 5, 6, 1, 0}, INT32_MIN, 0},
  };
  for (const Case& c : cases) {
    running(c.record, c.offset);
    EXPECT_EQ(call(kGetHour, {}), c.hour) << c.record[3] << "-" << c.record[4] << "-" << c.record[5] << " + " << c.offset;
  }
  // Day 31 of February in year 1 rolls forward to March 3, as that February has 28 days.
  EXPECT_EQ(natives::clock_seconds(0, 0, 0, 1, 2, 31), natives::clock_seconds(0, 0, 0, 1, 3, 3));
  EXPECT_EQ(natives::clock_seconds(0, 0, 0, 0, 1, 1), 0);
  EXPECT_EQ(natives::clock_seconds(23, 59, 59, 99, 12, 31), natives::kLastClockSecond);
}

// The manual record at +0x3C is used when the word at kClock is nonzero. Otherwise the held record
// at +0x20 is used when the word at +0x0C is nonzero, or when the flags object exists with bit
// 0x08000000 of its word at +0x14 set and the byte at +0xE0 of the second flags object is 0. In
// all other cases the running record is used.
TEST_F(GameClock, TheActiveRecordFollowsTheFlags) {
  const Record manual{7, 1, 2, 11, 3, 4, 5};
  const Record held{8, 1, 2, 22, 6, 7, 1};
  const Record real{9, 30, 0, 33, 9, 10, 4};
  put_record(kClock + 0x3C, manual);
  put_record(kClock + 0x20, held);
  running(real, 0);
  struct Case {
    std::uint32_t manual_flag, hold_flag, flags_pointer, flag_word, byte_e0;
    const Record* expected;
  };
  const Case cases[] = {
      {1, 1, kClockFlags, 0x08000000, 0, &manual},
      {0, 1, kClockFlags, 0, 1, &held},
      {0, 0, kClockFlags, 0x08000000, 0, &held},
      {0, 0, kClockFlags, 0x08000000, 1, &real},
      {0, 0, 0, 0x08000000, 0, &real},
      {0, 0, kClockFlags, 0xF7FFFFFF, 0, &real},
  };
  for (const Case& c : cases) {
    put32(kClock, c.manual_flag);
    put32(kClock + 0x0C, c.hold_flag);
    put32(kClockFlagsGlobal + 4, c.flags_pointer);
    put32(kClockFlags + 0x14, c.flag_word);
    put32(0x14, c.flag_word);  // where a null object's flag word would be read from
    ram::write8(bus(), kFlags2 + 0xE0, static_cast<std::uint8_t>(c.byte_e0));
    const Record& r = *c.expected;
    SCOPED_TRACE(r[0]);
    EXPECT_EQ(call(kGetHour, {}), r[0]);
    EXPECT_EQ(call(kGetYear, {}), r[3]);
    EXPECT_EQ(call(kGetMonth, {}), r[4]);
    EXPECT_EQ(call(kGetDay, {}), r[5]);
    // The weekday is read through clock_weekday directly; kGetDate writes it as its fourth word.
    EXPECT_EQ(natives::clock_weekday(*machine), r[6]);
    // kGetDate writes year, month, day and weekday at the destination and returns 0.
    EXPECT_EQ(call(kGetDate, {kClockOut}), 0u);
    EXPECT_EQ((std::array{word(kClockOut), word(kClockOut + 4), word(kClockOut + 8), word(kClockOut + 12)}),
              (std::array{r[3], r[4], r[5], r[6]}));
  }
}

// For the running record, the weekday plus the offset at kClock + 0x5C is taken modulo 7 only when
// the signed sum is not negative. So 6 + 3 gives 2, while 0 + 0xFFFFFFFF (-1) and 0x7FFFFFFF + 1
// come back as they are.
TEST_F(GameClock, RunningWeekdayAddsTheOffsetWithoutWrappingBelowZero) {
  struct Case {
    std::uint32_t weekday, offset, result;
  };
  for (const Case c : {Case{6, 3, 2}, Case{0, 0xFFFFFFFF, 0xFFFFFFFF}, Case{4, 2, 6}, Case{4, 3, 0},
                       Case{0x7FFFFFFF, 1, 0x80000000}, Case{0x7FFFFFFF, 0, 0x7FFFFFFF % 7}}) {
    running({9, 0, 0, 1, 1, 1, c.weekday}, 0);
    put32(kClock + 0x5C, c.offset);
    EXPECT_EQ(natives::clock_weekday(*machine), c.result) << c.weekday << " + " << c.offset;
  }
}

TEST_F(GameClock, DateDestinations) {
  running({9, 0, 0, 26, 12, 14, 6}, 0);
  // Weekday 6 plus 1 wraps to 0, the fourth value the five-slot buffer receives.
  put32(kClock + 0x5C, 1);
  std::array<std::optional<std::uint32_t>, 2> two{};
  std::array<std::optional<std::uint32_t>, 5> five{};
  const auto date_into = [&](ext::NativeArg a) {
    const std::array args{a};
    return ext::call(*machine, host, kGetDate, args, 1);
  };
  // A two-slot buffer takes only year and month; the five-slot buffer gets four words and its last
  // slot stays empty.
  EXPECT_EQ(date_into(ext::NativeArg::words(two)), 0u);
  EXPECT_EQ(two, (std::array<std::optional<std::uint32_t>, 2>{26, 12}));
  date_into(ext::NativeArg::words(five));
  EXPECT_EQ(five, (std::array<std::optional<std::uint32_t>, 5>{26, 12, 14, 0, std::nullopt}));
  // Destination 0, a zero argument and no argument all write nothing and still return 0.
  put32(0, 0xAB);
  date_into(ext::NativeArg::word(0));
  date_into(ext::NativeArg::zero());
  EXPECT_EQ(call(kGetDate, {}), 0u);
  EXPECT_EQ(word(0), 0xABu);
}

// With table A's byte 4 and table B's boundaries, period 0 runs from hour 4 to the first boundary
// 6, and each later boundary starts the next period, so 10 gives 2 and 21 gives 4. Hours before 4
// or from 22 give 5, as do huge values and a missing argument.
TEST_F(GameClock, TimePeriods) {
  struct Case {
    std::uint32_t hour, period;
  };
  for (const Case c : {Case{0, 5}, Case{3, 5}, Case{4, 0}, Case{5, 0}, Case{6, 1}, Case{9, 1}, Case{10, 2},
                       Case{18, 3}, Case{21, 4}, Case{22, 5}, Case{23, 5}, Case{0xFFFFFFFF, 5}, Case{0x80000000, 5}})
    EXPECT_EQ(call(kFromHour, {c.hour}), c.period) << c.hour;
  EXPECT_EQ(call(kFromHour, {}), 5u);
  // With the manual record active, its hour 11 gives period 2.
  put32(kClock, 1);
  put32(kClock + 0x3C, 11);
  EXPECT_EQ(call(kGetTimePeriod, {}), 2u);
}

// Table A planted at 0x02FFFFF0 makes the byte read at +0x51 fall at 0x03000041, past the static
// image, which throws util::Fatal.
TEST(GameClockImage, ATableByteOutsideTheStaticImageStops) {
  support::GuestKit kit;
  kit.plant(0x0205EC34, 0x02FFFFF0);
  support::TestFolder folder;
  auto machine = kit.boot(folder.path());
  try {
    natives::time_period(*machine, 9);
    ADD_FAILURE() << "no stop";
  } catch (const util::Fatal& e) {
    EXPECT_STREQ(e.what(), "address 0x3000041 outside the static image");
  }
}

}  // namespace
