/*
 * Tests how the snd7 machine sound handles alarms and command logging on a booted guest machine.
 * An alarm is set up through a command list, and `run_alarms` calls the guest's tag-7 callback
 * once `ticks` reaches the alarm's due time. With no callback set, the alarm just ends up
 * disabled. Setting `TD_SND_LOG` prints each processed command to stderr. `send` brings the audio
 * up to date first, then queues a command list written into guest memory and processes it.
 */
#include "sound/snd7/machine_sound.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ext/native.h"
#include "core/machine.h"
#include "support/env_var.h"
#include "support/guest_kit.h"
#include "support/sound_lists.h"
#include "support/test_folder.h"

namespace {

using support::cmd;

// Sends the commands the way the FIFO native does for tag 7.
void send(runtime::Machine& m, const std::vector<snd7::Command>& commands) {
  // Audio is updated to the current tick before the new commands change the sound state.
  snd7::update_audio(m, m.ticks);
  m.sound.pending_lists.push_back(support::write_command_list(m.bus, commands));
  snd7::process_commands(m);
}

TEST(MachineSound, AlarmCallsTheGamesTag7CallbackThroughTheCallEntry) {
  GUEST_KIT_REQUIRE_ROUTINES();
  support::GuestKit kit;
  support::TestFolder folder;
  const auto m = kit.boot(folder.path());
  m->pxi_callbacks[7] = kit.routine(support::Routine::RecordArgs);
  m->pxi_callbacks[9] = kit.routine(support::Routine::ArmSpin);  // another tag's callback is not the sound's
  m->ticks = 20000;
  send(*m, {cmd(snd7::kSetupAlarm, 6, 500, 0, 0x2C), cmd(snd7::kStartTimer, 0, 0, 1u << 6)});
  // The due time is the current ticks plus the alarm's delay: 20000 + 500 = 20500.
  EXPECT_EQ(m->sound.alarms[6].due, 20500u);
  ext::NoHost host;
  // This is one tick before the due time, so no call is expected yet.
  m->ticks = 20499;
  snd7::run_alarms(*m, host);
  EXPECT_EQ(support::recorded_call(m->bus).calls, 0u);
  m->ticks = 21000;
  snd7::run_alarms(*m, host);
  const support::RecordedCall call = support::recorded_call(m->bus);
  EXPECT_EQ(call.calls, 1u);
  EXPECT_EQ(call.registers[0], 7u);
  // The second register packs the alarm's 0x2C argument in the high byte and the alarm index 6 in
  // the low byte.
  EXPECT_EQ(call.registers[1], 0x2C06u);
  EXPECT_EQ(call.registers[2], 0u);
  EXPECT_GE(m->sound.last_update, 21000u);
  EXPECT_TRUE(m->messages.empty());
}

TEST(MachineSound, AlarmWithoutACallbackOnlyRearms) {
  support::GuestKit kit;
  support::TestFolder folder;
  const auto m = kit.boot(folder.path());
  send(*m, {cmd(snd7::kSetupAlarm, 0, 1, 0, 1), cmd(snd7::kStartTimer, 0, 0, 1)});
  m->ticks += 10;
  ext::NoHost host;
  snd7::run_alarms(*m, host);
  // No tag-7 callback is set here, so the due alarm ends disabled and no message is posted.
  EXPECT_FALSE(m->sound.alarms[0].enabled);
  EXPECT_TRUE(m->messages.empty());
}

TEST(MachineSound, CommandLogCarriesTheFrameCounterAndTicks) {
  support::GuestKit kit;
  support::TestFolder folder;
  const auto m = kit.boot(folder.path());
  m->frame_counter = 12;
  m->ticks = 345;
  support::EnvVar log("TD_SND_LOG", "1");
  testing::internal::CaptureStderr();
  send(*m, {cmd(snd7::kMasterVolume, 0x40)});
  // The log line holds the frame counter, the ticks, the command name and four arguments in hex.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "snd f12 t345 MASTER_VOLUME [40, 0, 0, 0]\n");
}

}  // namespace
