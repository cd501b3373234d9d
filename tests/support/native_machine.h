// A booted machine for tests of natives, with helpers to call a native through the call entry and to
// read how many instruction units it charged.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/ext/call.h"
#include "core/machine.h"
#include "support/guest_kit.h"
#include "support/test_folder.h"

namespace support {

class NativeMachine : public testing::Test {
 protected:
  void SetUp() override { machine = kit.boot(folder.path()); }

  // The instruction units charged so far.
  std::uint64_t units() const {
    return machine->ticks * runtime::INSTRUCTIONS_PER_TICK + machine->instruction_remainder;
  }

  // Calls the address through the call entry with plain-word arguments; `charged` gets the units.
  std::uint32_t call(std::uint32_t address, std::initializer_list<std::uint32_t> words) {
    std::vector<ext::NativeArg> args;
    for (const std::uint32_t w : words) args.push_back(ext::NativeArg::word(w));
    machine->pending_r1.reset();
    const std::uint64_t before = units();
    const std::uint32_t result =
        ext::call(*machine, host, address, args, static_cast<std::uint32_t>(args.size()));
    charged = units() - before;
    return result;
  }

  ram::MemoryBus& bus() { return machine->bus; }

  // Guest bytes through the bus.
  void fill(std::uint32_t address, std::uint32_t n, std::uint8_t byte) {
    for (std::uint32_t i = 0; i < n; ++i) ram::write8(bus(), address + i, byte);
  }
  std::string bytes(std::uint32_t address, std::uint32_t n) {
    std::string s;
    for (std::uint32_t i = 0; i < n; ++i) s.push_back(static_cast<char>(ram::read8(bus(), address + i)));
    return s;
  }
  void put(std::uint32_t address, std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
      ram::write8(bus(), address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(s[i]));
  }

  GuestKit kit;
  TestFolder folder;
  std::unique_ptr<runtime::Machine> machine;
  ext::NoHost host;
  std::uint64_t charged = 0;
};

}  // namespace support
