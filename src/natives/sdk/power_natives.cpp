// Power management, the real-time clock and the touch panel, answered at once from what the shell
// put into the machine before the pass. Asynchronous requests call their completion callback before
// they return.
#include <array>
#include <span>

#include "core/machine.h"
#include "core/ram.h"
#include "natives/sdk/guest_io.h"
#include "natives/sdk/natives.h"

namespace sdk {

namespace {

// Guest address of the 16-bit power control word whose bit 0 PM_SetLCDPower sets or clears.
constexpr std::uint32_t kPowcnt1 = 0x04000304;

using ext::arg;

// Completion with success (0) and the request's own argument, when the call passed the callback.
void complete(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count,
              std::uint32_t callback_index) {
  // A call that did not pass the callback gets no completion; a callback address of 0 is skipped
  // by call_back.
  if (count <= callback_index) return;
  // The callback gets two words: 0 for success and the argument that follows the callback pointer.
  detail::call_back(machine, host, arg(args, count, callback_index), {0, arg(args, count, callback_index + 1)});
}

void write_words(ram::MemoryBus& bus, std::uint32_t address, std::span<const std::uint32_t> words) {
  // A null address writes nothing, so any output pointer of 0 is simply skipped.
  if (address == 0) return;
  for (std::uint32_t w : words) {
    ram::write32(bus, address, w);
    address += 4;
  }
}

// year, month, day, weekday
void write_date(runtime::Machine& machine, std::uint32_t address) {
  // machine.clock holds the date in entries 0-3 and the time in entries 4-6; each entry becomes
  // one 32-bit word.
  write_words(machine.bus, address, std::span(machine.clock).first(4));
}

// hour, minute, second
void write_time(runtime::Machine& machine, std::uint32_t address) {
  write_words(machine.bus, address, std::span(machine.clock).subspan(4, 3));
}

}  // namespace

std::uint32_t PM_SendUtilityCommand(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  // Nothing is sent anywhere; only a 16-bit 0 is stored at a non-null result address, and only
  // when three arguments were passed.
  if (const std::uint32_t result = arg(args, count, 2); count >= 3 && result != 0) ram::write16(machine.bus, result, 0);
  return 0;
}

std::uint32_t PM_SendUtilityCommandAsync(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                         std::uint32_t count) {
  // The asynchronous form does the synchronous work first, then completes with the callback at
  // argument 3 and its argument at 4.
  PM_SendUtilityCommand(machine, host, args, count);
  complete(machine, host, args, count, 3);
  return 0;
}

std::uint32_t PMi_SetLEDAsync(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count) {
  // The LED state is not kept; only the completion with the callback at argument 1 runs.
  complete(machine, host, args, count, 1);
  return 0;
}

std::uint32_t PM_SetBackLightAsync(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                   std::uint32_t count) {
  complete(machine, host, args, count, 2);
  return 0;
}

std::uint32_t PM_GetBattery(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  // Battery level 0 is stored at the address in argument 0.
  const std::uint32_t level[] = {0};
  write_words(machine.bus, arg(args, count, 0), level);
  return 0;
}

std::uint32_t PM_GetBackLight(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  // Both outputs read 1, each skipped when its address is 0.
  const std::uint32_t on[] = {1};
  write_words(machine.bus, arg(args, count, 0), on);
  write_words(machine.bus, arg(args, count, 1), on);
  return 0;
}

std::uint32_t PM_SetLCDPower(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  // Read-modify-write keeps every bit but bit 0: a non-zero argument sets it, 0 clears it, so
  // 0x000E becomes 0x000F when switching on.
  const std::uint32_t powcnt = ram::read16(machine.bus, kPowcnt1);
  ram::write16(machine.bus, kPowcnt1, arg(args, count, 0) != 0 ? powcnt | 1u : powcnt & ~1u);
  // Always returns 1.
  return 1;
}

std::uint32_t PM_GoSleepMode(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  // Only sets the flag; the native itself does not sleep.
  machine.sleep_requested = true;
  return 0;
}

std::uint32_t PM_ForceToPowerOff(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  // The native does not stop anything itself: it records a notice and returns 0.
  machine.notices.emplace_back("PM_ForceToPowerOff: the game switched the console off");
  return 0;
}

std::uint32_t RTC_GetDate(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  write_date(machine, arg(args, count, 0));
  return 0;
}

std::uint32_t RTC_GetTime(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  write_time(machine, arg(args, count, 0));
  return 0;
}

std::uint32_t RTC_GetDateTime(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  write_date(machine, arg(args, count, 0));
  write_time(machine, arg(args, count, 1));
  return 0;
}

std::uint32_t RTC_GetDateAsync(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count) {
  RTC_GetDate(machine, host, args, count);
  // Date and time complete with the callback at argument 1; the combined form below uses argument
  // 2, since it takes two output addresses.
  complete(machine, host, args, count, 1);
  return 0;
}

std::uint32_t RTC_GetTimeAsync(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count) {
  RTC_GetTime(machine, host, args, count);
  complete(machine, host, args, count, 1);
  return 0;
}

std::uint32_t RTC_GetDateTimeAsync(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                   std::uint32_t count) {
  RTC_GetDateTime(machine, host, args, count);
  complete(machine, host, args, count, 2);
  return 0;
}

// Always answers 1 without writing anything.
std::uint32_t TP_GetUserInfo(runtime::Machine&, ext::Host&, ext::NativeArgs, std::uint32_t) { return 1; }

std::uint32_t TP_GetCalibratedResult(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  // Only pen_down equal to 1 counts as down; while up the last position is kept, so a release
  // reports where the pen was lifted.
  const bool down = machine.pen_down == 1;
  if (down) {
    machine.last_pen_x = machine.touch_x;
    machine.last_pen_y = machine.touch_y;
  }
  // Four halfwords: x, y, 1 while down and 0 otherwise, then 0; a null record writes nothing,
  // though the stored position above is still updated.
  if (const std::uint32_t record = arg(args, count, 0); record != 0) {
    ram::write16(machine.bus, record, machine.last_pen_x);
    ram::write16(machine.bus, record + 2, machine.last_pen_y);
    ram::write16(machine.bus, record + 4, down ? 1 : 0);
    ram::write16(machine.bus, record + 6, 0);
  }
  return 0;
}

std::uint32_t TP_GetCalibratedPoint(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t destination = arg(args, count, 0);
  const std::uint32_t source = arg(args, count, 1);
  // Either pointer being 0 makes the call a no-op.
  if (destination == 0 || source == 0) return 0;
  std::array<std::uint8_t, 8> record{};
  // No calibration is applied: the 8 bytes are copied as they are, all read into a local record
  // before any write, so an overlapping destination still gets the source's original bytes.
  for (std::uint32_t i = 0; i < record.size(); ++i) record[i] = ram::read8(machine.bus, source + i);
  ram::write_block(machine.bus, destination, record);
  return 0;
}

}  // namespace sdk
