// A GuestAccess for tests of the native scene flow: it records every call, enter and leave with its
// address and argument words, keeps the game's main state stack itself (the stack routines are
// answered here, never scripted), holds a small guest memory, and answers every other guest call from
// a script: queued results per address, then a fallback (0 unless a test sets one).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ext/guest_access.h"

namespace support {

struct GuestEvent {
  enum Kind { Call, Enter, Leave, Write } kind = Call;
  std::uint32_t address = 0;
  // Words as their value, Zero as 0, a Buffer as its first word or 0; a leave adds its result, a write
  // holds its value.
  std::vector<std::uint32_t> args;
  bool operator==(const GuestEvent&) const = default;
};

class ScriptedGuest final : public ext::GuestAccess {
 public:
  static constexpr std::uint32_t kLevels = 15;

  std::uint32_t call(std::uint32_t address, ext::NativeArgs args, std::uint32_t count) override;
  void enter(std::uint32_t address, std::string_view name, ext::NativeArgs args, std::uint32_t count) override;
  std::uint32_t leave(std::uint32_t address, std::optional<std::uint32_t> result, ext::NativeArgs args,
                      std::uint32_t count) override;
  std::uint32_t read(std::uint32_t address, std::uint32_t size) override;
  void write(std::uint32_t address, std::optional<std::uint32_t> value, std::uint32_t size) override;
  bool flag(std::optional<bool> decision, const ext::FlagKey& key) override;
  void notify(std::string text) override { notices.push_back(std::move(text)); }

  // Queues results for the next calls of a guest routine.
  void script(std::uint32_t address, std::initializer_list<std::uint32_t> results);
  // The result of a call nothing is queued for; 0 when unset.
  std::function<std::uint32_t(std::uint32_t address)> fallback;
  // Fills the buffer arguments of a call (out-words); unset leaves them as they are.
  std::function<void(std::uint32_t address, ext::NativeArgs args)> fill_buffers;

  // The main state stack as the game keeps it: setting the state of a level clears every deeper level,
  // so the next entry into a deeper level starts at state 0.
  std::uint32_t depth = 0;
  std::array<std::uint32_t, kLevels + 1> states{};
  void set_state_at(std::uint32_t level, std::uint32_t s) { states.at(level) = s; }

  // Calls of the stack routines and memory writes are kept out of `events` unless asked for.
  bool record_stack = false;
  bool record_writes = false;
  std::vector<GuestEvent> events;
  std::vector<std::string> notices;
  std::vector<std::pair<std::optional<bool>, ext::FlagKey>> flags;
  std::vector<std::string> entered_names;
  std::uint32_t open_enters = 0;  // enters without their leave so far

  // Only the guest calls (no enter or leave), as (address, args).
  std::vector<GuestEvent> calls() const;

 private:
  std::optional<std::uint32_t> stack_call(std::uint32_t address, std::uint32_t arg0);
  std::map<std::uint32_t, std::deque<std::uint32_t>> queued_;
  std::unordered_map<std::uint32_t, std::uint8_t> memory_;
};

// A call event with plain words.
GuestEvent call_event(std::uint32_t address, std::vector<std::uint32_t> args = {});

}  // namespace support
