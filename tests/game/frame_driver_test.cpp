#include "game/frame_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "natives/game/main_state.h"
#include "natives/sdk/clock.h"
#include "support/flow_fixture.h"
#include "support/guest_script.h"
#include "support/test_folder.h"

namespace {

namespace fa = game::frame_addresses;
using guest_script::Call;

constexpr std::uint32_t kFlag = 0x02300000;
constexpr std::uint32_t kCounter = 0x02300004;
constexpr std::uint32_t kDepth = 0x02301000;
constexpr std::uint32_t kStates = 0x02301010;
constexpr std::uint32_t kSlots = kStates - 4;  // the game's layout: slot word k is the state of level k + 1
constexpr std::uint32_t kFade = 0x02302000;
constexpr std::uint32_t kOverlayInfo = 0x00012345;
constexpr std::uint32_t kLoadOverlayInfo = 0x0203FF24;
// The sprite drawing routine is native; what shows in the log is the one game routine it calls every
// frame (between its two list passes), over empty lists and records in zeroed RAM.
constexpr std::uint32_t kSpriteBetweenSets = 0x02049064;
constexpr std::uint32_t kSprites = 0x02304000;
constexpr std::uint32_t kSetPointerTarget = 0x02050000;
constexpr std::uint32_t kScratch = 0x023B0000;
// The map globals the active-character native reads: the current character's id, and the map record
// whose mode word it stores through its out-word.
constexpr std::uint32_t kActiveCharBox = 0x023B1000;
constexpr std::uint32_t kMapRecord = 0x023B1100;
std::vector<std::uint32_t> kBootStateCalls() {
  return {kLoadOverlayInfo, 0x02093B48, 0x020634E4, 0x02093B74, 0x02093BA0, 0x02062E10};
}

// Game routines the scene flow calls in the frames the tests below run, each a scripted stub.
constexpr std::uint32_t kFlowStubs[] = {
    0x0205E5A0, 0x0209F354, 0x02051FC4, 0x02055734, 0x0204F664,  // the top run's frame routines
    0x02074580, 0x02076C78,                                      // save selection: shutdown, display reset
    0x02053F88, 0x0207026C, 0x02070390, 0x0205E7C4, 0x020568E8,  // the scene's entry and frame tail
    0x02070290, 0x0207F910, 0x02085568, kSetPointerTarget};
constexpr std::uint32_t kHighFlowStubs[] = {0x020D2C38};

const std::vector<std::uint32_t>& routines() {
  static const std::vector<std::uint32_t> list = [] {
    std::vector<std::uint32_t> r{fa::kGateCheck,   fa::kGateBusy,     fa::kGatedStart, fa::kStartFrame, fa::kBeginInput,
                                 fa::kResetCheck,  fa::kMainStepA,    fa::kMainStepB,  fa::kPendingQuery,
                                 fa::kPendingClear, fa::kBusyReport,  fa::kDrawA,      fa::kDrawB,
                                 kSpriteBetweenSets, fa::kGatedEnd,   fa::kEndFrame,   natives::kEndTask};
    for (const std::uint32_t a : kBootStateCalls()) r.push_back(a);
    for (const std::uint32_t a : kFlowStubs) r.push_back(a);
    for (const std::uint32_t a : kHighFlowStubs) r.push_back(a);  // planted after boot, beyond the kit's image
    return r;
  }();
  return list;
}

// A script of zeros with the given (call number, answer) pairs.
std::vector<std::uint32_t> answers(std::initializer_list<std::pair<std::size_t, std::uint32_t>> pairs) {
  std::vector<std::uint32_t> s(32, 0);
  for (const auto& [n, v] : pairs) s[n] = v;
  return s;
}

// A machine whose game consists of scripted routines at the driver's addresses, the main state stack
// and the fade record in main RAM.
class FrameDriver : public testing::Test {
 protected:
  void SetUp() override {
    guest_script::plant(kit, routines());
    for (const auto& [literal, value] :
         std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>{{fa::kFlagLiteral, kFlag},
                                                                        {fa::kCounterLiteral, kCounter},
                                                                        {0x0203DBB8, kDepth},
                                                                        {0x0203DBD0, kDepth},
                                                                        {0x0203DBE8, kDepth},
                                                                        {0x0203DBEC, kStates},
                                                                        {0x0203DC4C, kDepth},
                                                                        {0x0203DC50, kStates},
                                                                        {0x0203DC54, kSlots},
                                                                        {0x0203FB04, kOverlayInfo},
                                                                        {0x02045504, kFade},
                                                                        {0x02045500, 0x0400106C},
                                                                        {0x02045298, kFade + 8},
                                                                        {0x02045344, kFade + 8},
                                                                        {0x0204529C, kFade},
                                                                        {0x020452A0, kFade + 4},
                                                                        {0x02048668, kSprites},
                                                                        {0x0204866C, kSprites + 0x100},
                                                                        {0x02048670, kSprites + 0x208},
                                                                        {0x020491C0, kSprites},
                                                                        {0x020491C4, kSprites + 0x200},
                                                                        {0x020491C8, kSprites + 0x100},
                                                                        {0x020491CC, kSprites + 0x204},
                                                                        {0x020491D0, kSprites + 0x208},
                                                                        {0x0206FC78, kActiveCharBox},
                                                                        {0x020702B8, kMapRecord},
                                                                        {0x02063524, kScratch},
                                                                        {0x02063528, kSetPointerTarget}})
      kit.plant(literal, value);
    record.machine = kit.boot(folder.path());
    ram::write32(bus(), kSprites + 0x208, kSprites + 0x300);  // the sprite records, all inactive
    plant_high_stubs();
    set_state(7);  // a state the guest's own routines handle
    idle_fades();
    guest_script::script(bus(), {});
  }
  ram::MemoryBus& bus() { return record.machine->bus; }
  void set_state(std::uint32_t s) { ram::write32(bus(), kStates + 4 * ram::read32(bus(), kDepth), s); }
  std::uint32_t state() { return ram::read32(bus(), kStates + 4 * ram::read32(bus(), kDepth)); }
  void idle_fades() {
    ram::write8(bus(), kFade + 8, 3);
    ram::write8(bus(), kFade + 28, 3);
  }
  std::vector<Call> calls() { return guest_script::calls(bus(), routines()); }
  // The stub routines beyond the kit's image go straight into main RAM, in guest_script's form.
  void plant_high_stubs() {
    const std::uint32_t first = static_cast<std::uint32_t>(routines().size() - std::size(kHighFlowStubs));
    for (std::uint32_t j = 0; j < std::size(kHighFlowStubs); ++j) {
      const std::uint32_t a = kHighFlowStubs[j];
      ram::write32(bus(), a, 0xE3A0C000 | (first + j));
      ram::write32(bus(), a + 4, 0xE51FF004);
      ram::write32(bus(), a + 8, guest_script::kScriptStub);
    }
  }
  // A routine that answers `r0` at once.
  void plant_answer(std::uint32_t address, std::initializer_list<std::uint32_t> code) {
    std::uint32_t at = address;
    for (std::uint32_t w : code) {
      ram::write32(bus(), at, w);
      at += 4;
    }
  }
  std::uint32_t level(std::uint32_t k) { return ram::read32(bus(), kStates + 4 * k); }
  void set_level(std::uint32_t k, std::uint32_t s) { ram::write32(bus(), kStates + 4 * k, s); }
  std::vector<std::uint32_t> addresses() {
    std::vector<std::uint32_t> out;
    for (const Call& c : calls()) out.push_back(c.address);
    return out;
  }

