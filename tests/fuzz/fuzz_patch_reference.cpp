// A translation's references are files of the player's content folder; whatever they hold, their
// expansion must end, stay in bounds and begin with the file's own bytes.
#include <algorithm>
#include <cstdint>

#include "patchfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  util::Bytes with_self, without;
  patchfile::expand_reference(in, true, with_self);
  patchfile::expand_reference(in, false, without);
  if (with_self.size() != size + without.size()) __builtin_trap();
  if (!std::equal(in.begin(), in.end(), with_self.begin())) __builtin_trap();
  if (!std::equal(without.begin(), without.end(), with_self.begin() + static_cast<std::ptrdiff_t>(size)))
    __builtin_trap();
  return 0;
}
