// The game's own calendar clock: it runs from the date-and-time record the game keeps of the real-time
// clock plus an offset of its own, or is held at a stored time, or is set by hand. The natives here read
// its hour, date and time period; none of them writes the clock.
#pragma once

#include <cstdint>

#include "core/ext/native.h"

namespace runtime {
struct Machine;
}

namespace natives {

enum class ClockKind { Manual, Held, Running };

// Which of the three time records the clock shows now. A time record is seven words: hour, minute,
// second, year within the century, month, day, weekday.
struct ActiveClock {
  ClockKind kind = ClockKind::Running;
  std::uint32_t record = 0;  // guest address of the time record
  std::uint32_t state = 0;   // the clock state (for the running kind: its offsets)
};

ActiveClock active_clock_record(runtime::Machine& machine);
std::uint32_t clock_hour(runtime::Machine& machine);
std::uint32_t clock_weekday(runtime::Machine& machine);
// 0 to 5, from the game's tables of period boundaries.
std::uint32_t time_period(runtime::Machine& machine, std::uint32_t hour);

// Seconds since 2000-01-01 00:00:00 of a time record's fields, or -1 when they are not a time of
// 2000-2099 (the day is not checked against its month: the 31st of February is the 3rd of March).
std::int64_t clock_seconds(std::uint32_t hour, std::uint32_t minute, std::uint32_t second, std::uint32_t year,
                           std::uint32_t month, std::uint32_t day);

// The last second the running clock shows: 2099-12-31 23:59:59.
inline constexpr std::int64_t kLastClockSecond = 3'155'759'999;

std::uint32_t GameClock_GetHour(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameClock_GetYear(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameClock_GetMonth(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameClock_GetDay(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameClock_GetDate(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t GameClock_GetTimePeriod(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);
std::uint32_t TimePeriod_FromHour(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t);

}  // namespace natives
