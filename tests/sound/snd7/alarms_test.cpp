/*
 * Drives the sound alarms with setup, start and stop command lists, then steps them with
 * run_alarms and records each callback the hooks make. AlarmRig first starts the audio timeline at
 * tick 1000, so delays count from there, and run steps the alarms up to a given tick. Each
 * recorded call carries the address, the three arguments and last_update at that moment, which
 * shows how far audio was rendered before the guest code ran. Recorder's during hook runs inside a
 * callback, so a test can send commands mid-run and see them take effect.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sound/snd7/sound.h"
#include "support/sound_lists.h"

namespace {

using support::cmd;

// One alarm callback as the hooks saw it; the defaulted equality lets tests compare whole calls.
struct Call {
  std::uint32_t address, a0, a1, a2;
  std::uint64_t rendered_to;  // the audio timeline when the callback ran
  bool operator==(const Call&) const = default;
};

// Records the alarm callbacks; `during` runs inside each, as guest code would.
struct Recorder {
  // Address the hooks report for the callback; reset() makes them report none.
  std::optional<std::uint32_t> callback = 0x02030001;
  std::vector<Call> calls;
  std::function<void(const Call&)> during;

  // Both lambdas capture this and state by reference, so the Recorder and the state must outlive
  // the returned hooks.
  snd7::AlarmCalls hooks(snd7::SoundState& state) {
    return {.tag7_callback = [this] { return callback; },
            .call = [this, &state](std::uint32_t address, std::uint32_t a0, std::uint32_t a1, std::uint32_t a2) {
              // during receives the record just pushed, so it reacts after the call has been
              // logged.
              calls.push_back({address, a0, a1, a2, state.last_update});
              if (during) during(calls.back());
            }};
  }
};

struct AlarmRig : support::SoundRig {
  Recorder recorder;
  AlarmRig() {
    // Delays count from the rig's tick: alarm 5 with delay 100 comes due at 1100.
    tick = 1000;
    snd7::update_audio(state, bus, tick);  // the timeline has started
  }
  void run(std::uint64_t now) { snd7::run_alarms(state, bus, now, recorder.hooks(state)); }
};

TEST(SoundAlarms, CallbackGetsTagIdAndSlot) {
  AlarmRig rig;
  // Slot 5, delay 100, period 0 and id 0x1AB, then start mask bit 5. The callback's second
  // argument packs the id's low byte over the slot, giving 0xAB05.
  rig.send({cmd(snd7::kSetupAlarm, 5, 100, 0, 0x1AB), cmd(snd7::kStartTimer, 0, 0, 1u << 5)});
  rig.run(1099);
  EXPECT_TRUE(rig.recorder.calls.empty());
  rig.run(1100);
  ASSERT_EQ(rig.recorder.calls.size(), 1u);
  EXPECT_EQ(rig.recorder.calls[0], (Call{0x02030001, 7, 0xAB05, 0, 1100}));
  EXPECT_FALSE(rig.state.alarms[5].enabled);  // one shot
  rig.run(5000);
  EXPECT_EQ(rig.recorder.calls.size(), 1u);
}

TEST(SoundAlarms, EarliestFirstAndSlotOrderOnTies) {
  AlarmRig rig;
  // Start mask 0b1001011 selects slots 0, 1, 3 and 6, which are due at 1070, 1050, 1050 and 1020.
  rig.send({cmd(snd7::kSetupAlarm, 3, 50, 0, 3), cmd(snd7::kSetupAlarm, 1, 50, 0, 1),
            cmd(snd7::kSetupAlarm, 0, 70, 0, 0), cmd(snd7::kSetupAlarm, 6, 20, 0, 6),
            cmd(snd7::kStartTimer, 0, 0, 0b1001011)});
  rig.run(2000);
  std::vector<std::uint32_t> order;
  std::vector<std::uint64_t> times;
  for (const Call& c : rig.recorder.calls) {
    order.push_back(c.a1 & 0xFF);
    times.push_back(c.rendered_to);
  }
  EXPECT_EQ(order, (std::vector<std::uint32_t>{6, 1, 3, 0}));
  // Each callback sees audio rendered up to its alarm; the second of a tie adds nothing.
  EXPECT_EQ(times, (std::vector<std::uint64_t>{1020, 1050, 1050, 1070}));
  // After the last alarm fires, the run still renders on to the requested tick.
  EXPECT_EQ(rig.state.last_update, 2000u);
}

TEST(SoundAlarms, PeriodicAlarmBehindCatchesUpOncePerPeriod) {
  AlarmRig rig;
  // Due at 1010 with period 300: running to 1910 catches up through 1010, 1310, 1610 and 1910,
  // which leaves the next due tick at 2210.
  rig.send({cmd(snd7::kSetupAlarm, 2, 10, 300, 9), cmd(snd7::kStartTimer, 0, 0, 1u << 2)});
  const std::uint64_t due = 1010;
  rig.run(due + 3 * 300);
  ASSERT_EQ(rig.recorder.calls.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.recorder.calls[i].rendered_to, due + 300u * i);
  EXPECT_TRUE(rig.state.alarms[2].enabled);
  EXPECT_EQ(rig.state.alarms[2].due, due + 4 * 300u);
}

TEST(SoundAlarms, DelayZeroFiresOneTickAfterTheCommand) {
  AlarmRig rig;
  rig.tick = 4321;
  // Delay 0 is due at tick + 1, which is 4322.
  rig.send({cmd(snd7::kSetupAlarm, 0, 0, 0, 1), cmd(snd7::kStartTimer, 0, 0, 1)});
  EXPECT_EQ(rig.state.alarms[0].due, 4322u);
  rig.run(4321);
  EXPECT_TRUE(rig.recorder.calls.empty());
  rig.run(4322);
  EXPECT_EQ(rig.recorder.calls.size(), 1u);
}

TEST(SoundAlarms, WithoutACallbackAlarmsStillRearmOrStop) {
  AlarmRig rig;
  rig.recorder.callback.reset();
  // Mask 3 starts slots 0 and 1: the one-shot stops, and the periodic one moves to 1010 + 100.
  rig.send({cmd(snd7::kSetupAlarm, 0, 10, 0, 1), cmd(snd7::kSetupAlarm, 1, 10, 100, 1),
            cmd(snd7::kStartTimer, 0, 0, 3)});
  rig.run(1010);
  EXPECT_TRUE(rig.recorder.calls.empty());
  EXPECT_FALSE(rig.state.alarms[0].enabled);
  EXPECT_TRUE(rig.state.alarms[1].enabled);
  EXPECT_EQ(rig.state.alarms[1].due, 1110u);
}

TEST(SoundAlarms, OutOfRangeSlotsAndMaskBitsChangeNothing) {
  AlarmRig rig;
  const auto before = rig.state.alarms;
  // Slot 8 and slot 0xFFFFFFFF lie past the kAlarms slots, and mask bit 8 names no slot.
  rig.send({cmd(snd7::kSetupAlarm, 8, 10, 10, 1), cmd(snd7::kSetupAlarm, 0xFFFFFFFF, 10, 10, 1),
            cmd(snd7::kStartTimer, 0, 0, 0x100)});
  for (int s = 0; s < snd7::kAlarms; ++s) {
    EXPECT_EQ(rig.state.alarms[s].enabled, before[s].enabled);
    EXPECT_EQ(rig.state.alarms[s].delay, before[s].delay);
  }
}

TEST(SoundAlarms, SetupStopsARunningAlarmAndStopKeepsItsSettings) {
  AlarmRig rig;
  rig.send({cmd(snd7::kSetupAlarm, 4, 10, 20, 0x33), cmd(snd7::kStartTimer, 0, 0, 1u << 4)});
  rig.send({cmd(snd7::kStopTimer, 0, 0, 1u << 4)});
  const snd7::SoundAlarm& a = rig.state.alarms[4];
  EXPECT_FALSE(a.enabled);
  EXPECT_EQ(a.due, 1010u);
  EXPECT_EQ(a.delay, 10u);
  EXPECT_EQ(a.period, 20u);
  EXPECT_EQ(a.id, 0x33);
  // A setup after the start in the same list stops the alarm again and resets its due tick to 0.
  rig.send({cmd(snd7::kStartTimer, 0, 0, 1u << 4), cmd(snd7::kSetupAlarm, 4, 5, 0, 0x44)});
  EXPECT_FALSE(rig.state.alarms[4].enabled);
  EXPECT_EQ(rig.state.alarms[4].due, 0u);
}

TEST(SoundAlarms, CommandsSentFromACallbackTakeEffectAtOnce) {
  AlarmRig rig;
  rig.send({cmd(snd7::kSetupAlarm, 0, 10, 0, 0), cmd(snd7::kSetupAlarm, 1, 10, 0, 1),
            cmd(snd7::kStartTimer, 0, 0, 3)});
  // The first callback stops the second alarm before it is looked for.
  rig.recorder.during = [&](const Call&) { rig.send({cmd(snd7::kStopTimer, 0, 0, 2)}); };
  // Both alarms are due at 1010, yet only slot 0's callback runs.
  rig.run(5000);
  ASSERT_EQ(rig.recorder.calls.size(), 1u);
  EXPECT_EQ(rig.recorder.calls[0].a1 & 0xFF, 0u);
}

TEST(SoundAlarms, StepEndsByRenderingToNowAndWritingTheSharedWork) {
  AlarmRig rig;
  // Registers the shared work block. Offset 8 is then filled with ones, so the step's write, with
  // no channel busy, shows up as 0.
  rig.send({cmd(snd7::kSharedWork, 0x02200000)});
  ram::write16(rig.bus, 0x02200008, 0xFFFF);
  rig.run(9999);
  EXPECT_EQ(rig.state.last_update, 9999u);
  EXPECT_EQ(ram::read16(rig.bus, 0x02200008), 0u);
}

}  // namespace
