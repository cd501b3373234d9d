// The game clock's getters. The active record is decided afresh at every use, so a change of the
// game's flags takes effect at the next call; the clock offset and the weekday offset apply only to the
// running clock's hour and weekday, year, month and day are read raw from whichever record is active.
#include "natives/game/game_clock.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "bytes.h"
#include "core/machine.h"
#include "core/ram.h"
#include "natives/game/flags.h"
#include "natives/game/guest_words.h"

namespace natives {

namespace {

// Fields of the clock state.
constexpr std::uint32_t kManualFlag = 0x00;
constexpr std::uint32_t kOffsetSeconds = 0x08;
constexpr std::uint32_t kHoldFlag = 0x0C;
constexpr std::uint32_t kHeldRecord = 0x20;
constexpr std::uint32_t kManualRecord = 0x3C;
constexpr std::uint32_t kWeekdayOffset = 0x5C;
// Fields of a time record.
enum TimeField : std::uint32_t { kHour = 0, kMinute = 4, kSecond = 8, kYear = 12, kMonth = 16, kDay = 20, kWeekday = 24 };

constexpr std::uint32_t kHeldClockBit = 0x08000000;
constexpr std::uint32_t kRealTimeRecord = 0x20;

// The period tables are read from the game's code bytes, not from guest memory.
std::uint32_t static_byte(const runtime::Machine& m, std::uint32_t address) {
  const std::uint64_t offset = static_cast<std::uint32_t>(address - m.engine.static_base);
  const auto byte = bytes::read_u8(m.engine.static_image, offset);
  if (!byte) util::fatal(fmt::format("address {:#x} outside the static image", address));
  return *byte;
}

std::uint32_t real_time_record(runtime::Machine& m) {
  return global_object(m, 0x02053014) + kRealTimeRecord;
}

std::uint32_t active_field(runtime::Machine& m, std::uint32_t field) {
  return word_at(m, active_clock_record(m).record + field);
}

}  // namespace

ActiveClock active_clock_record(runtime::Machine& machine) {
  const std::uint32_t c = word_at(machine, rom::read_static_word(machine, 0x0205F2D4));
  if (word_at(machine, c + kManualFlag) != 0) return {ClockKind::Manual, c + kManualRecord, c};
  if (word_at(machine, c + kHoldFlag) != 0) return {ClockKind::Held, c + kHeldRecord, c};
  const std::uint32_t f = global_object(machine, kGameFlagsLiteral);
  if (f != 0 && (word_at(machine, f + kFlagWordA) & kHeldClockBit) != 0 &&
      ram::read8(machine.bus, global_object(machine, 0x02053800) + 0xE0) == 0)
    return {ClockKind::Held, c + kHeldRecord, c};
  return {ClockKind::Running, real_time_record(machine), c};
}

std::int64_t clock_seconds(std::uint32_t hour, std::uint32_t minute, std::uint32_t second, std::uint32_t year,
                           std::uint32_t month, std::uint32_t day) {
  if (year > 99 || second > 59 || minute > 59 || hour > 23 || month < 1 || month > 12 || day < 1 || day > 31)
    return -1;
  // Days from the civil date, counting years from March so that the leap day ends the year.
  const std::int64_t y = 2000 + std::int64_t{year} - (month < 3 ? 1 : 0);
  const std::int64_t m = month < 3 ? std::int64_t{month} + 9 : std::int64_t{month} - 3;
  const std::int64_t era = y / 400;
  const std::int64_t yoe = y - 400 * era;
  const std::int64_t days = 146097 * era + 365 * yoe + yoe / 4 - yoe / 100 + (153 * m + 2) / 5 + day - 730426;
  return 86400 * days + 3600 * std::int64_t{hour} + 60 * std::int64_t{minute} + second;
}

std::uint32_t clock_hour(runtime::Machine& machine) {
  const ActiveClock clock = active_clock_record(machine);
  if (clock.kind != ClockKind::Running) return word_at(machine, clock.record + kHour);
  const std::uint32_t t0 = clock.record;
  const std::int64_t secs =
      clock_seconds(word_at(machine, t0 + kHour), word_at(machine, t0 + kMinute), word_at(machine, t0 + kSecond),
                    word_at(machine, t0 + kYear), word_at(machine, t0 + kMonth), word_at(machine, t0 + kDay));
  const auto offset = static_cast<std::int32_t>(word_at(machine, clock.state + kOffsetSeconds));
  const std::int64_t t = std::clamp<std::int64_t>(secs + offset, 0, kLastClockSecond);
  return static_cast<std::uint32_t>(t % 86400 / 3600);
}

std::uint32_t clock_weekday(runtime::Machine& machine) {
  const ActiveClock clock = active_clock_record(machine);
  if (clock.kind != ClockKind::Running) return word_at(machine, clock.record + kWeekday);
  // The sum wraps as the game's 32-bit addition does; a negative sum is returned as it is.
  const auto x = static_cast<std::int32_t>(word_at(machine, clock.record + kWeekday) +
                                           word_at(machine, clock.state + kWeekdayOffset));
  return static_cast<std::uint32_t>(x >= 7 ? x % 7 : x);
}

std::uint32_t time_period(runtime::Machine& machine, std::uint32_t hour) {
  const std::uint32_t a = rom::read_static_word(machine, 0x0205EC34);
  const std::uint32_t b = rom::read_static_word(machine, 0x0205EC38);
  if (static_cast<std::int32_t>(hour) < static_cast<std::int32_t>(static_byte(machine, a + 0x51))) return 5;
  for (std::uint32_t i = 0; i < 5; ++i)
    if (hour < static_byte(machine, b + i)) return i;
  return 5;
}

std::uint32_t GameClock_GetHour(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return clock_hour(machine);
}
std::uint32_t GameClock_GetYear(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return active_field(machine, kYear);
}
std::uint32_t GameClock_GetMonth(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return active_field(machine, kMonth);
}
std::uint32_t GameClock_GetDay(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return active_field(machine, kDay);
}

std::uint32_t GameClock_GetDate(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::array date{active_field(machine, kYear), active_field(machine, kMonth), active_field(machine, kDay),
                        clock_weekday(machine)};
  store_out_words(machine, args, count, 0, date);
  return 0;
}

std::uint32_t GameClock_GetTimePeriod(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return time_period(machine, clock_hour(machine));
}

std::uint32_t TimePeriod_FromHour(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  return time_period(machine, ext::arg(args, count, 0));
}

}  // namespace natives
