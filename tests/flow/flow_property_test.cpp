// Ten thousand frames of the scene flow with random guest answers: whatever the game answers, the
// flow keeps its bookkeeping sound.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "flow/dispatch.h"
#include "flow/guest_routines.h"
#include "support/flow_fixture.h"

namespace {

using support::GuestEvent;

TEST(FlowProperty, RandomAnswersKeepTheFlowSound) {
  const rom::FlowLayout layout = support::test_flow_layout();
  support::ScriptedGuest guest;
  guest.record_writes = true;
  std::mt19937 rng(20261214);
  // Answers that steer the flow: small results, screen results, the "still running" word, negatives.
  constexpr std::uint32_t kAnswers[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                        19, 20, 21, 22, 0x0B, 0x0C, 0x0E, 0x10, 0x14, 0x1E, 0xFFFFFFFF, 0x80000000};
  guest.fallback = [&](std::uint32_t) -> std::uint32_t {
    if (rng() % 3 != 0) return 0;
    return kAnswers[rng() % std::size(kAnswers)];
  };
  // Some states hold for good (the message screen, a state no step handles), so every hundred frames
  // the run jumps to a top state drawn from all that the top machine knows, deeper levels cleared.
  const auto& top = layout.top_words;
  const std::vector<std::uint32_t> kTopStates{
      0,    1,    2,    3,    0x0A, 0x0B, 0x1E, 0x1F, 0x20, 0x28, 0x32, 0x3C, 0x50, 0x51, 0x5A, 0x5B, 0x64,
      0x6E, 0x82, 0x8C, 0x96, 0x97, 0xA0, 0xBE, 0xBF, 0xD2, 0xD3, 0xDC, 0xE6, 0xF0, 0xFA, 0x104, 0x118,
      0x124, 0x12C, top[0], top[0] + 1, top[0] + 0xB, top[0] + 0x15, top[3], top[6], top[6] + 1, top[6] + 2};
  const auto restart = [&] {
    guest.states = {};
    guest.states[0] = 5;
    guest.states[2] = kTopStates[rng() % kTopStates.size()];
  };
  restart();
  std::size_t ends = 0, notices = 0, scene_runs = 0;
  std::set<std::uint32_t> top_states;
  for (int frame = 0; frame < 10000; ++frame) {
    guest.events.clear();
    const std::uint32_t before = guest.states[2];
    const std::uint32_t r = flow::run_top(layout, guest);
    ASSERT_TRUE(r == 0 || r == 2) << frame;
    ASSERT_EQ(guest.depth, 0u) << frame;
    ASSERT_EQ(guest.open_enters, 0u) << frame;
    // Every enter has its leave, properly nested; every Scene_Run writes its state out-word.
    std::vector<std::pair<std::uint32_t, bool>> open;  // address, out-word written
    for (const GuestEvent& e : guest.events) {
      if (e.kind == GuestEvent::Enter) open.emplace_back(e.address, false);
      if (e.kind == GuestEvent::Write && e.address == layout.scene_state_out && !open.empty())
        open.back().second = true;
      if (e.kind != GuestEvent::Leave) continue;
      ASSERT_FALSE(open.empty()) << frame;
      ASSERT_EQ(open.back().first, e.address) << frame;
      if (e.address == flow::g::Scene_Run) {
        ASSERT_TRUE(open.back().second) << frame;
        ++scene_runs;
      }
      open.pop_back();
    }
    ASSERT_TRUE(open.empty()) << frame;
    for (const std::string& n : guest.notices) ASSERT_NE(n.find("wireless"), std::string::npos) << n;
    notices += guest.notices.size();
    guest.notices.clear();
    // Only the states the flow moved to itself count, not those a restart drew.
    if (guest.states[2] != before) top_states.insert(guest.states[2]);
    if (r == 2) ++ends;  // the driver would leave main state 5; start the flow again
    if (r == 2 || frame % 100 == 99) restart();
  }
  // The run went somewhere: it ended, reached scenes and moved on to many top states of its own.
  EXPECT_GT(ends, 0u);
  EXPECT_GT(scene_runs, 0u);
  EXPECT_GE(top_states.size(), 25u);  // 27 with this seed; a flow that cannot reach a few states falls below
  RecordProperty("notices", static_cast<int>(notices));
}

}  // namespace
