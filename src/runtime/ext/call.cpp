// The call entry's choice between a native, the host and the interpreter.
#include "runtime/ext/call.h"

#include <fmt/format.h>

#include "runtime/ext/lookup.h"
#include "util.h"

namespace ext {

namespace {

// This build has no guest call driver yet, so a routine that would be interpreted cannot run.
[[noreturn]] void interpret(std::uint32_t address) {
  util::fatal(fmt::format("guest routine {:#x} needs the interpreter's call driver", address));
}

}  // namespace

std::uint32_t call(runtime::Machine& machine, Host& host, std::uint32_t address, NativeArgs args,
                   std::uint32_t count) {
  const NativeEntry entry = lookup_native(address);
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
  interpret(address);
}

}  // namespace ext
