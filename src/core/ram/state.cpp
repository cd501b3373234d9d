// Copies of the bus: snapshots that are put back, and the display copy sent with every frame.
#include "core/ram.h"

namespace ram {

MemoryState save_state(const MemoryBus& bus) {
  return MemoryState{
      .main_ram = bus.main_ram,
      .dtcm = bus.dtcm,
      .itcm = bus.itcm,
      .palette = bus.palette,
      .oam = bus.oam,
      .vram = bus.vram,
      .registers = bus.registers,
      .geometry = bus.geometry,
      .irq_request = bus.irq_request,
  };
}

namespace {
// The memory a snapshot holds, from a bus into a state or back: the two share the member names.
template <class From, class To>
void copy_memory(const From& from, To& to) {
  to.main_ram = from.main_ram;
  to.dtcm = from.dtcm;
  to.itcm = from.itcm;
  to.palette = from.palette;
  to.oam = from.oam;
  to.vram = from.vram;
  to.registers = from.registers;
  to.geometry = from.geometry;
  to.irq_request = from.irq_request;
}
}  // namespace

void save_state(const MemoryBus& bus, MemoryState& into) { copy_memory(bus, into); }

void restore_state(MemoryBus& bus, const MemoryState& state) {
  copy_memory(state, bus);
  // Flags derived from register bytes follow the bytes that were put back.
  bus.gx_fifo_irq_condition = bus.registers.get(0x04000603) >= 0x40;
}

MemoryBus clone_bus(const MemoryBus& bus) {
  // Built as the copy at once: a default bus first would make its banks and engine only to
  // overwrite them.
  return MemoryBus{
      .geometry = bus.geometry,
      .card = {},
      .card_stream = {},
      .main_ram = {},
      .palette = bus.palette,
      .vram = bus.vram,
      .oam = bus.oam,
      .itcm = {},
      .dtcm = {},
      .hook_bitmap = {},
      .itcm_hook_bitmap = {},
      .pending_start = {},
      .registers = bus.registers,
      .hook_set = {},
      .timer0_started = bus.timer0_started,
  };
}

}  // namespace ram
