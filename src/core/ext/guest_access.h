// How the native scene flow reaches the game: seven operations over guest calls and guest memory, so
// that the flow keeps no state of its own and needs nothing else of the machine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ext/native.h"

namespace ext {

// One alternative of a decision point: the decision it stands for and the guest routine it leads to.
struct FlagAlternative {
  bool decision = false;
  std::uint32_t address = 0;
};
using FlagKey = std::array<FlagAlternative, 2>;

class GuestAccess {
 public:
  virtual ~GuestAccess() = default;
  // Calls the guest address as the game would: its native when it has one, else the interpreter.
  virtual std::uint32_t call(std::uint32_t address, NativeArgs args, std::uint32_t count) = 0;
  // Told before a scene-flow native runs in place of the guest routine at the address.
  virtual void enter(std::uint32_t address, std::string_view name, NativeArgs args, std::uint32_t count) = 0;
  // Told after that native ran; returns what the flow hands back to its caller.
  virtual std::uint32_t leave(std::uint32_t address, std::optional<std::uint32_t> result, NativeArgs args,
                              std::uint32_t count) = 0;
  // size 1, 2 or 4
  virtual std::uint32_t read(std::uint32_t address, std::uint32_t size) = 0;
  // Writes only when the value is present.
  virtual void write(std::uint32_t address, std::optional<std::uint32_t> value, std::uint32_t size) = 0;
  // A decision point of the flow (true, false or undecided) and the two routines it chooses between;
  // returns the decision to follow.
  virtual bool flag(std::optional<bool> decision, const FlagKey& key) = 0;
  // A notice for the player.
  virtual void notify(std::string text) = 0;
};

// The system's GuestAccess: guest calls through the call entry with the host it was given, memory
// through the bus, notices into the machine's notice list. Built by the frame driver for one call of
// the scene flow.
class MachineAccess final : public GuestAccess {
 public:
  MachineAccess(runtime::Machine& machine, Host& host) : machine_(machine), host_(host) {}

  std::uint32_t call(std::uint32_t address, NativeArgs args, std::uint32_t count) override;
  void enter(std::uint32_t, std::string_view, NativeArgs, std::uint32_t) override {}
  std::uint32_t leave(std::uint32_t, std::optional<std::uint32_t> result, NativeArgs, std::uint32_t) override {
    return result.value_or(0);
  }
  std::uint32_t read(std::uint32_t address, std::uint32_t size) override;
  void write(std::uint32_t address, std::optional<std::uint32_t> value, std::uint32_t size) override;
  // Only a decision of true is followed; undecided counts as false.
  bool flag(std::optional<bool> decision, const FlagKey&) override { return decision.value_or(false); }
  void notify(std::string text) override;

 private:
  runtime::Machine& machine_;
  Host& host_;
};

}  // namespace ext
