// The overlay natives on a booted machine whose content folder holds overlays and whose static image
// holds the game's id lists, slot words and current-overlay record.
#include "natives/game/overlay.h"
#include "natives/game/overlay6_text.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/env_var.h"
#include "support/native_machine.h"

namespace {

constexpr std::uint32_t kLoad = 0x020EF978;
constexpr std::uint32_t kUnload = 0x020EF9EC;
constexpr std::uint32_t kIsLoaded = 0x020EFA50;
constexpr std::uint32_t kLists = 0x020F8000;
constexpr std::uint32_t kList1 = 0x020F8010;
constexpr std::uint32_t kList2 = 0x020F8020;
constexpr std::uint32_t kSlots = 0x020F8030;
constexpr std::uint32_t kOverlayRecord = 0x020F8040;
constexpr std::uint32_t kSinit = 0x100;  // offset of overlay 6's initialiser table in its code

util::Bytes pattern(std::size_t n, std::uint8_t seed) {
  util::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return out;
}

class Overlays : public support::NativeMachine {
 protected:
  static constexpr std::uint32_t kBase = 0x02180000;

  void SetUp() override {
    kit.plant(0x020EF948, kLists);
    kit.plant(kLists, kList1);
    kit.plant(kLists + 4, kList2);
    for (std::uint32_t i = 0; const std::uint32_t id : {3u, 6u, 8u, 0xFFFFFFFFu}) kit.plant(kList1 + 4 * i++, id);
    for (std::uint32_t i = 0; const std::uint32_t id : {9u, 10u, 0xFFFFFFFFu}) kit.plant(kList2 + 4 * i++, id);
    for (const std::uint32_t literal : {0x020EF9E8u, 0x020EFA4Cu, 0x020EFA7Cu}) kit.plant(literal, kSlots);
    for (const std::uint32_t literal : {0x020EF9E4u, 0x020EFA48u}) kit.plant(literal, kOverlayRecord);
    kit.plant(kSlots, 0xFFFFFFFF);
    kit.plant(kSlots + 4, 0xFFFFFFFF);

    util::Bytes six = pattern(0x200, 1);
    if (support::guest_routines_available()) {
      const std::uint32_t sinit[] = {kit.routine(support::Routine::RecordArgs), 0,
                                     kit.routine(support::Routine::ThumbSum)};
      for (std::uint32_t i = 0; i < 3; ++i)
        for (std::uint32_t b = 0; b < 4; ++b) six[kSinit + 4 * i + b] = static_cast<std::uint8_t>(sinit[i] >> (8 * b));
    }
    kit.content.overlays.push_back({6, kBase, six, 0x40, kBase + kSinit, kBase + kSinit + 12});
    kit.content.overlays.push_back({3, kBase + 0x100, pattern(4660, 2), 0x40, 0, 0});
    // Straddles the start of the data TCM window, so it must go through the bus.
    kit.content.overlays.push_back({10, 0x027DFF00, pattern(0x200, 3), 0, 0, 0});
    NativeMachine::SetUp();
  }

