/*
 * Fills the guest words that the second processor and the firmware provide, and works out the
 * local time for the clock record. Local time is the system clock's UTC seconds, clamped at zero,
 * plus an offset from a single process-wide cache that asks the C library again only after a
 * minute has passed. civil_time_from_seconds then turns those seconds into a date using integer
 * arithmetic only. The user-settings block is rebuilt on every call, with its CRC computed only
 * after all the fields it covers have been set.
 */
#include "natives/sdk/clock.h"

#include <algorithm>
#include <ctime>
#include <span>

#include "core/ram.h"

namespace sdk {

namespace {

constexpr std::uint32_t kKeyInput = 0x04000130;
constexpr std::uint32_t kExtraKeys = 0x027FFFA8;  // X, Y and the lid, as the second processor leaves them
constexpr std::uint32_t kUserSettings = 0x027FFC80;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Rounds toward negative infinity: floor_div(-1, 86400) is -1 where plain division gives 0, so a
// moment before the epoch falls on the previous day and second_of_day stays in [0, 86400).
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t system_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 reads as 0.
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

UtcOffsetCache& process_offset_cache() {
  // A function-local static, so every caller shares one cache and its initialisation is
  // thread-safe.
  static UtcOffsetCache cache([] { return local_utc_offset(system_seconds()); });
  return cache;
}

constexpr std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    // A reflected CRC-16 taken low bit first, with no final XOR.
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

constexpr void put16(std::array<std::uint8_t, 256>& block, std::size_t at, std::uint16_t value) {
  block[at] = static_cast<std::uint8_t>(value);
  block[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

void write_key_input(runtime::Machine& machine) {
  const std::uint32_t keys = machine.keys;
  // KEYINPUT is active low: the inversion clears each of bits 0 to 9 whose key is pressed.
  ram::write16(machine.bus, kKeyInput, ~keys & 0x3FF);
  // Key bits 10 and 11 move to bits 0 and 1 and bit 15 stays in place. The XOR inverts bits 0 to
  // 6, so the two moved bits read 0 when pressed, bits 2 to 6 read 1, and bit 15 passes through
  // uninverted.
  ram::write16(machine.bus, kExtraKeys, ((keys & 0x8000) | ((keys >> 10) & 3)) ^ 0x7F);
}

std::int64_t UtcOffsetCache::offset(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // The lookup runs while the mutex is held, so concurrent callers wait for it rather than making
  // lookups of their own.
  if (!last_lookup_ || now - *last_lookup_ > std::chrono::seconds(60)) {
    if (const auto found = lookup_()) offset_ = *found;
    last_lookup_ = now;
  }
  return offset_;
}

std::optional<std::int64_t> local_utc_offset(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return std::nullopt;
  // tm_gmtoff includes any daylight saving in force at that moment.
  return static_cast<std::int64_t>(local.tm_gmtoff);
}

std::int64_t local_time_seconds() {
  return system_seconds() + process_offset_cache().offset(UtcOffsetCache::Clock::now());
}

runtime::ClockRecord civil_time_from_seconds(std::int64_t t) {
  const std::int64_t days = floor_div(t, kSecondsPerDay);
  const std::int64_t second_of_day = t - days * kSecondsPerDay;
  // Days to civil date in 400-year eras of 146,097 days, with years starting in March.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t day_of_era = z - era * 146'097;
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t march_month = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * march_month + 2) / 5 + 1;
  const std::int64_t month = march_month < 10 ? march_month + 3 : march_month - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  // Weekday 0 is Sunday: day 0 was a Thursday, which gives 4. The double modulo keeps negative
  // days in [0, 6].
  const std::int64_t weekday = ((days + 4) % 7 + 7) % 7;
  // Only the last two digits of the year are kept, wrapped to be non-negative.
  return {static_cast<std::uint32_t>((year % 100 + 100) % 100), static_cast<std::uint32_t>(month),
          static_cast<std::uint32_t>(day), static_cast<std::uint32_t>(weekday),
          static_cast<std::uint32_t>(second_of_day / 3600), static_cast<std::uint32_t>(second_of_day / 60 % 60),
          static_cast<std::uint32_t>(second_of_day % 60)};
}

std::array<std::uint8_t, 256> user_settings_block() {
  std::array<std::uint8_t, 256> block{};
  put16(block, 0x00, 5);  // version
  block[0x03] = 1;        // birthday: 1 January
  block[0x04] = 1;
  // Touch calibration: two raw points and the screen pixels they stand for.
  put16(block, 0x58, 0x0200);
  put16(block, 0x5A, 0x0200);
  block[0x5C] = 0x21;
  block[0x5D] = 0x21;
  put16(block, 0x5E, 0x0E00);
  put16(block, 0x60, 0x0800);
  block[0x62] = 0xE1;
  block[0x63] = 0x81;
  put16(block, 0x64, 0xF800);  // language 0 with its flags
  put16(block, 0x70, 1);       // update counter
  // The CRC covers bytes 0x00 to 0x6F, so any field inside that range must be set before this
  // line; the tail written after it lies outside the CRC.
  put16(block, 0x72, crc16_modbus(std::span(block).first(0x70)));
  constexpr std::array<std::uint8_t, 8> kTail{0x00, 0x09, 0xBF, 0x4C, 0x50, 0x01, 0xFE, 0x3F};
  std::ranges::copy(kTail, block.begin() + 0x74);
  return block;
}

void write_user_settings(runtime::Machine& machine) {
  const auto block = user_settings_block();
  ram::write_block(machine.bus, kUserSettings, block);
}

}  // namespace sdk
