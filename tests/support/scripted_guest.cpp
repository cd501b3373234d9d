/*
 * Plays the guest side of native-code tests. call splits routine addresses in two: the five
 * state-stack routines go to stack_call, which answers from `depth` and `states`; every other
 * routine is answered from its queue in `queued_` (filled by script), then from `fallback`. enter
 * and leave keep `open_enters` balanced, and read and write share one byte map, so a written value
 * reads back. Other calls, enters and leaves are always appended to `events` in arrival order, and
 * stack calls and writes only when their flag is set.
 */
#include "support/scripted_guest.h"

#include <stdexcept>

namespace support {

namespace {

constexpr std::uint32_t kIncDepth = 0x0203DBA4;
constexpr std::uint32_t kDecDepth = 0x0203DBBC;
constexpr std::uint32_t kGetState = 0x0203DBD4;
constexpr std::uint32_t kSetState = 0x0203DBF0;
constexpr std::uint32_t kAdvance = 0x0203DC58;

// Reduces at most `count` arguments, and never more than args holds, to one word each. A Buffer
// gives its first element, or 0 if that element or the buffer is empty, and any other kind gives
// 0.
std::vector<std::uint32_t> words_of(ext::NativeArgs args, std::uint32_t count) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < count && i < args.size(); ++i) {
    const ext::NativeArg& a = args[i];
    if (a.kind == ext::ArgKind::Word)
      out.push_back(a.value);
    else if (a.kind == ext::ArgKind::Buffer && !a.buffer.empty())
      out.push_back(a.buffer[0].value_or(0));
    else
      out.push_back(0);
  }
  return out;
}

}  // namespace

GuestEvent call_event(std::uint32_t address, std::vector<std::uint32_t> args) {
  return {GuestEvent::Call, address, std::move(args)};
}

std::optional<std::uint32_t> ScriptedGuest::stack_call(std::uint32_t address, std::uint32_t arg0) {
  const auto level = [&] {
    // Any depth above kLevels, the last index of states, throws instead of indexing past the
    // array.
    if (depth > kLevels) throw std::runtime_error("state stack depth out of range");
    return depth;
  };
  switch (address) {
    case kIncDepth: ++depth; return 0;
    case kDecDepth: --depth; return 0;
    case kGetState: return states[level()];
    case kSetState:
    case kAdvance: {
      const std::uint32_t h = level();
      // Advance adds one to the current level's state and set stores arg0; either way every deeper
      // level is zeroed. E.g. at depth 1 with states {2, 5, 7}, set 3 gives {2, 3, 0}.
      states[h] = address == kSetState ? arg0 : states[h] + 1;
      for (std::uint32_t k = h + 1; k <= kLevels; ++k) states[k] = 0;
      return 0;
    }
    default: return std::nullopt;
  }
}

std::uint32_t ScriptedGuest::call(std::uint32_t address, ext::NativeArgs args, std::uint32_t count) {
  auto words = words_of(args, count);
  const bool stack = address == kIncDepth || address == kDecDepth || address == kGetState ||
                     address == kSetState || address == kAdvance;
  if (!stack || record_stack) events.push_back({GuestEvent::Call, address, words});
  // Stack routines return before fill_buffers or the queue are consulted, so scripting one of
  // their addresses has no effect.
  if (stack) return *stack_call(address, words.empty() ? 0 : words[0]);
  if (fill_buffers) fill_buffers(address, args);
  // Each queued result is used once, oldest first; once an address's queue is spent it falls
  // through to fallback, or to 0 when fallback is unset.
  if (auto q = queued_.find(address); q != queued_.end() && !q->second.empty()) {
    const std::uint32_t r = q->second.front();
    q->second.pop_front();
    return r;
  }
  return fallback ? fallback(address) : 0;
}

void ScriptedGuest::enter(std::uint32_t address, std::string_view name, ext::NativeArgs args, std::uint32_t count) {
  events.push_back({GuestEvent::Enter, address, words_of(args, count)});
  entered_names.emplace_back(name);
  ++open_enters;
}

std::uint32_t ScriptedGuest::leave(std::uint32_t address, std::optional<std::uint32_t> result, ext::NativeArgs args,
                                   std::uint32_t count) {
  auto words = words_of(args, count);
  words.push_back(result.value_or(0xDEADBEEF));  // the result closes the leave's words
  events.push_back({GuestEvent::Leave, address, std::move(words)});
  // The event is already in `events` when an unmatched leave throws.
  if (open_enters == 0) throw std::runtime_error("leave without enter");
  --open_enters;
  // A leave with no result records the marker word but returns 0 to the caller.
  return result.value_or(0);
}

std::uint32_t ScriptedGuest::read(std::uint32_t address, std::uint32_t size) {
  // Assembles `size` bytes little-endian from the byte map, unwritten bytes counting as 0. E.g.
  // bytes 0x34 and 0x12 at address and address+1, read with size 2, give 0x1234.
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < size; ++i) {
    auto it = memory_.find(address + i);
    v |= static_cast<std::uint32_t>(it == memory_.end() ? 0 : it->second) << (8 * i);
  }
  return v;
}

void ScriptedGuest::write(std::uint32_t address, std::optional<std::uint32_t> value, std::uint32_t size) {
  // A write with no value neither records an event nor changes memory.
  if (!value) return;
  if (record_writes) events.push_back({GuestEvent::Write, address, {*value}});
  for (std::uint32_t i = 0; i < size; ++i) memory_[address + i] = static_cast<std::uint8_t>(*value >> (8 * i));
}

bool ScriptedGuest::flag(std::optional<bool> decision, const ext::FlagKey& key) {
  flags.emplace_back(decision, key);
  // Every decision, made or not, is logged with its key; an undecided flag answers false.
  return decision.value_or(false);
}

void ScriptedGuest::script(std::uint32_t address, std::initializer_list<std::uint32_t> results) {
  auto& q = queued_[address];
  // Appends behind any results still queued, so repeated script calls for one address lengthen its
  // queue rather than replace it.
  q.insert(q.end(), results.begin(), results.end());
}

std::vector<GuestEvent> ScriptedGuest::calls() const {
  std::vector<GuestEvent> out;
  for (const auto& e : events)
    if (e.kind == GuestEvent::Call) out.push_back(e);
  return out;
}

}  // namespace support
