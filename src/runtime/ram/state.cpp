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
  MemoryBus copy;
  copy.geometry = bus.geometry;
  copy.palette = bus.palette;
  copy.vram = bus.vram;
  copy.oam = bus.oam;
  copy.registers = bus.registers;
  copy.timer0_started = bus.timer0_started;
  return copy;
}

}  // namespace ram
