// The call entry's choice between a native, the host and the interpreter.
#include "runtime/ext/call.h"

#include "runtime/ext/lookup.h"
#include "runtime/guest_call.h"

namespace ext {

std::uint32_t call(runtime::Machine& machine, Host& host, std::uint32_t address, NativeArgs args,
                   std::uint32_t count) {
  const NativeEntry entry = lookup_native(address);
  // A Handler entry with a null function, and a Labelled routine the host declines with an empty
  // result, both break out. Named and None entries do the same, so all of them reach the
  // interpreter.
  switch (entry.kind) {
    case NativeKind::Handler:
      if (entry.handler) return entry.handler(machine, host, args, count);
      break;
    case NativeKind::Labelled:
      if (const auto result = host.handle_labelled(machine, address, entry.name, args, count)) return *result;
      break;
    case NativeKind::Named:
    case NativeKind::None:
      break;
  }
  // The interpreter gets the same machine, host, arguments and count a native would have received.
  return interp::call_guest(machine, host, address, args, count);
}

}  // namespace ext
