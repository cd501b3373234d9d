// The static image comes from the content folder, which the player may name on the command line:
// its module parameters, autoload list and bss range must never make the bus write outside its memory.
#include <cstdint>

#include "core/ram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rom::EngineImage engine;
  engine.static_image.assign(data, data + size);
  engine.static_base = 0x02000000;
  engine.content_folder = "/nonexistent/fuzz-content";
  try {
    const ram::MemoryBus bus = ram::new_bus(engine);
    if (bus.main_ram.size() != ram::kMainSize || bus.itcm.size() != ram::kItcmSize ||
        bus.registers.pages.size() > ram::RegisterStore::kMaxPages)
      __builtin_trap();
  } catch (const util::Fatal&) {
    // Broken content is refused with a message; that is the expected outcome for most inputs.
  }
  return 0;
}
