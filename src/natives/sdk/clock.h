// What the second processor and the console's firmware leave for the game on the real machine: the
// buttons in their registers, the real-time clock's record, and the firmware's user settings. The shell
// calls these directly; none of them charges emulated time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/machine.h"

namespace sdk {

// Publishes the machine's keys word: KEYINPUT (A to L, 0 = pressed) and the shared word with X, Y and
// the lid.
void write_key_input(runtime::Machine& machine);

// The host's local time in seconds since 1970-01-01 00:00 (the system clock in UTC plus the local
// offset, which is looked up at most once a minute).
std::int64_t local_time_seconds();

// The clock record of the given seconds, proleptic Gregorian, UTC arithmetic.
runtime::ClockRecord civil_time_from_seconds(std::int64_t seconds);

// Writes the firmware's 256-byte user-settings block at 0x027FFC80.
void write_user_settings(runtime::Machine& machine);

// The block as the firmware leaves it (its CRC included).
std::array<std::uint8_t, 256> user_settings_block();

// The local UTC offset with its last lookup: a lookup happens when none was made or more than 60 s
// (monotonic) have passed since the last one; a failed lookup keeps the offset it had and is retried
// only after another minute.
class UtcOffsetCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Lookup = std::function<std::optional<std::int64_t>()>;

  explicit UtcOffsetCache(Lookup lookup) : lookup_(std::move(lookup)) {}
  std::int64_t offset(Clock::time_point now);

 private:
  Lookup lookup_;
  std::mutex mutex_;
  std::int64_t offset_ = 0;
  std::optional<Clock::time_point> last_lookup_;
};

// The local offset in seconds east of UTC at the given moment, from the C library's time-zone rules
// (tm_gmtoff); none when the moment cannot be converted.
std::optional<std::int64_t> local_utc_offset(std::int64_t unix_seconds);

}  // namespace sdk
