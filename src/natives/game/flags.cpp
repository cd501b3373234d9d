// The game-flags accessors. Each finds the object through its own routine's literal pool; only
// GameFlags_Test guards against a missing object, the others use whatever address the global holds,
// as the game's routines do.
#include "natives/game/flags.h"

#include <array>

#include "core/machine.h"
#include "core/ram.h"
#include "natives/game/guest_words.h"

namespace natives {

namespace {

constexpr std::uint32_t kVectorSlot0 = 0xB8;
constexpr std::uint32_t kVectorSlot1 = 0xC8;

}  // namespace

std::uint32_t GameFlags_Test(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t o = global_object(machine, kGameFlagsLiteral);
  if (o == 0) return 0;
  const bool b = (ext::arg(args, count, 1) & word_at(machine, o + kFlagWordB)) != 0;
  const bool a = (ext::arg(args, count, 0) & word_at(machine, o + kFlagWordA)) != 0;
  return a || b ? 1 : 0;
}

std::uint32_t GameFlags_Assign(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t o = global_object(machine, 0x0205367C);
  const std::uint32_t a = word_at(machine, o + kFlagWordA);
  const std::uint32_t b = word_at(machine, o + kFlagWordB);
  const std::uint32_t mask_a = ext::arg(args, count, 0);
  const std::uint32_t mask_b = ext::arg(args, count, 1);
  const bool set = ext::arg(args, count, 2) != 0;
  put(machine, o + kFlagWordA, set ? a | mask_a : a & ~mask_a);
  put(machine, o + kFlagWordB, set ? b | mask_b : b & ~mask_b);
  return 0;
}

std::uint32_t GameFlags_GetField0x0(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return word_at(machine, global_object(machine, 0x02053E8C));
}

std::uint32_t GameFlags_SetField0x0(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  put(machine, global_object(machine, 0x02053E78), ext::arg(args, count, 0));
  return 0;
}

std::uint32_t GameFlags_PushField0x4(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                     std::uint32_t count) {
  const std::uint32_t o = global_object(machine, 0x02053EAC);
  put(machine, o + 8, word_at(machine, o + 4));
  put(machine, o + 4, ext::arg(args, count, 0));
  return 0;
}

std::uint32_t GameFlags_SetField0x98(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                     std::uint32_t count) {
  put(machine, global_object(machine, 0x02053F98) + 0x98, ext::arg(args, count, 0));
  return 0;
}

std::uint32_t GameFlags_GetField0xe0(runtime::Machine& machine, ext::Host&, ext::NativeArgs, std::uint32_t) {
  return ram::read8(machine.bus, global_object(machine, 0x02053800) + 0xE0);
}

// Stores four words into vector slot 0, or slot 1 when the fifth argument's low byte is set (the game
// passes a bool there and tests only that byte).
std::uint32_t GameFlags_ComputeField0x104(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                          std::uint32_t count) {
  const std::uint32_t o = global_object(machine, 0x02057980);
  const std::uint32_t slot = o + ((ext::arg(args, count, 4) & 0xFF) != 0 ? kVectorSlot1 : kVectorSlot0);
  for (std::uint32_t i = 0; i < 4; ++i) put(machine, slot + 4 * i, ext::arg(args, count, i));
  return 0;
}

// Fetches the four words of a vector slot into the destination; this routine tests its whole second
// argument, unlike the store.
std::uint32_t GameFlags_CopyVec4_Ofs0xb8_0xc8(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                              std::uint32_t count) {
  const std::uint32_t o = global_object(machine, 0x020579B0);
  const std::uint32_t slot = o + (ext::arg(args, count, 1) != 0 ? kVectorSlot1 : kVectorSlot0);
  std::array<std::uint32_t, 4> words{};
  for (std::uint32_t i = 0; i < 4; ++i) words[i] = word_at(machine, slot + 4 * i);
  store_out_words(machine, args, count, 0, words);
  return 0;
}

}  // namespace natives
