// The call entry's choice between a native, the host and the interpreter, and the two comparisons of
// a native against the game's own routine (TD_SHADOW and TD_CHECK_NATIVE).
#include "core/ext/call.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/ext/lookup.h"
#include "core/guest_call.h"
#include "natives/sdk/native_table.h"
#include "util.h"

namespace ext {

namespace {

using runtime::Machine;

// Time spent so far, counted in instructions: whole ticks scaled by INSTRUCTIONS_PER_TICK plus the
// leftover, so the difference of two readings is the number of instructions run between them.
std::uint64_t units(const Machine& m) {
  return m.ticks * runtime::INSTRUCTIONS_PER_TICK + m.instruction_remainder;
}

// "[a, b]": the words in lowercase hexadecimal without prefix.
std::string hex_list(std::span<const std::uint32_t> words) {
  // Three words 1, 0xab, 16 give "[1, ab, 10]"; an empty span gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) out += fmt::format("{}{:x}", i == 0 ? "" : ", ", words[i]);
  return out + "]";
}

bool env_is(const char* name, std::string_view value) {
  const char* text = std::getenv(name);
  return text != nullptr && value == text;
}

// Runs the native, then the game's routine on the state the native left, and always returns the
// native's result; the game's answer is only printed when it differs.
std::uint32_t shadow_compare(Machine& m, Host& host, std::uint32_t address, const NativeEntry& e, NativeArgs args,
                             std::uint32_t count) {
  const std::uint32_t r = e.handler(m, host, args, count);
  const std::size_t n = std::min<std::size_t>(count, args.size());
  std::vector<NativeArg> copy(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(n));
  // Any Zero or Buffer argument among the first count skips the game's run entirely.
  for (const NativeArg& a : copy)
    if (a.kind != ArgKind::Word) return r;
  const std::uint64_t i0 = m.interrupts_raised;
  const std::uint32_t g = call_guest_unhooked(m, host, address, copy, count);
  // Printed only when the game's run raised no interrupt and TD_SHADOW is exactly "verbose"; the
  // chain is the machine's guest call stack.
  if (g != r && m.interrupts_raised == i0 && env_is("TD_SHADOW", "verbose")) {
    std::vector<std::uint32_t> values;
    for (const NativeArg& a : copy) values.push_back(a.value);
    util::diag("shadow {} {:#x}: native {:#x} game {:#x}; args {}; chain {}\n", e.name, address, r, g,
               hex_list(values), hex_list(m.guest_call_stack));
  }
  return r;
}

// What the native check undoes after the game's routine ran, so the native starts from the same state.
struct CheckSnapshot {
  ram::MemoryState memory;
  util::Bytes backup;
  bool backup_dirty = false;
  util::Bytes card_stream;
  std::uint64_t card_position = 0;
  std::vector<std::string> messages, notices;
  std::vector<runtime::LoadedOverlay> overlays;
  std::uint64_t ticks = 0, remainder = 0, next_frame_event = 0;

  explicit CheckSnapshot(const Machine& m)
      : memory(ram::save_state(m.bus)), backup(m.backup), backup_dirty(m.backup_dirty), card_stream(m.bus.card_stream),
        card_position(m.bus.card_position), messages(m.messages), notices(m.notices), overlays(m.loaded_overlays),
        ticks(m.ticks), remainder(m.instruction_remainder), next_frame_event(m.next_frame_event) {}

