// Building the machine, its switches, its time charge and the collection of instruction counts.
#include <gtest/gtest.h>

#include <type_traits>

#include "core/ext/lookup.h"
#include "core/machine.h"
#include "natives/sdk/engine_image.h"
#include "support/bus_fixture.h"
#include "support/cartridge.h"
#include "support/content_folder.h"
#include "support/env_var.h"
#include "support/guest_kit.h"
#include "support/test_folder.h"

namespace {

// Machine is move-only: these checks break the build if it becomes copyable or stops being
// movable.
static_assert(!std::is_copy_constructible_v<runtime::Machine>);
static_assert(!std::is_copy_assignable_v<runtime::Machine>);
static_assert(std::is_move_constructible_v<runtime::Machine>);

// A machine over an empty engine image and a blank bus, enough for tests that look only at the
// machine's own fields.
runtime::Machine blank_machine() { return runtime::Machine(rom::EngineImage{}, support::blank_bus()); }

TEST(MachineSwitches, NativeAddress) {
  // Per the cases, a lower-case 0x prefix (even doubled) and then one plus sign may come before
  // the hex digits, and leading zeros don't count toward the eight-digit limit. A trailing space,
  // a minus sign, an upper-case prefix, a doubled plus or missing digits give no address.
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"0x0x20307B8", 0x020307B8},
      {"+20307b8", 0x020307B8},
      {"20307B8", 0x020307B8},
      {"0x+ffffffff", 0xFFFFFFFF},
      {"000000000020307B8", 0x020307B8},  // leading zeros are not significant digits
      {"20307B8 ", std::nullopt},
      {"-20307B8", std::nullopt},
      {"0x", std::nullopt},
      {"0x0x", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"120307B8A", std::nullopt},  // nine significant digits
      {"0X20307B8", std::nullopt},  // only a lower-case prefix is removed
      {"++1", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(runtime::parse_native_address(text), value) << text;
}

TEST(MachineSwitches, PcLog) {
  struct Case {
    std::string_view text;
    bool armed;
    std::uint32_t start = 0, end = 0;
    std::string_view path = "";
  };
  // The text is start,end,path, with start and end in hex and 0x optional. An empty path is
  // allowed and fields after it are ignored, but fewer than three fields, a non-hex start or a
  // negative end leave the log off.
  const Case cases[] = {
      {"2000000,0x2000100,/tmp/pc.txt", true, 0x02000000, 0x02000100, "/tmp/pc.txt"},
      {"1,2,log,ignored", true, 1, 2, "log"},
      {"1,2,", true, 1, 2, ""},
      {"1,2", false},
      {"zz,2,log", false},
      {"1,-2,log", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto log = runtime::parse_pc_log(c.text);
    // A wrong armed state ends the test here, before the fields of a log that should not exist are
    // compared with the case's zero defaults.
    ASSERT_EQ(log.has_value(), c.armed);
    if (!log) continue;
    EXPECT_EQ(log->start, c.start);
    EXPECT_EQ(log->end, c.end);
    EXPECT_EQ(log->path, c.path);
  }
}

// A fresh machine has no ticks, its next frame event at tick 8753, an instruction budget of four
// billion, and a 524288-byte backup filled with 0xFF and not yet dirty.
TEST(Machine, StartsWithTheStatedValues) {
  const runtime::Machine m = blank_machine();
  EXPECT_EQ(m.ticks, 0u);
  EXPECT_EQ(m.next_frame_event, 8753u);
  EXPECT_EQ(m.next_call_sp, 0x027E3778u);
  EXPECT_EQ(m.instruction_budget, 4'000'000'000u);
  ASSERT_EQ(m.backup.size(), 524288u);
  EXPECT_TRUE(std::ranges::all_of(m.backup, [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_FALSE(m.backup_dirty);
  EXPECT_EQ(m.clock, (runtime::ClockRecord{0, 1, 1, 0, 0, 0, 0}));
  EXPECT_FALSE(m.pending_r1);
  EXPECT_FALSE(m.sound.audio_queue);
  EXPECT_EQ(m.sound.output_rate, 32768u);
  EXPECT_FALSE(m.mic.live_input);
}

TEST(Machine, ChargeTime) {
  struct Case {
    std::uint64_t remainder, ticks, next_event;
    std::uint32_t depth;
    std::uint64_t units;
    std::uint64_t want_remainder, want_ticks, want_next;
  };
  // Each tick costs 85 units, carried in the remainder: 100 units from 0 give one tick and 15 left
  // over. Reaching next_frame_event moves it on by 8753 only once, however far the ticks pass it,
  // and not at all at interrupt_depth 1.
  const Case cases[] = {
      {0, 0, 8753, 0, 100, 15, 1, 8753},
      {84, 0, 8753, 0, 1, 0, 1, 8753},
      {0, 0, 8753, 0, 8753 * 85, 0, 8753, 17506},
      {0, 0, 8753, 1, 8753 * 85, 0, 8753, 8753},   // inside an interrupt handler
      {0, 0, 8753, 0, 3 * 8753 * 85, 0, 26259, 17506},  // moved once however far the ticks passed it
      {0, 100, 8753, 0, 0, 0, 100, 8753},
  };
  for (const auto& c : cases) {
    runtime::Machine m = blank_machine();
    m.instruction_remainder = c.remainder;
    m.ticks = c.ticks;
    m.next_frame_event = c.next_event;
    m.interrupt_depth = c.depth;
    m.charge_time(c.units);
    EXPECT_EQ(m.instruction_remainder, c.want_remainder) << c.units;
    EXPECT_EQ(m.ticks, c.want_ticks) << c.units;
    EXPECT_EQ(m.next_frame_event, c.want_next) << c.units;
  }
}

// No sample is added either when instruction_counts is empty or when it holds a table of zeros.
TEST(FlushInstructionCounts, AddsNoSampleWithoutCountsOrWithAllZero) {
  runtime::Machine m = blank_machine();
  runtime::flush_instruction_counts(m);
  EXPECT_TRUE(m.count_samples.empty());
  m.instruction_counts.emplace(interp::kCountEntries, 0);
  runtime::flush_instruction_counts(m);
  EXPECT_TRUE(m.count_samples.empty());
}

TEST(FlushInstructionCounts, TakesEveryCounterWithTheLoadedOverlays) {
  runtime::Machine m = blank_machine();
  m.instruction_counts.emplace(interp::kCountEntries, 0);
  auto& counts = *m.instruction_counts;
  counts[0] = 3;
  counts[0x1FFFFF] = 0xFFFFFFFF;
  counts[interp::kItcmCountBase] = 7;
  counts[interp::kCountEntries - 1] = 1;
  m.loaded_overlays = {{6, 0x0217C000, 0x02180000}};
  runtime::flush_instruction_counts(m);
  ASSERT_EQ(m.count_samples.size(), 1u);
  const auto& s = m.count_samples[0];
  EXPECT_EQ(s.overlays, m.loaded_overlays);
  // Counter i stands for the halfword at 0x02000000 + 2·i, so 0x1FFFFF gives 0x023FFFFE, and the
  // part from kItcmCountBase maps from 0x01FF8000 upward. Only nonzero counters appear, in index
  // order, and a saturated value is kept unchanged.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> want{
      {0x02000000, 3}, {0x023FFFFE, 0xFFFFFFFF}, {0x01FF8000, 7}, {0x01FFFFFE, 1}};
  EXPECT_EQ(s.counts, want);
  // Flushing zeroes every counter, so the second flush below finds nothing and adds no sample.
  EXPECT_TRUE(std::ranges::all_of(counts, [](std::uint32_t c) { return c == 0; }));
  runtime::flush_instruction_counts(m);
  EXPECT_EQ(m.count_samples.size(), 1u);
}

TEST(NewMachine, BootsFromAGeneratedContentFolder) {
  support::GuestKit kit;
  kit.plant(0x02010000, 0xCAFEF00D);
  kit.plant(support::kKitBase + support::kKitImageSize - 4, 0x11223344);
  support::TestFolder folder;
  // This switch follows parse_native_address, so the doubled prefix still names 0x020307B8.
  support::EnvVar check("TD_CHECK_NATIVE", "0x0x20307B8");
  support::EnvVar shadow("TD_SHADOW", "");
  support::EnvVar pclog("TD_PCLOG", "2000000,2000010,pc.txt");
  const auto m = kit.boot(folder.path());
  EXPECT_EQ(ram::read32(m->bus, 0x02010000), 0xCAFEF00Du);
  EXPECT_EQ(ram::read32(m->bus, support::kKitBase + support::kKitImageSize - 4), 0x11223344u);
  EXPECT_EQ(m->engine.content_folder, folder.path());
  EXPECT_EQ(m->native_under_check, 0x020307B8u);
  EXPECT_TRUE(m->shadow);
  EXPECT_EQ(m->pc_log_path, "pc.txt");
  EXPECT_EQ(m->pc_log_start, 0x02000000u);
  EXPECT_EQ(m->pc_log_end, 0x02000010u);
  // Every address the extension lookup lists must carry a hook mark on the bus, and 0x02022940 is
  // checked as well.
  for (std::uint32_t a : ext::list_hooked_addresses()) EXPECT_TRUE(ram::hook_marked(m->bus, a)) << std::hex << a;
  EXPECT_TRUE(ram::hook_marked(m->bus, 0x02022940));
  EXPECT_TRUE(std::ranges::all_of(m->backup, [](std::uint8_t b) { return b == 0xFF; }));
}

TEST(NewMachine, MalformedOrUnsetSwitchesLeaveTheirFeaturesOff) {
  support::GuestKit kit;
  support::TestFolder folder;
  kit.write(folder.path());
  const std::optional<std::string> bad_utf8 = std::string("\xff\xfe");
  // There are three bad values: unset, not valid UTF-8, and a trailing space. TD_SHADOW is set
  // only to the non-UTF-8 bytes, so such a value must turn shadowing off, where an empty one turns
  // it on.
  for (const auto& value : {std::optional<std::string>{}, bad_utf8, std::optional<std::string>("20307B8 ")}) {
    support::EnvVar check("TD_CHECK_NATIVE", value);
    support::EnvVar shadow("TD_SHADOW", value == bad_utf8 ? value : std::nullopt);
    // The pc log gets the same value as its start field, so an unset value leaves the log unset
    // and the other two make its start malformed.
    support::EnvVar pclog("TD_PCLOG", value ? *value + ",1,path" : std::optional<std::string>());
    const auto m = runtime::new_machine(*sdk::load_engine_image(folder.path()));
    EXPECT_FALSE(m->native_under_check);
    EXPECT_FALSE(m->shadow);
    EXPECT_FALSE(m->pc_log_path);
  }
}

TEST(NewMachine, PutsTheCardAddressSpaceWithThePatchedFilesIntoTheBus) {
  support::GuestKit kit;
  kit.content = support::small_card({{"data/a.bin", support::pattern(64, 1)}, {"data/b.bin", support::pattern(32, 2)}});
  support::TestFolder folder;
  support::write_patch(folder / "patch", {{"data/b.bin", support::pattern(48, 3)}});
  // TD_NO_PATCH is cleared so the patch folder beside the content is applied; only b.bin, the file
  // the patch holds, is reported as replaced.
  support::EnvVar no_patch("TD_NO_PATCH", std::nullopt);
  const auto m = kit.boot(folder / "content");
  EXPECT_EQ(m->bus.card.replaced_paths, std::vector<std::string>{"data/b.bin"});
  EXPECT_FALSE(m->bus.card.regions.empty());
}

// The machine reads the content folder only through the bus's checked construction: a static image
// whose autoload does not fit stops it exactly as it stops the bus.
TEST(NewMachine, RefusesContentTheBusRefuses) {
  support::StaticImage image;
  image.code = util::Bytes(0x100, 0);
  image.autoloads.push_back({0x023FFFF0, util::Bytes(0x20, 1), 0});  // runs past main RAM
  support::ContentFolder content;
  content.static_image = image.build();
  support::TestFolder folder;
  content.write(folder.path());
  auto engine = sdk::load_engine_image(folder.path());
  ASSERT_TRUE(engine);
  std::string bus_message, machine_message;
  try {
    ram::new_bus(*engine);
  } catch (const util::Fatal& e) {
    bus_message = e.what();
  }
  try {
    runtime::new_machine(*engine);
  } catch (const util::Fatal& e) {
    machine_message = e.what();
  }
  // Checking that the bus really refused keeps two empty messages from passing the comparison
  // below.
  EXPECT_FALSE(bus_message.empty());
  EXPECT_EQ(machine_message, bus_message);
}

}  // namespace
