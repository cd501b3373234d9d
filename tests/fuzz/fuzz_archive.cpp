// The archive walker over a container from the card, kept in memory: every name it produces must
// stay inside the output folder, and the files, folders and bytes must stay inside its budget.
#include <algorithm>
#include <cstdint>

#include "extract/archive.h"
#include "support/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::Bytes in(data, data + size);
  // Random inputs would rarely carry the magic; the seeds show real containers.
  if (in.size() >= 4) {
    in[0] = 0x18;
    in[1] = 0x56;
    in[2] = 0x01;
    in[3] = 0x00;
  }
  support::MemorySink sink;
  extract::ArchiveBudget budget{64u << 20};
  std::uint64_t count = 0;
  (void)extract::unpack_archive(in, "root", count, sink, budget);
  // Every file and folder costs at least its minimum, so empty entries cannot make files for free.
  std::uint64_t total = sink.folders.size() * extract::kMinEntryCost;
  for (const auto& [path, bytes] : sink.files) {
    if (path.rfind("root/", 0) != 0 || !util::safe_relative_path(path)) __builtin_trap();
    total += std::max<std::uint64_t>(bytes.size(), extract::kMinEntryCost);
  }
  if (count != sink.files.size() || total > (64u << 20)) __builtin_trap();
  if (sink.files.size() > extract::kMaxArchiveFiles || sink.folders.size() > extract::kMaxArchiveFolders)
    __builtin_trap();
  return 0;
}
