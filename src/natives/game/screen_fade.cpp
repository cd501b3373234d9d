// Screen fades. A half of the record: value (i32, 20.12: -16.0 black, 0 normal, +16.0 white), step
// (i32), mode (u8: 0 to black, 1 to white, 2 wait then back to normal, anything else idle), counter and
// wait (u32). Arithmetic on the values is 32-bit with wrap-around, divisions truncate towards zero.
#include "natives/game/screen_fade.h"

#include <array>

#include "core/machine.h"
#include "core/ram.h"

namespace natives {

namespace {

// ±0x10000 is ±16.0 in 20.12 (16 × 4096). The sub screen's half starts 20 bytes after the main
// screen's.
constexpr std::int32_t kBlack = -0x10000;
constexpr std::int32_t kWhite = 0x10000;
constexpr std::uint32_t kSubHalf = 20;
// Written when a fade finishes. step_half treats every mode above 2 as idle.
constexpr std::uint8_t kIdle = 3;

enum FadeField : std::uint32_t { kFadeValue = 0, kFadeStep = 4, kFadeMode = 8, kFadeCounter = 12, kFadeWait = 16 };

std::int32_t wrap(std::uint32_t v) { return static_cast<std::int32_t>(v); }
std::int32_t add(std::int32_t a, std::int32_t b) {
  return wrap(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The static words of one starting native: the main half's field addresses it names.
struct StartWords {
  std::uint32_t mode, value, step;
};

// An argument 0 of exactly 1 selects the main half at offset 0; every other value selects the sub
// half.
std::uint32_t half_offset(ext::NativeArgs args, std::uint32_t count) {
  return ext::arg(args, count, 0) == 1 ? 0 : kSubHalf;
}

// Frame counts below 2, including 0 and negatives, become 1, so the division in start_fade never
// divides by zero.
std::int32_t frame_count(ext::NativeArgs args, std::uint32_t count) {
  const std::int32_t n = wrap(ext::arg(args, count, 1));
  return n >= 2 ? n : 1;
}

// Sets mode and the step that reaches `target` in n frames; returns the half's offset.
std::uint32_t start_fade(runtime::Machine& m, const StartWords& words, std::uint8_t mode, std::int32_t target,
                         ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t offset = half_offset(args, count);
  const std::int32_t value = wrap(ram::read32(m.bus, rom::read_static_word(m, words.value) + offset));
  // Truncates towards zero. For example, a fade from 0 to black over 30 frames gives −65536 / 30 =
  // −2184. After 30 frames the value is −65520, so the fade ends on frame 31 and is clamped to
  // −65536.
  const std::int32_t step = wrap(static_cast<std::uint32_t>(target) - static_cast<std::uint32_t>(value)) /
                            frame_count(args, count);
  // Only mode and step are written; the value is left where it was.
  ram::write8(m.bus, rom::read_static_word(m, words.mode) + offset, mode);
  ram::write32(m.bus, rom::read_static_word(m, words.step) + offset, static_cast<std::uint32_t>(step));
  return offset;
}

// Moves one half; false when it wrote no register this frame.
bool step_half(ram::MemoryBus& bus, std::uint32_t base) {
  const std::uint8_t mode = ram::read8(bus, base + kFadeMode);
  if (mode > 2) return false;
  // In mode 2 the counter counts the frames first. With a wait of 10 and a counter reset to 0,
  // calls 1 to 9 return false and call 10 steps. A wait of 0 or 1 steps on the first call.
  if (mode == 2) {
    const std::uint32_t counter = ram::read32(bus, base + kFadeCounter) + 1;
    ram::write32(bus, base + kFadeCounter, counter);
    if (counter < ram::read32(bus, base + kFadeWait)) return false;
  }
  const std::int32_t step = wrap(ram::read32(bus, base + kFadeStep));
  std::int32_t value = add(wrap(ram::read32(bus, base + kFadeValue)), step);
  // Mode 2 finishes by the sign of the step: a step of 0 or more stops at 0 or above, a negative
  // step at 0 or below.
  const bool done = mode == 0   ? value <= kBlack
                    : mode == 1 ? value >= kWhite
                                : (step >= 0 ? value >= 0 : value <= 0);
  // The final frame clamps to the target, sets the half idle and still returns true, so the
  // register is written with the clamped value.
  if (done) {
    value = mode == 0 ? kBlack : mode == 1 ? kWhite : 0;
    ram::write8(bus, base + kFadeMode, kIdle);
  }
  ram::write32(bus, base + kFadeValue, static_cast<std::uint32_t>(value));
  return true;
}

}  // namespace

std::uint16_t brightness_register(std::int32_t value) {
  // Truncates towards zero. For example, −0x8800 (−8.5) gives −8 and 0x8008, and 0x10000 gives 16
  // and 0x4010. Values from −4095 to 4095 give 0.
  const std::int32_t q = value / 4096;
  if (q == 0) return 0;
  if (q < 0) return static_cast<std::uint16_t>(static_cast<std::uint32_t>(-q) | 0x8000);
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(q) | 0x4000);
}

void update_screen_fade(runtime::Machine& machine) {
  const std::uint32_t record = rom::read_static_word(machine, 0x02045504);
  const std::uint32_t sub_register = rom::read_static_word(machine, 0x02045500);
  // The main half's register lies 0x1000 below the sub register whose address the literal holds.
  const std::array halves{std::pair{record, sub_register - 0x1000}, std::pair{record + kSubHalf, sub_register}};
  for (const auto& [base, reg] : halves) {
    // A half that did not step leaves its register untouched this frame.
    if (!step_half(machine.bus, base)) continue;
    const std::int32_t value = wrap(ram::read32(machine.bus, base + kFadeValue));
    ram::write(machine.bus, reg, brightness_register(value), 2);
  }
}

// Each start native reaches the same record through its own literal words for mode, value and
// step.
std::uint32_t ScreenFade_ToBlack(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  start_fade(machine, {0x02045244, 0x02045248, 0x0204524C}, 0, kBlack, args, count);
  return 0;
}

std::uint32_t ScreenFade_ToWhite(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  start_fade(machine, {0x02045298, 0x0204529C, 0x020452A0}, 1, kWhite, args, count);
  return 0;
}

std::uint32_t ScreenFade_ToClear(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t offset = start_fade(machine, {0x02045304, 0x02045308, 0x0204530C}, 2, 0, args, count);
  // The counter is reset and the wait is set from argument 2 in the half that start_fade chose. No
  // frame step can run between the two steps.
  ram::write32(machine.bus, rom::read_static_word(machine, 0x02045310) + offset, 0);
  ram::write32(machine.bus, rom::read_static_word(machine, 0x02045314) + offset, ext::arg(args, count, 2));
  return 0;
}

std::uint32_t ScreenFade_IsActive(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t mode_address = rom::read_static_word(machine, 0x02045344) + half_offset(args, count);
  // The mode byte is compared with kIdle alone.
  return ram::read8(machine.bus, mode_address) != kIdle ? 1 : 0;
}

}  // namespace natives
