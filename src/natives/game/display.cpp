// The display setters write registers and game variables through the bus; what a register does to the
// picture is left to the 2D engines, which read the stored values. None of them costs time of its own.
#include "natives/game/display.h"

#include "core/machine.h"
#include "core/ram.h"

namespace natives {

namespace {

constexpr std::uint32_t kDispcnt = 0x04000000;
constexpr std::uint32_t kDisplayModeBits = 0x00030000;

}  // namespace

std::uint32_t GX_DispOn(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  const std::uint32_t mode = ram::read16(machine.bus, rom::read_static_word(machine, 0x0201A778));
  ram::write16(machine.bus, rom::read_static_word(machine, 0x0201A77C), 1);
  std::uint32_t dispcnt = ram::read32(machine.bus, kDispcnt);
  // A saved mode of 0 means the display was never set up: plain graphics display.
  dispcnt = mode != 0 ? (dispcnt & ~kDisplayModeBits) | mode << 16 : dispcnt | 0x00010000;
  ram::write32(machine.bus, kDispcnt, dispcnt);
  return 0;
}

std::uint32_t G2x_SetBlendAlpha_(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const auto a = [&](std::uint32_t i) { return ext::arg(args, count, i); };
  const std::uint32_t control = 0x40 | a(1) | a(2) << 8;
  const std::uint32_t coefficients = (a(3) | a(4) << 8) & 0xFFFF;
  ram::write32(machine.bus, a(0), control | coefficients << 16);
  return 0;
}

std::uint32_t Display_SetLcdScreenSwap(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                       std::uint32_t count) {
  const std::uint32_t address = rom::read_static_word(machine, 0x020414E0);
  const std::uint32_t h = ram::read16(machine.bus, address);
  ram::write16(machine.bus, address, ext::arg(args, count, 0) == 1 ? h | 0x8000 : h & 0x7FFF);
  return 0;
}

std::uint32_t Gfx_SetBgVisibleFlag(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t screen = ext::arg(args, count, 1);
  if (screen > 1) return 0;
  const std::uint32_t flags = rom::read_static_word(machine, screen == 0 ? 0x020430D8 : 0x020430DC);
  const std::uint32_t background = ext::arg(args, count, 2);
  if (background <= 3) ram::write32(machine.bus, flags + 4 + 4 * background, ext::arg(args, count, 0));
  return 0;
}

std::uint32_t Projection_SetCallback(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                     std::uint32_t count) {
  const std::uint32_t projection = rom::read_static_word(machine, 0x0205274C);
  ram::write8(machine.bus, projection + 0x34, static_cast<std::uint8_t>(ext::arg(args, count, 0)));
  ram::write16(machine.bus, projection + 0x36, 0);
  return 0;
}

}  // namespace natives
