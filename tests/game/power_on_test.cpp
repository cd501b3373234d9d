/*
 * Tests card_identity, which derives a chip id and a ROM size from a header's capacity byte, and
 * power_on, which copies the card header into guest RAM, writes several words and a user-settings
 * block, and calls each routine of kBootRoutines on the guest. The PowerOn fixture plants those
 * routines through a GuestKit, optionally with an undefined instruction or a start routine, and
 * boots a Machine over a test folder. guest_script::calls then reports which routines ran and in
 * what order. power_on returns a list of problems, and an empty list means every step succeeded.
 */
#include "game/power_on.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "natives/sdk/clock.h"
#include "support/guest_script.h"
#include "support/test_folder.h"

namespace {

constexpr std::uint32_t kUndefined = 0xE7F000F0;  // permanently undefined in ARM state
constexpr std::uint32_t kStartCode = 0x02050000;
constexpr std::uint32_t kStartMark = 0x02320000;

std::vector<std::uint32_t> boot_routines() { return {game::kBootRoutines.begin(), game::kBootRoutines.end()}; }

// Only headers longer than 0x14 bytes have a capacity byte; shorter ones give chip id 0xC2 and ROM
// size 0. For capacity k from 0 to 0x0A the ROM size is 0x20000 << k (2 gives 0x80000, 9 gives
// 0x04000000), while the byte above 0xC2 grows with it (0x01 at 4, 0x3F at 9, 0x7F at 0x0A).
// Capacity 40 gives ROM size 0 but chip id 0x1FC2.
TEST(CardIdentity, FollowsTheCapacityByte) {
  struct Case {
    std::size_t header_size;
    std::uint8_t capacity;
    std::uint32_t chip_id;
    std::uint32_t rom_size;
  };
  for (const Case& c : {Case{20, 0x0A, 0xC2, 0}, Case{21, 0x0A, 0x7FC2, 0x08000000}, Case{0x170, 0x02, 0xC2, 0x80000},
                        Case{0x170, 0x03, 0xC2, 0x100000}, Case{0x170, 0x04, 0x1C2, 0x200000},
                        Case{0x170, 0x09, 0x3FC2, 0x04000000}, Case{0x170, 0, 0xC2, 0x20000},
                        Case{0x170, 40, 0x1FC2, 0}}) {
    util::Bytes header(c.header_size, 0);
    // 21 bytes is the smallest header that reaches offset 0x14, and the Case{21, ...} entry shows
    // that is enough for the full 0x0A result.
    if (c.header_size > 0x14) header[0x14] = c.capacity;
    else if (!header.empty()) header.back() = c.capacity;  // a short header has no capacity byte
    const game::CardIdentity id = game::card_identity(header);
    SCOPED_TRACE(testing::Message() << c.header_size << " bytes, capacity " << int(c.capacity));
    EXPECT_EQ(id.chip_id, c.chip_id);
    EXPECT_EQ(id.rom_size, c.rom_size);
  }
}

class PowerOn : public testing::Test {
 protected:
  // Plants all boot routines, then optionally overwrites the one at `broken` so that running it
  // fails, and optionally writes the start routine at kStartCode. pending_start is cleared after
  // booting and set only when a start routine was planted, so power_on runs one only in that case.
  void boot(bool start_routine, std::optional<std::uint32_t> broken = std::nullopt) {
    guest_script::plant(kit, boot_routines());
    if (broken) kit.plant(*broken, kUndefined);
    if (start_routine) {
      // Marks that it ran, then ends where the start routine's run stops.
      for (const std::uint32_t w : {0xE59F1008u, 0xE5811000u, 0xE51FF004u, 0x02034A08u, kStartMark})
        kit.plant(kStartCode + 4 * written++, w);
    }
    machine = kit.boot(folder.path());
    machine->bus.pending_start.reset();
    if (start_routine) machine->bus.pending_start = kStartCode;
    guest_script::script(machine->bus, {});
  }
  // Writes the card header that power_on reads, at fs/header.bin inside the test folder.
  void header(util::ByteView bytes) { fakes::put(folder.path() / "fs" / "header.bin", bytes); }
  // Lists the addresses of the boot routines that were called, in call order; comparing this with
  // boot_routines() checks the order and shows that none was skipped or repeated.
  std::vector<std::uint32_t> ran() {
    std::vector<std::uint32_t> out;
    for (const auto& c : guest_script::calls(machine->bus, boot_routines())) out.push_back(c.address);
    return out;
  }
  std::uint32_t word(std::uint32_t a) { return ram::read32(machine->bus, a); }

