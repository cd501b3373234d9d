// The idle step and the menu actions over an App without a window: the menus run on a back end
// that behaves as the toolkit does, dialogs answer from a script.
#include "game/idle.h"

#include <gtest/gtest.h>

#include "game/fakes.h"
#include "game/machine_thread.h"
#include "present/present.h"

namespace {

class Idle : public ::testing::Test {
 protected:
  void SetUp() override {
    app.shared = std::make_shared<game::SharedState>();
    app.volume_cell = std::make_shared<std::atomic<std::uint32_t>>(100);
    app.keys = game::DEFAULT_KEYS;
    app.menus = std::make_shared<game::Menus>(game::build_menus(game::MenuChoices{}));
    auto backend = std::make_unique<fakes::MenuToolkit>(*app.menus);
    toolkit = backend.get();
    app.menus->backend = std::move(backend);
  }
  template <std::size_t N>
  std::vector<bool> checks(const std::array<game::ItemId, N>& items) {
    std::vector<bool> out;
    for (auto i : items) out.push_back(app.menus->checked(i));
    return out;
  }
  game::App app;
  fakes::MenuToolkit* toolkit = nullptr;
  fakes::ScriptedDialogs dialogs;
};

TEST_F(Idle, VolumeItemsActAsOneChoiceAndReachTheAudioOutput) {
  auto& m = *app.menus;
  toolkit->choose(m.volume[2]);
  game::idle_step(app, dialogs);
  EXPECT_EQ(checks(m.volume), (std::vector<bool>{false, false, true, false, false}));
  EXPECT_EQ(app.volume_cell->load(), 50u);
  EXPECT_EQ(app.values.volume, 50u);
  // Choosing the checked item again: the toolkit unchecks it, the action checks it again.
  toolkit->choose(m.volume[2]);
  game::idle_step(app, dialogs);
  EXPECT_EQ(checks(m.volume), (std::vector<bool>{false, false, true, false, false}));
  EXPECT_EQ(app.volume_cell->load(), 50u);
}

TEST_F(Idle, UpscalingPresetsReachThePresenter) {
  auto& m = *app.menus;
  app.presenter = std::make_shared<present::Presenter>(present::new_presenter(1, false));
  present::set_enhancement(*app.presenter, {3, 4, 5, 6});
  toolkit->choose(m.texture_upscaling[0]);
  game::idle_step(app, dialogs);
  EXPECT_EQ(app.values.texture_upscaling, 0u);
  EXPECT_EQ(app.presenter->enhance.texture_sharpness, 0.25f);
  EXPECT_EQ(app.presenter->enhance.texture_denoise, 0.0f);
  EXPECT_EQ(app.presenter->enhance.background_sharpness, 5.0f);
  toolkit->choose(m.background_upscaling[2]);
  game::idle_step(app, dialogs);
  EXPECT_EQ(app.values.background_upscaling, 2u);
  EXPECT_EQ(app.presenter->enhance.background_sharpness, 2.0f);
  EXPECT_EQ(app.presenter->enhance.background_denoise, 1.0f);
  EXPECT_EQ(app.presenter->enhance.texture_sharpness, 0.25f);
}

TEST_F(Idle, ClockItemsSetTheOffsetTheMachineReads) {
  auto& m = *app.menus;
  struct Case {
    std::size_t item;
    std::int64_t seconds;
  };
  for (const Case c : {Case{4, 12 * 3600}, Case{7, -9 * 3600}, Case{0, 0}}) {
    toolkit->choose(m.clock[c.item]);
    game::idle_step(app, dialogs);
    EXPECT_EQ(game::clock_offset_seconds().load(), c.seconds);
    EXPECT_EQ(m.checked_index(m.clock), c.item);
  }
}

TEST_F(Idle, TheOutputDeviceInUseRestartsNothing) {
  toolkit->choose(app.menus->output_devices[0].first);  // System Default, already in use
  game::idle_step(app, dialogs);
  EXPECT_FALSE(app.restart_requested);
  EXPECT_FALSE(app.quit_requested);
  EXPECT_TRUE(app.menus->checked(app.menus->output_devices[0].first));
}

TEST_F(Idle, AnotherOutputDeviceRestartsWithIt) {
  game::MenuChoices c;
  c.output_devices = {"hw:0", "speakers"};
  app.menus = std::make_shared<game::Menus>(game::build_menus(c));
  auto backend = std::make_unique<fakes::MenuToolkit>(*app.menus);
  toolkit = backend.get();
  app.menus->backend = std::move(backend);
  toolkit->choose(app.menus->output_devices[2].first);
  game::idle_step(app, dialogs);
  EXPECT_EQ(app.values.output, "speakers");
  EXPECT_TRUE(app.restart_requested);
  EXPECT_TRUE(app.quit_requested);
  EXPECT_TRUE(app.shared->read_input().stop) << "the machine ends before the new run starts";
  std::vector<bool> got;
  for (const auto& [item, name] : app.menus->output_devices) got.push_back(app.menus->checked(item));
  EXPECT_EQ(got, (std::vector<bool>{false, false, true}));
}

TEST_F(Idle, ControlsItemsRebindAndResetKeysRestoresTheDefaults) {
  auto& m = *app.menus;
  app.keys[0] = "p";
  toolkit->choose(m.controls[3]);
  toolkit->choose(m.reset_keys);
  game::idle_step(app, dialogs);
  EXPECT_EQ(app.rebinding, 3u) << "Reset Keys does not end a rebinding";
  EXPECT_EQ(app.keys, game::DEFAULT_KEYS);
  EXPECT_EQ(toolkit->labels[m.controls[0]], "A: X");
  EXPECT_EQ(toolkit->labels[m.controls[3]], "Start: Enter");
}

TEST_F(Idle, TheMicrophoneItemReachesTheMachine) {
  auto& m = *app.menus;
  toolkit->choose(m.use_microphone);  // on by default: now off
  game::idle_step(app, dialogs);
  EXPECT_FALSE(app.values.mic);
  EXPECT_FALSE(app.shared->read_input().mic_enabled);
  toolkit->choose(m.use_microphone);
  game::idle_step(app, dialogs);
  EXPECT_TRUE(app.shared->read_input().mic_enabled);
}

TEST_F(Idle, KeysAndGamepadReachTheMachineTogether) {
  app.keyboard_mask = 0x001;
  app.gamepad_mask = 0x800;
  game::idle_step(app, dialogs);
  const auto in = app.shared->read_input();
  EXPECT_EQ(in.keys, 0x801);
  EXPECT_EQ(in.pen_down, 0);
}

TEST_F(Idle, AFaultIsShownOnceAndNamesTheSessionFolder) {
  app.session_folder = std::filesystem::path("/tmp/sessions/1");
  for (const char* fault : {"bad opcode", "second fault"}) {
    {
      std::lock_guard lock(app.shared->fault_mutex);
      if (!app.shared->fault_reported) app.shared->fault = fault;
    }
    app.shared->fault_reported = true;
    game::idle_step(app, dialogs);
  }
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0],
            "Tandem+ hit a problem|Part of the game stopped working, so the game may not respond as it should. Your "
            "save is kept as of its last write.\n\n(bad opcode)\n\nA recording of this session was kept in:\n"
            "/tmp/sessions/1\nSending it with a bug report lets the problem be replayed exactly.");
}