  bool hooked() {
    const bool first = ram::hook_marked(bus(), natives::kOverlayHooks[0].address);
    EXPECT_EQ(first, ram::hook_marked(bus(), natives::kOverlayHooks[1].address));
    return first;
  }
  std::uint32_t slot(int n) { return ram::read32(bus(), kSlots + 4 * n); }
};

TEST_F(Overlays, LoadCopiesClearsBssRunsInitialisersAndMarksOverlay6) {
  GUEST_KIT_REQUIRE_ROUTINES();
  fill(kBase + 0x200, 0x40, 0xEE);
  EXPECT_EQ(call(kLoad, {6}), 0u);
  EXPECT_EQ(slot(0), 6u);
  EXPECT_EQ(bytes(kBase, 4), std::string("\x01\x08\x0F\x16", 4));
  EXPECT_EQ(bytes(kBase + 0x200, 0x40), std::string(0x40, '\0'));
  EXPECT_EQ(machine->loaded_overlays, (std::vector<runtime::LoadedOverlay>{{6, kBase, kBase + 0x240}}));
  EXPECT_TRUE(hooked());
  // The zero entry was skipped; the odd entry ran in Thumb state (as ARM it would have failed).
  EXPECT_EQ(support::recorded_call(bus()).calls, 1u);
  EXPECT_TRUE(machine->messages.empty()) << machine->messages.front();
  EXPECT_EQ(call(kIsLoaded, {6}), 1u);
  EXPECT_EQ(call(kIsLoaded, {3}), 0u);

  // Unloading an overlay that is listed but not in its slot changes nothing.
  call(kUnload, {3});
  EXPECT_EQ(slot(0), 6u);
  ram::write32(bus(), kOverlayRecord + 4, 6);
  call(kUnload, {0xFFFFFFFF});
  EXPECT_EQ(slot(0), 0xFFFFFFFFu);
  EXPECT_TRUE(machine->loaded_overlays.empty());
  EXPECT_FALSE(hooked());
}

TEST_F(Overlays, LoadingIntoAFullSlotUnloadsTheCurrentOverlayFirst) {
  call(kLoad, {6});
  ASSERT_TRUE(hooked());
  ram::write32(bus(), kOverlayRecord + 4, 6);
  call(kLoad, {3});
  EXPECT_EQ(slot(0), 3u);
  EXPECT_EQ(machine->loaded_overlays,
            (std::vector<runtime::LoadedOverlay>{{3, kBase + 0x100, kBase + 0x100 + 4660 + 0x40}}));
  EXPECT_FALSE(hooked());
}

TEST_F(Overlays, AnOverlappingLoadReplacesTheListedOverlay) {
  call(kLoad, {6});
  ram::write32(bus(), kSlots, 0xFFFFFFFF);  // the game forgot it without unloading
  call(kLoad, {3});
  EXPECT_EQ(machine->loaded_overlays.size(), 1u);
  EXPECT_EQ(machine->loaded_overlays[0].id, 3u);
  EXPECT_FALSE(hooked());
}

TEST_F(Overlays, UnknownIdsAndMissingImages) {
  call(kLoad, {7});  // in neither list
  EXPECT_EQ(slot(0), 0xFFFFFFFFu);
  EXPECT_EQ(slot(1), 0xFFFFFFFFu);
  call(kLoad, {9});  // listed, no image: recorded in the slot only
  EXPECT_EQ(slot(1), 9u);
  EXPECT_TRUE(machine->loaded_overlays.empty());
  EXPECT_EQ(call(kIsLoaded, {9}), 1u);  // the slot words answer, not the machine's list
}

TEST_F(Overlays, ARangeThatMeetsTheDataTcmGoesThroughTheBus) {
  ram::write32(bus(), kSlots + 4, 0xFFFFFFFF);
  call(kLoad, {10});
  const util::Bytes want = pattern(0x200, 3);
  EXPECT_EQ(ram::read8(bus(), 0x027DFF00), want[0]);
  EXPECT_EQ(ram::read8(bus(), 0x027E0010), want[0x110]);  // in the data TCM
  EXPECT_EQ(bus().main_ram[0x3E0010], 0);                   // main RAM under the window untouched
}

TEST_F(Overlays, DebugSwitchesPrintAndDump) {
  const std::filesystem::path dump_folder = folder.path() / "dump";
  std::filesystem::create_directories(dump_folder);
  support::EnvVar debug("TD_DEBUG_OVL", "1");
  support::EnvVar dump("TD_DUMP_OVL", dump_folder.string());
  testing::internal::CaptureStderr();
  call(kLoad, {3});
  EXPECT_EQ(charged, 0u);  // without initialisers nothing is charged
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "frame 0: overlay 3 loaded at 0x2180100 (4660 bytes, bss 0x40), sinit 0x0..0x0\n");
  std::ifstream in(dump_folder / "ov03_ram.bin", std::ios::binary);
  const std::string dumped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  util::Bytes want = pattern(4660, 2);
  want.resize(4660 + 0x40, 0);
  EXPECT_EQ(dumped, std::string(want.begin(), want.end()));
}

}  // namespace
