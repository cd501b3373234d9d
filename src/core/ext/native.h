// The types through which guest code, native routines and the native scene flow call one another: the
// argument of a call, a native routine, the caller's host for labelled game routines, and the native
// lookup's answer for an address.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace runtime {
struct Machine;
}

namespace ext {

// One argument of a call. A native reads a Word as its value and anything else as 0; a guest call
// places a Word in its register or stack slot, a Zero as 0, and a Buffer's words on the guest stack
// (its address being the argument), writing the words found there back into the buffer afterwards.
enum class ArgKind : std::uint32_t { Word = 0, Zero = 1, Buffer = 2 };

using BufferWords = std::span<std::optional<std::uint32_t>>;

struct NativeArg {
  ArgKind kind = ArgKind::Zero;
  std::uint32_t value = 0;  // Word only
  BufferWords buffer;       // Buffer only; the caller owns the words, which outlive the call

  static constexpr NativeArg word(std::uint32_t v) { return {ArgKind::Word, v, {}}; }
  static constexpr NativeArg zero() { return {ArgKind::Zero, 0, {}}; }
  static constexpr NativeArg words(BufferWords words) { return {ArgKind::Buffer, 0, words}; }
};

// An argument list travels with its count; only the first `count` elements are the call's arguments.
using NativeArgs = std::span<const NativeArg>;

// Argument i as every native reads it: the value of element i when the call passed more than i
// arguments and element i is a Word, else 0.
constexpr std::uint32_t arg(NativeArgs args, std::uint32_t count, std::uint32_t i) {
  if (i >= count || i >= args.size()) return 0;
  const NativeArg& a = args[i];
  return a.kind == ArgKind::Word ? a.value : 0;
}

class Host;

// A native routine: returns what the guest receives in r0. A second result word goes to the machine's
// pending r1; time is charged with Machine::charge_time.
using NativeHandler = std::uint32_t (*)(runtime::Machine& machine, Host& host, NativeArgs args,
                                        std::uint32_t count);

// The caller's handler of the game routines the lookup marks Labelled. A present answer replaces the
// call; none declines it, and the guest routine is interpreted.
class Host {
 public:
  virtual ~Host() = default;
  virtual std::optional<std::uint32_t> handle_labelled(runtime::Machine& machine, std::uint32_t address,
                                                       std::string_view name, NativeArgs args,
                                                       std::uint32_t count) = 0;
};

// The machine's own host, for calls it makes on its own behalf (interrupt handlers, the OS alarm
// routine): it handles no routine.
class NoHost final : public Host {
 public:
  std::optional<std::uint32_t> handle_labelled(runtime::Machine&, std::uint32_t, std::string_view, NativeArgs,
                                               std::uint32_t) override {
    return std::nullopt;
  }
};

// None: the guest routine is interpreted. Handler: a native replaces it (every Handler row of the
// tables has one; an entry without one, which only a test's lookup override gives, is interpreted).
// Labelled: the host may take it over. Named: a name only, the routine is interpreted.
enum class NativeKind : std::uint8_t { None, Handler, Labelled, Named };

struct NativeEntry {
  NativeKind kind = NativeKind::None;
  NativeHandler handler = nullptr;  // Handler only
  std::string_view label;           // Labelled only: the group the routine belongs to
  std::string_view name;            // every kind but None
  bool no_shadow = false;           // Handler: never compared against the game's routine

  constexpr bool operator==(const NativeEntry&) const = default;
};

}  // namespace ext
