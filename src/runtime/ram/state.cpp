// Copies of the bus: snapshots that are put back, and the display copy sent with every frame.
#include "runtime/ram.h"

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

void save_state(const MemoryBus& bus, MemoryState& into) {
  into.main_ram = bus.main_ram;
  into.dtcm = bus.dtcm;
  into.itcm = bus.itcm;
  into.palette = bus.palette;
  into.oam = bus.oam;
  into.vram = bus.vram;
  into.registers = bus.registers;
  into.geometry = bus.geometry;
  into.irq_request = bus.irq_request;
}

void restore_state(MemoryBus& bus, const MemoryState& state) {
  bus.main_ram = state.main_ram;
  bus.dtcm = state.dtcm;
  bus.itcm = state.itcm;
  bus.palette = state.palette;
  bus.oam = state.oam;
  bus.vram = state.vram;
  bus.registers = state.registers;
  bus.geometry = state.geometry;
  bus.irq_request = state.irq_request;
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