  support::GuestKit kit;
  support::TestFolder folder;
  std::unique_ptr<runtime::Machine> machine;
  ext::NoHost host;
  std::uint32_t written = 0;
};

// A 0x200-byte pattern with capacity 0x0A serves as the header. The word preset at
// 0x027FFE00+0x170 shows that only the first 0x170 bytes are copied, and the all-ones word at
// 0x02FFFF9C shows that power_on clears it. Chip id 0x7FC2 and ROM size 0x08000000 match the
// CardIdentity table for 0x0A; the id lands in two RAM words and on the bus.
TEST_F(PowerOn, LeavesTheBootTracesAndRunsTheBootRoutinesInOrder) {
  boot(false);
  util::Bytes h = fakes::pattern(0x200, 7);
  h[0x14] = 0x0A;
  header(h);
  ram::write32(machine->bus, 0x02FFFF9C, 0xFFFFFFFF);
  ram::write32(machine->bus, 0x027FFE00 + 0x170, 0xA5A5A5A5);
  EXPECT_TRUE(game::power_on(*machine, host).empty());
  EXPECT_EQ(ran(), boot_routines());
  for (std::uint32_t i = 0; i < 0x170; ++i) ASSERT_EQ(ram::read8(machine->bus, 0x027FFE00 + i), h[i]) << i;
  EXPECT_EQ(word(0x027FFE00 + 0x170), 0xA5A5A5A5u);  // only the part the boot process copies
  EXPECT_EQ(ram::read16(machine->bus, 0x027FFC40), 1u);
  EXPECT_EQ(word(0x027FF800), 0x7FC2u);
  EXPECT_EQ(word(0x027FFC00), 0x7FC2u);
  EXPECT_EQ(machine->bus.card_chip_id, 0x7FC2u);
  EXPECT_EQ(machine->bus.card_rom_size, 0x08000000u);
  EXPECT_EQ(word(0x02FFFF9C), 0u);
  EXPECT_EQ(word(0x027E3FFC), 0x01FF80D0u);
  const auto settings = sdk::user_settings_block();
  for (std::uint32_t i = 0; i < settings.size(); ++i)
    ASSERT_EQ(ram::read8(machine->bus, 0x027FFC80 + i), settings[i]) << i;
}

// Without header.bin, the bus's chip id and ROM size keep their earlier values. The id is still
// written to 0x027FFC00, 1 is still written to 0x027FFC40, and every routine still runs.
TEST_F(PowerOn, WithoutAHeaderTheBuiltChipIdStaysAndTheWordsAreStillWritten) {
  boot(false);
  std::filesystem::remove(folder.path() / "fs" / "header.bin");
  machine->bus.card_chip_id = 0x00FFC2;
  machine->bus.card_rom_size = 0x1234;
  EXPECT_TRUE(game::power_on(*machine, host).empty());
  EXPECT_EQ(machine->bus.card_rom_size, 0x1234u);
  EXPECT_EQ(word(0x027FFC00), 0x00FFC2u);
  EXPECT_EQ(ram::read16(machine->bus, 0x027FFC40), 1u);
  EXPECT_EQ(ran(), boot_routines());
}

// A 20-byte header is copied byte for byte, and the 0xEE planted at offset 20 shows nothing past
// the file is written. With no byte at 0x14, the id is the base 0xC2 and the ROM size is 0.
TEST_F(PowerOn, AShortHeaderIsCopiedAsItIs) {
  boot(false);
  const util::Bytes h = fakes::pattern(20, 9);
  header(h);
  ram::write8(machine->bus, 0x027FFE00 + 20, 0xEE);
  game::power_on(*machine, host);
  for (std::uint32_t i = 0; i < 20; ++i) ASSERT_EQ(ram::read8(machine->bus, 0x027FFE00 + i), h[i]);
  EXPECT_EQ(ram::read8(machine->bus, 0x027FFE00 + 20), 0xEE);
  EXPECT_EQ(word(0x027FFC00), 0xC2u);
  EXPECT_EQ(machine->bus.card_rom_size, 0u);
}

// Breaking kBootRoutines[1] yields exactly one problem and no machine message. Only routine 0 ran,
// so every routine after the failing one is skipped.
TEST_F(PowerOn, StopsAtTheFirstRoutineThatFails) {
  boot(false, game::kBootRoutines[1]);
  const auto problems = game::power_on(*machine, host);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(machine->messages.empty());
  EXPECT_EQ(ran(), std::vector<std::uint32_t>{game::kBootRoutines[0]});
}

// A pending start routine runs before the boot routines: its mark reaches kStartMark and
// pending_start is cleared. The second half reboots in a fresh folder with the start routine
// replaced by kUndefined; power_on then reports one problem and calls no boot routine.
TEST_F(PowerOn, TheStartRoutineRunsFirstAndAFailureThereRunsNoBootRoutine) {
  boot(true);
  EXPECT_TRUE(game::power_on(*machine, host).empty());
  EXPECT_EQ(word(kStartMark), kStartMark);
  EXPECT_FALSE(machine->bus.pending_start);
  EXPECT_EQ(ran(), boot_routines());

  support::TestFolder other;
  written = 0;
  kit.plant(kStartCode, kUndefined);
  machine = kit.boot(other.path());
  machine->bus.pending_start = kStartCode;
  guest_script::script(machine->bus, {});
  EXPECT_EQ(game::power_on(*machine, host).size(), 1u);
  EXPECT_TRUE(ran().empty());
}

}  // namespace
