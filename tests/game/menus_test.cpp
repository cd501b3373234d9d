// The menu model: order, labels, accelerators and first states, and the radio lists over a back
// end that behaves as a toolkit does (a chosen check item toggles before its event arrives).
#include "game/menus.h"

#include <gtest/gtest.h>

#include "game/fakes.h"

namespace {

// Collects a node's child labels in menu order; entries with an empty label appear as "" in the
// list, as the expected vectors below rely on.
std::vector<std::string> labels(const game::Menus& m, game::ItemId parent) {
  std::vector<std::string> out;
  for (auto c : m.nodes[parent].children) out.push_back(m.nodes[c].label);
  return out;
}

// Goes through Menus::checked instead of reading nodes[i].checked directly; N is deduced from the
// std::array of ids, so one helper serves the clock, volume and upscaling lists.
template <std::size_t N>
std::vector<bool> checks(const game::Menus& m, const std::array<game::ItemId, N>& items) {
  std::vector<bool> out;
  for (auto i : items) out.push_back(m.checked(i));
  return out;
}

// Built from default MenuChoices, so setting-dependent labels such as the Controls entries show
// their default text. The Controls menu is only sampled: it has 15 entries, and index 13 is "Reset
// Keys".
TEST(MenuModel, MenusAndItemsInOrder) {
  const auto m = game::build_menus({});
  std::vector<std::string> top;
  for (auto t : m.top) top.push_back(m.nodes[t].label);
  // Six top menus; the lookups below rely on top[1] being Game, top[3] Sound, top[4] Controls and
  // top[5] Help.
  EXPECT_EQ(top, (std::vector<std::string>{"Tandem+", "Game", "View", "Sound", "Controls", "Help"}));
  EXPECT_EQ(labels(m, m.top[1]), (std::vector<std::string>{"Close the Lid", "Clock", "", "Import Save\u2026",
                                                            "Export Save\u2026", "", "English Translation (restarts)",
                                                            "Keep Session Recordings (for bug reports)", "",
                                                            "Show Game Folder"}));
  EXPECT_EQ(labels(m, m.top[3]), (std::vector<std::string>{"Volume 100%", "Volume 75%", "Volume 50%", "Volume 25%",
                                                            "Mute", "", "Use the Microphone",
                                                            "Output Device (restarts)"}));
  EXPECT_EQ(labels(m, m.top[5]), (std::vector<std::string>{"About Tandem+\u2026", "Third-Party Notices"}));
  // children[1] of Game is the "Clock" entry; its own children run 0, +3 to +12 and then -3 to -12
  // hours, the order the clock radio list uses.
  EXPECT_EQ(labels(m, m.nodes[m.top[1]].children[1]),
            (std::vector<std::string>{"The Computer's Time", "+3 Hours", "+6 Hours", "+9 Hours", "+12 Hours",
                                      "-3 Hours", "-6 Hours", "-9 Hours", "-12 Hours"}));
  const auto controls = labels(m, m.top[4]);
  ASSERT_EQ(controls.size(), 15u);
  EXPECT_EQ(controls[0], "A: X");
  EXPECT_EQ(controls[2], "Select: Backspace");
  EXPECT_EQ(controls[7], "Down: \u2193");
  EXPECT_EQ(controls[13], "Reset Keys");
}

// Each case pairs an item with its kind, its accelerator ("" meaning none) and the first checked
// state derived from c. resolution = 4 checks resolution[3], so the setting counts from 1 while
// the array counts from 0. english and use_gamepad are checked without being set here, so they
// start checked by default, and gpu_renderer = true checks gpu_3d.
TEST(MenuModel, KindsAcceleratorsAndFirstStates) {
  game::MenuChoices c;
  c.resolution = 4;
  c.smooth_motion = true;
  c.anti_aliasing = true;
  c.keep_recordings = true;
  c.mic = false;
  c.gpu_renderer = true;
  c.background_preset = 0;
  c.texture_preset = 2;
  const auto m = game::build_menus(c);
  struct Case {
    game::ItemId item;
    game::ItemKind kind;
    const char* accel;
    bool checked;
  };
  using K = game::ItemKind;
  const Case cases[] = {
      {m.quit, K::Plain, "CmdOrCtrl+Q", false},          {m.close_lid, K::Check, "CmdOrCtrl+L", false},
      {m.resolution[0], K::Check, "CmdOrCtrl+1", false}, {m.resolution[3], K::Check, "CmdOrCtrl+4", true},
      {m.smooth_motion, K::Check, "CmdOrCtrl+M", true},  {m.anti_aliasing, K::Check, "", true},
      {m.texture_filtering, K::Check, "", false},        {m.actual_size, K::Plain, "CmdOrCtrl+0", false},
      {m.full_screen, K::Check, "F11", false},           {m.gpu_3d, K::Check, "", true},
      {m.keep_recordings, K::Check, "", true},           {m.english, K::Check, "", true},
      {m.use_microphone, K::Check, "", false},           {m.use_gamepad, K::Check, "", true},
      {m.reset_keys, K::Plain, "", false},               {m.controls[11], K::Plain, "", false},
  };
  for (const auto& k : cases) {
    const auto& n = m.nodes.at(k.item);
    EXPECT_EQ(n.kind, k.kind) << n.label;
    EXPECT_EQ(n.accelerator, k.accel) << n.label;
    EXPECT_EQ(n.checked, k.checked) << n.label;
  }
  // Each preset is an index into its list: background_preset 0 checks the first of three items,
  // and texture_preset 2 checks the third.
  EXPECT_EQ(checks(m, m.background_upscaling), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(checks(m, m.texture_upscaling), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(m.nodes[m.texture_upscaling[1]].label, "Smooth (denoised FSR)");
}

// Clock and volume are radio lists matched on exact values. 0 hours and volume 100 check the first
// items, and -12 hours and volume 0 check the last ones (Mute). A value matching no item, such as
// 5 hours or volume 30, checks nothing rather than the nearest item.
TEST(MenuModel, SettingsOutsideTheListsCheckNothing) {
  struct Case {
    std::int64_t clock;
    std::uint32_t volume;
    std::vector<bool> clocks, volumes;
  };
  // Expected vectors follow the menu order: clocks {0,+3,+6,+9,+12,-3,-6,-9,-12} and volumes
  // {100,75,50,25,Mute}.
  const std::vector<Case> cases = {
      {0, 100, {1, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}},
      {-12, 0, {0, 0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}},
      {5, 30, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
  };
  for (const auto& k : cases) {
    game::MenuChoices c;
    c.clock_hours = k.clock;
    c.volume = k.volume;
    const auto m = game::build_menus(c);
    EXPECT_EQ(checks(m, m.clock), k.clocks) << k.clock;
    EXPECT_EQ(checks(m, m.volume), k.volumes) << k.volume;
  }
}

// output_devices begins with a System Default item whose name is nullopt, followed by the host's
// devices in the order given. The saved output selects by exact, case-sensitive name, so
// "Speakers" matches nothing and even System Default stays unchecked.
TEST(MenuModel, OutputDevicesFollowTheHostsList) {
  struct Case {
    std::optional<std::string> setting;
    std::vector<bool> want;  // System Default, "hw:0", "speakers"
  };
  const std::vector<Case> cases = {
      {std::nullopt, {true, false, false}},
      {"speakers", {false, false, true}},
      {"Speakers", {false, false, false}},
  };
  for (const auto& k : cases) {
    game::MenuChoices c;
    c.output = k.setting;
    c.output_devices = {"hw:0", "speakers"};
    const auto m = game::build_menus(c);
    ASSERT_EQ(m.output_devices.size(), 3u);
    EXPECT_EQ(m.output_devices[0].second, std::nullopt);
    EXPECT_EQ(m.output_devices[2].second, "speakers");
    std::vector<bool> got;
    for (const auto& [item, name] : m.output_devices) got.push_back(m.checked(item));
    EXPECT_EQ(got, k.want) << k.setting.value_or("(none)");
  }
  game::MenuChoices none;
  // Default MenuChoices lists no host devices, yet the list still holds its System Default item.
  EXPECT_EQ(game::build_menus(none).output_devices.size(), 1u) << "no devices listed: System Default alone";
}

// The fake toolkit flips a check item before reporting the choice, so re-choosing the checked item
// arrives with it unchecked. radio(list, i) must leave exactly item i checked in the back end,
// whatever that item's state on arrival, and clear every other item.
TEST(MenuModel, RadioListsEndWithTheChosenItemCheckedInTheBackEnd) {
  auto m = game::build_menus({});
  auto backend = std::make_unique<fakes::MenuToolkit>(m);
  auto* fake = backend.get();
  m.backend = std::move(backend);
  // The player chooses the checked "Volume 100%": the toolkit unchecks it before the event.
  fake->state[m.volume[0]] = false;
  m.radio(m.volume, 0);
  EXPECT_EQ(checks(m, m.volume), (std::vector<bool>{true, false, false, false, false}));
  // Choosing a different item: the toolkit has already checked volume[3], while volume[0] stays
  // checked until radio clears it.
  fake->state[m.volume[3]] = true;
  m.radio(m.volume, 3);
  EXPECT_EQ(checks(m, m.volume), (std::vector<bool>{false, false, false, true, false}));
  // checked_index reads the list back as the position of its checked item, here 3.
  EXPECT_EQ(m.checked_index(m.volume), 3u);
  EXPECT_TRUE(fake->events.empty()) << "the program's own changes deliver no events";
}

// refresh_control_labels writes each "button: key" label both to the back end and to the model
// node. A letter binding is shown in upper case ("z" gives "Z"), an empty binding gives "(none)"
// and a single space gives "Space". Indexes follow DEFAULT_KEYS: 0 is A, 1 is B and 6 is Up.
TEST(MenuModel, ControlLabelsFollowTheBindings) {
  auto m = game::build_menus({});
  auto backend = std::make_unique<fakes::MenuToolkit>(m);
  auto* fake = backend.get();
  m.backend = std::move(backend);
  game::KeyBindings keys = game::DEFAULT_KEYS;
  keys[0] = "z";
  keys[1] = "";
  keys[6] = " ";
  game::refresh_control_labels(m, keys);
  EXPECT_EQ(fake->labels[m.controls[0]], "A: Z");
  EXPECT_EQ(fake->labels[m.controls[1]], "B: (none)");
  EXPECT_EQ(fake->labels[m.controls[6]], "Up: Space");
  EXPECT_EQ(m.nodes[m.controls[1]].label, "B: (none)");
}

}  // namespace
