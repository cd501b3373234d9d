// The idle step and the menu actions over an App without a window: the menus run on a back end
// that behaves as the toolkit does, dialogs answer from a script.
#include "game/idle.h"

#include <gtest/gtest.h>

#include "game/fakes.h"
#include "game/machine_thread.h"
#include "game/shutdown.h"
#include "present/present.h"
#include "support/file_fault.h"
#include "support/test_folder.h"

#include <nlohmann/json.hpp>

namespace {

// The fixture is an App with fresh shared state, a volume cell at 100, the default keys and menus
// built from default choices. The fake toolkit, kept as a raw pointer, lets tests choose items and
// read labels.
class Idle : public ::testing::Test {
 protected:
  void SetUp() override {
    app.shared = std::make_shared<game::SharedState>();
    app.volume_cell = std::make_shared<std::atomic<std::uint32_t>>(100);
    app.keys = game::DEFAULT_KEYS;
    app.menus = std::make_shared<game::Menus>(game::build_menus(game::MenuChoices{}));
    auto backend = std::make_unique<fakes::MenuToolkit>(*app.menus);
    // The raw pointer is taken before the move hands the backend to the menus, and it stays valid
    // while app.menus holds it.
    toolkit = backend.get();
    app.menus->backend = std::move(backend);
  }
  // Reads each item's check mark in order, so a radio group compares against a vector of bools.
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

// Choosing the third of five volume items checks only that item and sends 50 to both the shared
// audio cell and the saved values.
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

// Each preset rewrites only its own pair of values. Texture preset 0 gives sharpness 0.25 and
// denoise 0 and leaves the background sharpness at the 5 set beforehand; background preset 2 gives
// 2 and 1 and leaves the texture's 0.25.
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

// Item 4 sets +12 hours, item 7 sets -9 hours and item 0 sets zero; each time the check moves to
// the chosen item.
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

// Item 0 is the system default, which is the device in use at the start, so choosing it requests
// neither a restart nor a quit.
TEST_F(Idle, TheOutputDeviceInUseRestartsNothing) {
  toolkit->choose(app.menus->output_devices[0].first);  // System Default, already in use
  game::idle_step(app, dialogs);
  EXPECT_FALSE(app.restart_requested);
  EXPECT_FALSE(app.quit_requested);
  EXPECT_TRUE(app.menus->checked(app.menus->output_devices[0].first));
}

// Two named devices make three items, with the default first. Index 2, "speakers", is stored, asks
// for a restart and a quit, raises stop for the machine, and takes the only check.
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

// Both choices are queued before one idle step. Reset Keys restores the defaults while the
// rebinding of item 3 stays active, and the labels read "name: key".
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

// The microphone starts on, so the first choice turns it off in both the saved values and the
// shared input, and the second turns it back on.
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

// The keyboard and gamepad masks are ORed, 0x001 | 0x800 = 0x801, and the pen stays up.
TEST_F(Idle, KeysAndGamepadReachTheMachineTogether) {
  app.keyboard_mask = 0x001;
  app.gamepad_mask = 0x800;
  game::idle_step(app, dialogs);
  const auto in = app.shared->read_input();
  EXPECT_EQ(in.keys, 0x801);
  EXPECT_EQ(in.pen_down, 0);
}

// Like the machine thread, each pass writes the fault text under the mutex only while none is
// reported, then sets the flag. "bad opcode" stays, and a single dialog, title and body split by
// '|', shows it.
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

// A notice opens one dialog and then releases the stylus and every held key, so the machine sees
// no keys and no pen after it.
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

// Eight frames wait; one idle step drains all of them and keeps the eighth, whose dispcapcnt is 8.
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

// Quit writes the settings once: not again after the action, nor at the end of the loop.
TEST_F(Idle, QuitWritesTheSettingsOnce) {
  // FileFaults records each file step, so writes are counted as writes to the temporary
  // settings.json.tmp.
  support::TestFolder root;
  app.settings.path = root / "settings.json";
  support::FileFaults faults;
  toolkit->choose(app.menus->quit);
  // The choice that follows Quit is not acted on, so the gamepad value stays true.
  toolkit->choose(app.menus->use_gamepad);  // chosen after Quit: never acted on
  game::idle_step(app, dialogs);
  // The end-of-run shutdown must not write again, which keeps the count at one.
  game::shutdown_machine(app, false);  // what the end of the run does once the loop is over
  std::size_t writes = 0;
  for (const auto& [step, path] : faults.steps)
    writes += step == util::FileStep::Write && path.filename() == "settings.json.tmp";
  EXPECT_EQ(writes, 1u);
  EXPECT_TRUE(app.quit_requested);
  EXPECT_TRUE(app.values.gamepad);
  const auto in = app.shared->read_input();
  EXPECT_TRUE(in.stop);
  EXPECT_FALSE(in.skip_final_save);
}

// The written file holds the graphics settings the menus show, whatever the App's values say (the
// command line changes the menus for the run: --res 2, --smooth, --cpu or no GPU at all).
TEST_F(Idle, TheSettingsHoldWhatTheMenusShow) {
  // The App's values are set against each case, so the file can only match by following the menus.
  // A resolution of 7 has no item and is written as 1, and background upscaling is 1 in every
  // case.
  support::TestFolder root;
  struct Case {
    game::MenuChoices shown;
    std::uint64_t resolution;
    bool smooth, gpu;
  };
  game::MenuChoices res2, smooth, gpu, none;
  res2.resolution = 2;
  smooth.smooth_motion = true;
  gpu.gpu_renderer = true;
  none.resolution = 7;  // no item for it: written as 1
  for (const auto& c : {Case{res2, 2, false, false}, Case{smooth, 1, true, false}, Case{gpu, 1, false, true},
                        Case{none, 1, false, false}}) {
    app.settings = {};
    app.settings.path = root / "settings.json";
    app.values.resolution = 3;
    app.values.smooth_motion = !c.smooth;
    app.values.gpu = !c.gpu;
    app.menus = std::make_shared<game::Menus>(game::build_menus(c.shown));
    game::write_settings(app);
    const auto written = nlohmann::json::parse(fakes::read_text(root / "settings.json"));
    EXPECT_EQ(written.at("resolution"), c.resolution);
    EXPECT_EQ(written.at("smooth_motion"), c.smooth);
    EXPECT_EQ(written.at("gpu"), c.gpu);
    EXPECT_EQ(written.at("background_upscaling"), 1);
  }
  // Before the window made the menus nothing is written.
  std::filesystem::remove(root / "settings.json");
  // Without menus, write_settings leaves no file behind.
  app.menus.reset();
  game::write_settings(app);
  EXPECT_FALSE(std::filesystem::exists(root / "settings.json"));
}

// Import stops the game with its final save before the backup copy is made.
TEST_F(Idle, ImportStopsTheGameWithItsFinalSave) {
  // A 512 KiB file of 0x11 bytes is picked and the confirmation answers yes. The replaced join
  // checks, at the moment of joining, that stop is raised without skipping the final save;
  // afterwards a restart is requested and the save holds the imported bytes.
  support::TestFolder root;
  app.save_path = root / "saves" / "tandem.sav";
  fakes::put(root / "new.sav", util::Bytes(512 * 1024, 0x11));
  dialogs.files = {root / "new.sav"};
  dialogs.answers = {true};
  bool stopped_with_save = false;
  app.join_machine_thread = [&] {
    const auto in = app.shared->read_input();
    stopped_with_save = in.stop && !in.skip_final_save;
  };
  toolkit->choose(app.menus->import_save);
  game::idle_step(app, dialogs);
  EXPECT_TRUE(stopped_with_save);
  EXPECT_TRUE(app.restart_requested);
  EXPECT_EQ(fakes::read_bytes(*app.save_path), util::Bytes(512 * 1024, 0x11));
}

}  // namespace
