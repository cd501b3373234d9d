// A kit for tests that run guest code on a real Machine.
//
//   support::GuestKit kit;                      // 1 MiB static image at 0x02000000, routines loaded
//   kit.plant(0x02010000, 0x12345678);          // a word at a fixed guest address of the image
//   support::TestFolder folder;
//   auto machine = kit.boot(folder.path());     // writes the content folder, loads it, new_machine
//   std::uint32_t sum = kit.routine(support::Routine::ArmSum);  // guest address to call
//
// The routines come from support/guest/routines.s, assembled at build time with the ARM cross
// assembler (-mcpu=arm946e-s) and linked at kRoutineBase. Without the cross tools there are no routines:
// tests that need them call GUEST_KIT_REQUIRE_ROUTINES() first, which skips them.
//
// Routines (arguments as the guest ABI passes them: r0-r3, then words on the stack):
//   ArmSum, ThumbSum   r0 = r0 + r1 + r2 + r3 + the four stack words
//   ArmCall, ThumbCall call the routine at r0 (bit 0 = Thumb) with r1, r2, r3 as its r0-r2; return its r0
//   RecordArgs         the stub that records its arguments at kRecordBase (see RecordedCall) and returns
//                      the word planted at kRecordResult
//   ArmSpin            never returns
//   ArmUndefined       executes an undefined instruction
//   ArmStoreLow        stores r0 at 0x100, which the memory bus refuses
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "core/machine.h"
#include "support/content_folder.h"

namespace support {

inline constexpr std::uint32_t kKitBase = 0x02000000;
inline constexpr std::uint32_t kKitImageSize = 0x100000;  // the image's plantable part: 1 MiB
inline constexpr std::uint32_t kRoutineBase = 0x02080000;
inline constexpr std::uint32_t kRecordBase = 0x020F0000;
inline constexpr std::uint32_t kRecordResult = kRecordBase + 40;

enum class Routine : std::uint32_t { ArmSum, ThumbSum, ArmCall, ThumbCall, RecordArgs, ArmSpin, ArmUndefined, ArmStoreLow };

// What RecordArgs left in guest memory.
struct RecordedCall {
  std::uint32_t calls = 0;
  std::array<std::uint32_t, 4> registers{};  // r0-r3
  std::array<std::uint32_t, 4> stack{};      // the four words above sp on entry
  std::uint32_t lr = 0;
};
RecordedCall recorded_call(const ram::MemoryBus& bus);

// True when the build assembled the routines.
bool guest_routines_available();
#define GUEST_KIT_REQUIRE_ROUTINES() \
  if (!::support::guest_routines_available()) GTEST_SKIP() << "no ARM cross assembler in this build"

class GuestKit {
 public:
  // The image holds the routines when they were assembled, zeros elsewhere.
  GuestKit();

  // A little-endian word at a guest address inside [kKitBase, kKitBase + kKitImageSize); anything else
  // stops the test program.
  void plant(std::uint32_t address, std::uint32_t word);
  void plant_bytes(std::uint32_t address, util::ByteView bytes);

  // The routine's guest address, with bit 0 set for Thumb code.
  std::uint32_t routine(Routine which) const;

  // The content folder around the image; tests may add card files or overlays before writing it. Its
  // static image and base are replaced by the kit's when it is written.
  ContentFolder content;

  // Writes the content folder under `folder`.
  void write(const std::filesystem::path& folder) const;
  // Writes it, loads the engine image from it and builds the machine.
  std::unique_ptr<runtime::Machine> boot(const std::filesystem::path& folder) const;

 private:
  util::Bytes image_;  // the plantable part; the module parameters follow it when written
};

}  // namespace support