  support::GuestKit kit;
  support::TestFolder folder;
  game::MachineRecord record;
};

TEST_F(FrameDriver, CallsTheGameInFrameOrderAndFollowsItsAnswers) {
  using V = std::vector<std::uint32_t>;
  const V full{fa::kGateCheck, fa::kGatedStart,  fa::kStartFrame,   fa::kBeginInput, fa::kResetCheck,
               fa::kGateCheck, fa::kMainStepA,   fa::kMainStepB,    fa::kPendingQuery, fa::kGateBusy,
               fa::kBusyReport, fa::kDrawA,      fa::kDrawB,        kSpriteBetweenSets, fa::kGateCheck,
               fa::kGatedEnd,  fa::kEndFrame};
  struct Case {
    const char* what;
    V script;
    V expected;
    std::uint32_t result;
  };
  const std::vector<Case> cases{
      {"every gate open", {}, full, 0},
      {"first gate open only through its second check", {1, 0}, [&] {
         V v = full;
         v.insert(v.begin() + 1, fa::kGateBusy);
         return v;
       }(), 0},
      {"first gate closed", {1, 1}, [&] {
         V v = full;
         v[1] = fa::kGateBusy;
         return v;
       }(), 0},
      {"reset asked", {0, 0, 0, 0, 1}, V(full.begin(), full.begin() + 5), 1},
      {"main step gated off", {0, 0, 0, 0, 0, 1, 1}, [&] {
         V v{full.begin(), full.begin() + 6};
         v.push_back(fa::kGateBusy);
         v.insert(v.end(), full.begin() + 9, full.end());
         return v;
       }(), 0},
      {"pending work cleared", {0, 0, 0, 0, 0, 0, 0, 0, 5}, [&] {
         V v = full;
         v.insert(v.begin() + 9, fa::kPendingClear);
         return v;
       }(), 0},
      {"last gate closed", answers({{14, 1}, {15, 1}}), [&] {
         V v{full.begin(), full.end() - 2};
         v.push_back(fa::kGateBusy);
         v.push_back(fa::kEndFrame);
         return v;
       }(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    guest_script::script(bus(), c.script);
    EXPECT_EQ(game::run_frame(record), c.result);
    EXPECT_EQ(addresses(), c.expected);
  }
}

TEST_F(FrameDriver, PassesTheGameItsArguments) {
  ram::write32(bus(), kCounter, 0x1234);
  guest_script::script(bus(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77});
  game::run_frame(record);
  const auto c = calls();
  ASSERT_EQ(c.size(), 17u);
  EXPECT_EQ(c[0].r0, 0x1234u);  // the game's frame counter into the first gate
  EXPECT_EQ(c[2].r0, 1u);       // the first gate's answer
  EXPECT_EQ(c[3].r0, 0u);
  EXPECT_EQ(c[5].r0, 0u);
  EXPECT_EQ(c[10].r0, 0x77u);   // what the busy check answered
  EXPECT_EQ(c[14].r0, 0u);
  EXPECT_EQ(c[15].r0, 0u);

  guest_script::script(bus(), {1, 1});
  game::run_frame(record);
  EXPECT_EQ(calls()[2].r0, 0u);  // closed first gate
}

TEST_F(FrameDriver, FrameCountersAdvanceOnlyOnACompletePass) {
  struct Case {
    std::uint32_t counter;
    std::vector<std::uint32_t> script;
    std::uint32_t counter_after;
    std::uint64_t frames_after;
  };
  for (const Case& c : {Case{5, {}, 6, 1}, Case{0xFFFFFFFF, {}, 0, 1}, Case{5, {0, 0, 0, 0, 1}, 5, 0}}) {
    record.machine->frame_counter = 0;
    ram::write32(bus(), kCounter, c.counter);
    guest_script::script(bus(), c.script);
    game::run_frame(record);
    EXPECT_EQ(ram::read32(bus(), kCounter), c.counter_after);
    EXPECT_EQ(record.machine->frame_counter, c.frames_after);
  }
}

TEST_F(FrameDriver, RestartAnswerRaisesTheFlagUntilTheLastGateClearsIt) {
  struct Case {
    bool last_gate_open;
    std::uint32_t flag_after;
  };
  for (const Case c : {Case{true, 0}, Case{false, 1}}) {
    ram::write32(bus(), kFlag, 0x99);
    guest_script::script(bus(), c.last_gate_open ? answers({{4, 3}}) : answers({{4, 3}, {14, 1}, {15, 1}}));
    EXPECT_EQ(game::run_frame(record), 0u);
    EXPECT_EQ(ram::read32(bus(), kFlag), c.flag_after);
  }
}

TEST_F(FrameDriver, BootStateIsRunNativelyAndHandsOverToTheTopScene) {
  set_state(0);
  game::run_frame(record);
  EXPECT_EQ(state(), 5u);
  const auto c = calls();
  const auto at = std::find_if(c.begin(), c.end(), [](const Call& x) { return x.address == kLoadOverlayInfo; });
  ASSERT_NE(at, c.end());
  EXPECT_EQ(at->r0, kOverlayInfo);
  std::vector<std::uint32_t> boot;
  for (auto it = at; it != c.end() && boot.size() < kBootStateCalls().size(); ++it) boot.push_back(it->address);
  EXPECT_EQ(boot, kBootStateCalls());
  EXPECT_EQ(ram::read8(bus(), kFade + 8), 3);  // both fades to white began and ended in this frame
  EXPECT_EQ(ram::read16(bus(), 0x0400006C), 0x4010u);
  EXPECT_EQ(ram::read16(bus(), 0x0400106C), 0x4010u);

  guest_script::script(bus(), {});
  set_level(1, 1);  // the flow's run level is busy: the flow only steps in and out of it
  game::run_frame(record);
  EXPECT_EQ(state(), 5u);
  EXPECT_EQ(ram::read32(bus(), kDepth), 0u);
  EXPECT_EQ(level(1), 1u);
  EXPECT_EQ(record.machine->messages, std::vector<std::string>{});
}

// Main state 5 runs the native flow on the real machine: the flow's guest calls reach the stubs, an
// out-word written by the guest comes back into the flow, a notice reaches the machine, and the end of
// the flow sets main state 2.
TEST_F(FrameDriver, TopStateRunsTheNativeFlow) {
  record.flow_layout = support::test_flow_layout();
  const rom::FlowLayout& l = record.flow_layout;
  // The active character 5 in map mode 0x77: the native that finds it stores the mode through the
  // flow's out-word.
  ram::write32(bus(), kActiveCharBox, 5);
  ram::write32(bus(), kMapRecord + 0x20, 0x77);
  // The title answers -1: mvn r0, #0; bx lr.
  plant_answer(0x0216A9A8, {0xE3E00000, 0xE12FFF1E});

  set_state(5);
  set_level(2, 0x5A);  // the top runs the scene loop,
  set_level(3, 0x16);  // which enters its scene
  guest_script::script(bus(), {});
  game::run_frame(record);
  EXPECT_EQ(state(), 5u);
  EXPECT_EQ(level(3), 0x1Eu);
  EXPECT_EQ(ram::read32(bus(), l.scene_record + 8), 5u);
  EXPECT_EQ(ram::read32(bus(), l.scene_record + 0xC), 0x77u);  // the out-word, back from the native
  EXPECT_EQ(ram::read32(bus(), l.scene_state_out), 0x1Eu);

  set_level(2, 0x1F);   // the save selection,
  set_level(3, 0x1A4);  // on a choice that needs a second console
  guest_script::script(bus(), {});
  game::run_frame(record);
  EXPECT_EQ(record.machine->notices, std::vector<std::string>{"SaveSelect state 0x1a4 (a wireless feature)"});
  EXPECT_EQ(ram::read32(bus(), l.screen_record + 0x1C), 4u);
  EXPECT_EQ(level(3), 0u);
  EXPECT_EQ(state(), 5u);

  set_level(2, 0x0B);  // the title, which ends the game
  game::run_frame(record);
  EXPECT_EQ(state(), 2u);
  EXPECT_EQ(ram::read32(bus(), kDepth), 0u);
}

TEST_F(FrameDriver, DisplayCaptureRunsOnlyWhenEnabled) {
  struct Case {
    std::uint32_t dispcapcnt;
    std::optional<std::uint32_t> request;
  };
  for (const Case& c : {Case{0x80330000, 0x80330000}, Case{0x00330000, std::nullopt}}) {
    record.machine->capture_request = 0x12345678;
    ram::write32(bus(), fa::kDispCapCnt, c.dispcapcnt);
    guest_script::script(bus(), {});
    game::run_frame(record);
    EXPECT_EQ(record.machine->capture_request, c.request);
    EXPECT_EQ(ram::read32(bus(), fa::kDispCapCnt) & 0x80000000u, 0u);
  }
}

TEST_F(FrameDriver, ClockBaseDrivesTheClockFromEmulatedTime) {
  record.machine->clock_base = 1'000'000'000;
  record.machine->ticks = static_cast<std::uint64_t>(runtime::TICKS_PER_SECOND * 90.5);
  game::run_frame(record);
  EXPECT_EQ(record.machine->clock, sdk::civil_time_from_seconds(1'000'000'090));

  const runtime::ClockRecord kept{26, 12, 14, 1, 3, 4, 5};
  record.machine->clock_base.reset();
  record.machine->clock = kept;
  game::run_frame(record);
  EXPECT_EQ(record.machine->clock, kept);
}

TEST_F(FrameDriver, KeysWordBecomesTheKeyRegister) {
  record.machine->keys = 0x8003;
  game::run_frame(record);
  EXPECT_EQ(ram::read16(bus(), 0x04000130), static_cast<std::uint32_t>(~0x8003u & 0x3FF));
}

}  // namespace

namespace {

TEST(AddSaturating, StopsAtTheEndsOfTheRange) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t a, b, sum;
  };
  for (const Case c : {Case{1, 2, 3}, Case{kMax, 1, kMax}, Case{kMax - 5, 5, kMax}, Case{kMin, -1, kMin},
                       Case{kMin, kMax, -1}, Case{-7, 3, -4}})
    EXPECT_EQ(game::add_saturating(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

}  // namespace
