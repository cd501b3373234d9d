// The native-hook marks a new machine starts with.
#include "core/ext/hooks.h"
#include "core/ext/lookup.h"

namespace ram {

void install_native_hooks(MemoryBus& bus) {
  clear_all_hooks(bus);
  for (const std::uint32_t address : ext::list_hooked_addresses()) set_hook(bus, address);
  for (const std::uint32_t address : kServiceAddresses) set_hook(bus, address);
}

void install_native_hooks(runtime::Machine& machine) { install_native_hooks(machine.bus); }

}  // namespace ram