TEST_F(Idle, ANoticeLiftsTheStylusAndEveryKey) {
  app.mouse_held = true;
  app.keyboard_mask = 0x003;
  {
    std::lock_guard lock(app.shared->notice_mutex);
    app.shared->notice = "Wireless play needs a second system.";
  }
  game::idle_step(app, dialogs);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0], "Tandem+|Wireless play needs a second system.");
  EXPECT_FALSE(app.mouse_held);
  const auto in = app.shared->read_input();
  EXPECT_EQ(in.keys, 0) << "releases during the dialog never reached the window";
  EXPECT_EQ(in.pen_down, 0);
}

TEST_F(Idle, CapturesEveryWaitingFrameAndKeepsTheLast) {
  auto [sender, receiver] = game::frame_channel();
  app.frames = std::make_shared<game::FrameReceiver>(std::move(receiver));
  for (std::uint32_t i = 1; i <= 8; ++i) {
    game::FrameMsg msg;
    msg.dispcapcnt = i;
    ASSERT_TRUE(sender.offer(std::move(msg)));
  }
  game::idle_step(app, dialogs);
  ASSERT_TRUE(app.last_frame);
  EXPECT_EQ(app.last_frame->dispcapcnt, 8u) << "every waiting frame is taken, the last one kept";
  EXPECT_EQ(app.frames->waiting(), 0u);
}

}  // namespace
