/*
 * Forwards MachineAccess's out-of-line operations to the machine: calls go through the call entry
 * with its host, memory through the bus, notices into the notice list.
 */
#include "core/ext/guest_access.h"

#include "core/ext/call.h"
#include "core/machine.h"

namespace ext {

std::uint32_t MachineAccess::call(std::uint32_t address, NativeArgs args, std::uint32_t count) {
  return ext::call(machine_, host_, address, args, count);
}

std::uint32_t MachineAccess::read(std::uint32_t address, std::uint32_t size) {
  return ram::read(machine_.bus, address, size);
}

// An absent value writes nothing.
void MachineAccess::write(std::uint32_t address, std::optional<std::uint32_t> value, std::uint32_t size) {
  if (value) ram::write(machine_.bus, address, *value, size);
}

void MachineAccess::notify(std::string text) { machine_.notices.push_back(std::move(text)); }

}  // namespace ext