  // Puts the clock back too, so the native is timed from the same start as the game.
  void restore(Machine& m) const {
    ram::restore_state(m.bus, memory);
    m.backup = backup;
    m.backup_dirty = backup_dirty;
    m.bus.card_stream = card_stream;
    m.bus.card_position = card_position;
    m.messages = messages;
    m.notices = notices;
    m.loaded_overlays = overlays;
    m.ticks = ticks;
    m.instruction_remainder = remainder;
    m.next_frame_event = next_frame_event;
  }
};

// Runs the game's routine, undoes its effects, then runs the native from that same state and
// returns the native's result; the game's result is dropped.
std::uint32_t native_check(Machine& m, Host& host, std::uint32_t address, const NativeEntry& e, NativeArgs args,
                           std::uint32_t count) {
  const CheckSnapshot before(m);
  const std::uint64_t start = units(m);
  const std::uint64_t i0 = m.interrupts_raised;
  const std::size_t n = std::min<std::size_t>(count, args.size());
  std::vector<NativeArg> copy(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(n));
  // The game's routine sees non-Word arguments as Zero, so no Buffer is touched; the native still
  // gets the original arguments.
  for (NativeArg& a : copy)
    if (a.kind != ArgKind::Word) a = NativeArg::zero();
  call_guest_unhooked(m, host, address, copy, count);
  const std::uint64_t game_units = units(m) - start;
  const std::uint64_t i1 = m.interrupts_raised;
  before.restore(m);
  const std::uint32_t r = e.handler(m, host, args, count);
  const std::uint64_t native_units = units(m) - start;
  // Logged only when the game's run raised no interrupt and TD_CHECK_LOG is set to anything.
  if (i1 == i0 && std::getenv("TD_CHECK_LOG") != nullptr)
    util::diag("check {:#x}: game {} instructions, native {}\n", address, game_units, native_units);
  return r;
}

}  // namespace

std::uint32_t call_guest_unhooked(Machine& m, Host& host, std::uint32_t address, NativeArgs args, std::uint32_t count) {
  // The mark goes back only when it was there, so calling an unmarked address leaves it unmarked.
  const bool marked = ram::hook_marked(m.bus, address);
  ram::clear_hook(m.bus, address);
  const std::uint32_t result = interp::call_guest(m, host, address, args, count);
  if (marked) ram::set_hook(m.bus, address);
  return result;
}

bool shadow_candidate(std::uint32_t address, const NativeEntry& e) {
  const std::string_view name = e.name;
  // Reads are picked by name: "Get" anywhere or "_Is", plus two exact names; a name containing
  // "CallHook" is excluded below.
  const bool reads = name.find("Get") != std::string_view::npos || name.find("_Is") != std::string_view::npos ||
                     name == "GameFlags_Test" || name == "TimePeriod_FromHour";
  // Also excluded: rows marked no_shadow, addresses past kLastHookedAddress and any address the
  // SDK table answers.
  return !e.no_shadow && reads && name.find("CallHook") == std::string_view::npos && address <= kLastHookedAddress &&
         !sdk::lookup_native(address);
}

std::optional<std::uint32_t> call_native(Machine& m, Host& host, std::uint32_t address, NativeArgs args,
                                         std::uint32_t count) {
  if (const NativeHandler overlay_native = live_overlay_native(m, address))
    return overlay_native(m, host, args, count);
  const NativeEntry entry = lookup_native(address);
  switch (entry.kind) {
    case NativeKind::Handler:
      if (!entry.handler) return std::nullopt;
      // Shadow comparison takes precedence: a candidate is never checked by native_check, even
      // when it is the native under check.
      if (m.shadow && shadow_candidate(address, entry)) return shadow_compare(m, host, address, entry, args, count);
      // The check applies only to the one address under check and only at native depth 0 or 1.
      if (m.native_under_check == address && m.native_depth <= 1)
        return native_check(m, host, address, entry, args, count);
      return entry.handler(m, host, args, count);
    case NativeKind::Labelled:
      return host.handle_labelled(m, address, entry.name, args, count);
    case NativeKind::Named:
    case NativeKind::None:
      return std::nullopt;
  }
  return std::nullopt;
}

std::uint32_t call(Machine& m, Host& host, std::uint32_t address, NativeArgs args, std::uint32_t count) {
  // Zero is a possible native result, so presence, not the value, decides whether the interpreter
  // runs.
  if (const std::optional<std::uint32_t> result = call_native(m, host, address, args, count)) return *result;
  return interp::call_guest(m, host, address, args, count);
}

}  // namespace ext
