/*
 * Tests the machine thread's loop: pacing passes against a clock, catch-up bursts capped at eight
 * passes and the report of them, the frame channel, faults and notices, input and clock fed into
 * the machine, statistics, the battery save, sleep with the lid closed, the microphone's lifetime,
 * and the real thread's name and stack. The fixture runs machine_thread on the test's own thread
 * with a FakeClock whose time moves only when the thread sleeps or a test writes it. Each pass
 * adds one frame of ticks, counts itself and runs the test's script. on_sleeps scripts what
 * happens at each sleep and then stops, and stderr is captured into err for the checks.
 */
#include "game/machine_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fakes.h"
#include "natives/sdk/clock.h"
#include "support/bus_fixture.h"
#include "support/test_folder.h"

namespace {

using namespace std::chrono_literals;
using runtime::TICKS_PER_FRAME;
using runtime::TICKS_PER_SECOND;

// The line printed when a burst runs the full eight passes; tests count it in err, and the
// BehindReport test drops the trailing newline to compare it with what full_burst returns.
constexpr const char* kFellBehind = "fell 8 passes behind the wall clock: carrying on from here\n";

// Wall time of n frames' worth of ticks.
std::chrono::nanoseconds frames(double n) {
  // Converts through ticks: n frames times TICKS_PER_FRAME over TICKS_PER_SECOND gives seconds,
  // truncated to whole nanoseconds. Fractions such as 0.5 or 1.5 put the clock between pass
  // deadlines, so each step runs a predictable number of passes.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(n * TICKS_PER_FRAME / TICKS_PER_SECOND * 1e9));
}

// Each search resumes one character past the last match, so overlapping occurrences are counted
// too.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Time stands still except when the thread sleeps or a test moves it; each sleep may act.
class FakeClock : public game::PaceClock {
 public:
  // Starts an hour past the zero Instant; after that, time moves only through sleep or a test
  // writing t.
  Instant t = Instant{} + 1h;
  // Every requested sleep, in order, so tests can check the lengths the thread asks for: 1 ms
  // while running and 10 ms while asleep with the lid closed.
  std::vector<std::chrono::nanoseconds> sleeps;
  std::function<void()> on_sleep;
  Instant now() override { return t; }
  // Time advances by exactly the requested amount before on_sleep runs, so an action sees the
  // sleep already counted and can add a stall, change input or stop.
  void sleep(std::chrono::nanoseconds d) override {
    sleeps.push_back(d);
    t += d;
    if (on_sleep) on_sleep();
  }
  // Fixed, so the clock test can predict the machine's clock record and the recording test can
  // find this value in its rtc line.
  std::int64_t local_seconds() override { return 1'700'000'000; }
};

// Runs the machine thread on the test's own thread over a machine without a game: each pass advances
// the machine by one frame and then runs the test's script.
class MachineThreadTest : public testing::Test {
 protected:
  // Clears stop and skip_final_save first, because tests that call run in a loop would otherwise
  // stop at once from the previous case's stop(true).
  void run() {
    input([](game::InputState& i) { i.stop = i.skip_final_save = false; });
    // A fresh channel on each run; frames_out keeps the receiving end so tests can read the frames
    // after the thread returns.
    auto [sender, receiver] = game::frame_channel();
    frames_out.emplace(std::move(receiver));
    game::MachineRecord record;
    record.machine = std::make_unique<runtime::Machine>(support::StaticImage{}.engine(), support::blank_bus());
    record.machine->backup_dirty = start_dirty;
    // A known first backup byte, so tests can tell a file the thread wrote from an older one.
    record.machine->backup[0] = 0x5A;
    // The recorder is moved in, so only the first run of a test records.
    game::MachineThreadInput input{std::move(record), save_path, shared, std::move(sender), std::nullopt,
                                   std::move(recorder)};
    game::MachineThreadEnv env;
    env.clock = &clock;
    // Adding a frame of ticks shows the thread that emulated time moved. The script's value is
    // returned as the pass result; a test returns 1 to ask for a reset.
    env.pass = [this](game::MachineRecord& r) {
      r.machine->ticks += TICKS_PER_FRAME;
      ++passes;
      return script ? script(*r.machine) : 0u;
    };
    env.open_mic = open_mic;
    env.fs = &fs;
    testing::internal::CaptureStderr();
    game::machine_thread(std::move(input), std::move(env));
    err = testing::internal::GetCapturedStderr();
  }
  void input(const std::function<void(game::InputState&)>& change) { shared->update_input(change); }
  void stop(bool skip_save = false) {
    input([skip_save](game::InputState& i) {
      i.stop = true;
      i.skip_final_save = skip_save;
    });
  }
  // Acts on the n-th sleep (1-based) and stops at the sleep after the last action.
  void on_sleeps(std::vector<std::function<void()>> actions) {
    // n counts calls across sleeps. The stop after the last action passes skip_save, so no final
    // save is written; the save tests therefore see only writes made while running.
    clock.on_sleep = [this, actions = std::move(actions), n = std::size_t{0}]() mutable {
      if (n < actions.size()) actions[n++]();
      else stop(true);
    };
  }

  support::TestFolder folder;
  game::SharedStateRef shared = std::make_shared<game::SharedState>();
  FakeClock clock;
  fakes::FailingFileSystem fs;
  std::optional<std::filesystem::path> save_path;
  std::optional<game::Recorder> recorder;
  std::optional<game::FrameReceiver> frames_out;
  game::MicOpener open_mic;
  std::function<std::uint32_t(runtime::Machine&)> script;
  bool start_dirty = false;
  int passes = 0;
  std::string err;
};

// The first sleep stalls the clock and the thread runs the passes it owes, up to eight.
// after_burst is read at the second sleep. For example, frames(3) gives a burst of four passes and
// no line. frames(7.5) and one second both reach the cap of eight and print kFellBehind once.
TEST_F(MachineThreadTest, StallsRunAtMostEightPassesThenForgiveTheRest) {
  struct Case {
    std::chrono::nanoseconds stall;
    int burst;
    bool line;
  };
  for (const Case c : {Case{1s, 8, true}, Case{frames(7.5), 8, true}, Case{frames(3), 4, false},
                       Case{frames(0.5), 1, false}}) {
    passes = 0;
    int after_burst = -1;
    on_sleeps({[&] { clock.t += c.stall; }, [&] { after_burst = passes; }, [] {}});
    run();
    SCOPED_TRACE(c.burst);
    EXPECT_EQ(after_burst, c.burst);
    EXPECT_EQ(count(err, kFellBehind), c.line ? 1u : 0u);
    // After the burst the thread runs at normal speed: one more millisecond is at most one pass.
    EXPECT_LE(passes - after_burst, 1);
  }
}

// Full bursts at the given seconds: what is printed for each.
TEST(BehindReport, OneLinePerEpisodeThenACountAtMostEveryTenSeconds) {
  // The report returns lines without the newline the thread adds when printing.
  const std::string plain = std::string(kFellBehind, std::strlen(kFellBehind) - 1);
  struct Step {
    double at;
    std::optional<std::string> line;
  };
  // The first full burst prints the plain line. Later full bursts are counted silently, and at the
  // 10 s mark the four since the first are reported: 0.001, 5, 9.999 and 10. The next count, at
  // 20.5, covers 12 and 20.5. At 40, after 19.5 quiet seconds, the plain line returns.
  const std::vector<Step> steps = {
      {0, plain},
      {0.001, std::nullopt},
      {5, std::nullopt},
      {9.999, std::nullopt},
      {10, "fell 8 passes behind the wall clock 4 more times in 10 s: carrying on from here"},
      {12, std::nullopt},
      {20.5, "fell 8 passes behind the wall clock 2 more times in 10 s: carrying on from here"},
      {40, plain},  // a new episode after a quiet spell
      {41, std::nullopt},
  };
  // Driven directly, with no thread, by instants built from each step's seconds.
  game::BehindReport report;
  const game::PaceClock::Instant start{};
  for (const auto& s : steps)
    EXPECT_EQ(report.full_burst(start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::duration<double>(s.at))),
              s.line)
        << s.at;
}

// Passes that advance no emulated time make every burst a full one: 200 ms of that print one line.
TEST_F(MachineThreadTest, PassesWithoutEmulatedTimePrintOnce) {
  // Undoes the fixture's tick advance, so emulated time never moves and the thread stays behind at
  // every sleep.
  script = [](runtime::Machine& m) {
    m.ticks -= TICKS_PER_FRAME;
    return 0u;
  };
  int sleeps = 0;
  clock.on_sleep = [&] {
    if (++sleeps == 200) stop(true);
  };
  run();
  // 200 sleeps of 1 ms each, and at least 1200 passes: most sleeps are followed by a full burst of
  // eight. Yet one line is printed, since 200 ms stays inside the report's 10 s interval.
  EXPECT_GE(passes, 8 * 150);
  EXPECT_EQ(count(err, kFellBehind), 1u) << err.substr(0, 500);
}

TEST_F(MachineThreadTest, AFullChannelDropsLaterFramesWithoutSlowingTheThread) {
  // Every pass asks for a capture, carrying a rising counter with the top bit set, so frames can
  // be told apart by dispcapcnt.
  script = [](runtime::Machine& m) {
    m.capture_request = static_cast<std::uint32_t>(m.frame_counter++) | 0x80000000u;
    return 0u;
  };
  // Two one-second stalls give two full bursts: sixteen passes, more than the channel holds.
  on_sleeps({[&] { clock.t += 1s; }, [&] { clock.t += 1s; }});
  run();
  EXPECT_EQ(passes, 16);
  ASSERT_EQ(frames_out->waiting(), game::kFrameChannelCapacity);
  for (std::uint32_t i = 0; i < game::kFrameChannelCapacity; ++i) {
    auto msg = frames_out->poll();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->capture, 1u);
    EXPECT_EQ(msg->dispcapcnt, i | 0x80000000u);  // the first eight, in order
  }
  // Frames beyond the capacity were dropped rather than waited for. The channel reads as closed
  // once the thread's sender is gone and the queue is empty.
  EXPECT_FALSE(frames_out->poll());
  EXPECT_TRUE(frames_out->closed());
}

TEST_F(MachineThreadTest, FrameCarriesTheLastCaptureValueWhenThisPassDidNotCapture) {
  script = [this](runtime::Machine& m) {
    // Pass 1 captures and pass 2 does not; the 1.5-frame stall gives exactly those two passes.
    if (passes == 1) m.capture_request = 0x80150000u;
    else m.capture_request.reset();
    return 0u;
  };
  on_sleeps({[&] { clock.t += frames(1.5); }});
  run();
  ASSERT_EQ(passes, 2);
  auto first = frames_out->poll();
  auto second = frames_out->poll();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->capture, 1u);
  EXPECT_EQ(second->capture, 0u);
  EXPECT_EQ(second->dispcapcnt, 0x80150000u);
}

// The receiver reads as closed only when the sender is gone and nothing is queued. offer returns
// false once the receiver is gone.
TEST(FrameChannel, EndsCloseTheirSides) {
  auto [sender, receiver] = game::frame_channel();
  EXPECT_FALSE(receiver.closed());
  EXPECT_TRUE(sender.offer(game::FrameMsg{}));
  { game::FrameSender gone = std::move(sender); }
  EXPECT_FALSE(receiver.closed());  // one message still waits
  EXPECT_TRUE(receiver.poll());
  EXPECT_TRUE(receiver.closed());

  auto [sender2, receiver2] = game::frame_channel();
  { game::FrameReceiver gone = std::move(receiver2); }
  EXPECT_FALSE(sender2.offer(game::FrameMsg{}));
}

TEST_F(MachineThreadTest, FaultsArePrintedAndOnlyTheFirstOfTheRunIsPosted) {
  // Pass 1 raises two faults and pass 2 raises one. Every one is printed, but only the first is
  // posted, and take_fault empties the slot.
  script = [this](runtime::Machine& m) {
    if (passes == 1) m.messages = {"first", "second"};
    if (passes == 2) m.messages = {"third"};
    return 0u;
  };
  on_sleeps({[&] { clock.t += frames(1.5); }});
  run();
  EXPECT_EQ(count(err, "game code stopped: first\n"), 1u);
  EXPECT_EQ(count(err, "game code stopped: second\n"), 1u);
  EXPECT_EQ(count(err, "game code stopped: third\n"), 1u);
  EXPECT_TRUE(shared->fault_reported.load());
  EXPECT_EQ(shared->take_fault(), "first");
  EXPECT_FALSE(shared->take_fault());
}

TEST_F(MachineThreadTest, OnlyWirelessNoticesArePosted) {
  const std::string wireless =
      "Wireless play (talking and card exchange with other systems, save transfer, regional capsules) needs a "
      "second Nintendo DS and isn't available here.";
  struct Case {
    std::string notice;
    bool posted;
  };
  // The first case is posted and the other two are not. The posted text is the fixed wireless
  // explanation, not the machine's string, while err gets the machine's notice followed by ": back
  // to the menu".
  for (const Case& c : {Case{"the wireless link ended", true}, Case{"Wireless", false}, Case{"back to title", false}}) {
    passes = 0;
    script = [&](runtime::Machine& m) {
      m.notices = {c.notice};
      return 0u;
    };
    on_sleeps({[&] { clock.t += frames(0.5); }});
    run();
    SCOPED_TRACE(c.notice);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(shared->take_notice(), c.posted ? std::optional(wireless) : std::nullopt);
    EXPECT_EQ(err, c.posted ? c.notice + ": back to the menu\n" : "");
  }
}

TEST_F(MachineThreadTest, InputAndClockGoIntoTheMachineBeforeEveryPass) {
  // A process-wide offset, reset after run so that later tests see none.
  game::clock_offset_seconds() = 3600;
  input([](game::InputState& i) {
    i.keys = 0x0A05;
    i.lid_closed = true;
    i.pen_down = 1;
    i.touch_x = 200;
    i.touch_y = 150;
  });
  std::vector<std::uint16_t> seen;
  runtime::ClockRecord clock_seen{};
  script = [&](runtime::Machine& m) {
    seen = {m.keys, m.pen_down, m.touch_x, m.touch_y};
    clock_seen = m.clock;
    return 0u;
  };
  on_sleeps({[&] { clock.t += frames(0.5); }});
  run();
  game::clock_offset_seconds() = 0;
  // keys were set to 0x0A05 but arrive as 0x8A05: with the lid closed, the machine sees bit 15 set
  // as well.
  EXPECT_EQ(seen, (std::vector<std::uint16_t>{0x8A05, 1, 200, 150}));
  EXPECT_EQ(clock_seen, sdk::civil_time_from_seconds(clock.local_seconds() + 3600));
}

TEST_F(MachineThreadTest, StatisticsCountPassesAndTheirTime) {
  // Each pass costs 2 ms of fake time, so busy must be exactly passes times 2 ms. take_stats hands
  // back the totals and clears them.
  script = [this](runtime::Machine&) {
    clock.t += 2ms;
    return 0u;
  };
  on_sleeps({[&] { clock.t += frames(2.5); }});
  run();
  const game::GameStats stats = shared->take_stats();
  EXPECT_EQ(stats.passes, static_cast<std::uint32_t>(passes));
  EXPECT_EQ(stats.busy, passes * std::chrono::nanoseconds(2ms));
  EXPECT_EQ(shared->take_stats(), game::GameStats{});
}

TEST_F(MachineThreadTest, AResetRequestIsOnlyReported) {
  // Every pass asks for a reset; the thread only prints the request and keeps running until the
  // scripted stop.
  script = [](runtime::Machine&) { return 1u; };
  on_sleeps({[&] { clock.t += frames(0.5); }});
  run();
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(err, "the game asked for a reset\n");
}

// ---- the battery save ----

class MachineThreadSave : public MachineThreadTest {
 protected:
  // A fresh path per test; saved() reads the whole file, giving no bytes while the file is absent.
  void SetUp() override { save_path = folder.path() / "game.sav"; }
  util::Bytes saved() { return fakes::read_bytes(*save_path); }
};

TEST_F(MachineThreadSave, PeriodicSaveNeedsMoreThanTwoSeconds) {
  start_dirty = true;
  std::size_t size_at_two = 99;
  // The first check sees exactly 2 s and must not save. The second action adds 1 ns and removes
  // the 1 ms its own sleep added, so the next check sees 2 s plus 1 ns and writes. The final save
  // is skipped, so the file came from the periodic check.
  on_sleeps({[&] { clock.t += 2s - 1ms; },  // the loop's first millisecond makes it exactly 2 s
             [&] {
               size_at_two = saved().size();
               clock.t += 1ns;
               clock.t -= 1ms;  // undo this sleep's millisecond: 2 s and 1 ns at the next check
             },
             [] {}});
  run();
  EXPECT_EQ(size_at_two, 0u);
  ASSERT_EQ(saved().size(), runtime::kBackupSize);
  EXPECT_EQ(saved()[0], 0x5A);
}

TEST_F(MachineThreadSave, AFailedWriteKeepsTheOldSaveAndIsTriedAgain) {
  fakes::put(*save_path, fakes::pattern(runtime::kBackupSize, 3));
  start_dirty = true;
  // Only the first write fails. The old file survives it, one error line is printed, the next 3 s
  // check writes the backup, and no .tmp file is left beside the save.
  fs.fail_write = 1;
  util::Bytes after_failure;
  on_sleeps({[&] { clock.t += 3s; }, [&] { after_failure = saved(); }, [&] { clock.t += 3s; }, [] {}});
  run();
  EXPECT_EQ(after_failure, fakes::pattern(runtime::kBackupSize, 3));
  EXPECT_EQ(count(err, "could not write the save: "), 1u);
  EXPECT_EQ(saved()[0], 0x5A);  // the second check wrote it
  EXPECT_FALSE(std::filesystem::exists(save_path->string() + ".tmp"));
}

TEST_F(MachineThreadSave, StopWritesTheSaveUnlessToldToSkipIt) {
  for (const bool skip : {false, true}) {
    std::filesystem::remove(*save_path);
    start_dirty = true;
    // Stops at the first sleep, so only the stop's own save can create the file.
    clock.on_sleep = [&] { stop(skip); };
    run();
    EXPECT_EQ(std::filesystem::exists(*save_path), !skip);
  }
}

TEST_F(MachineThreadSave, SleepWithTheLidClosedSavesAndWaitsWithoutCatchingUp) {
  input([](game::InputState& i) { i.lid_closed = true; });
  // Pass 1 marks the backup dirty and asks for sleep while the lid is closed. The thread saves at
  // once and waits in 10 ms sleeps without passing.
  script = [this](runtime::Machine& m) {
    if (passes == 1) {
      m.backup_dirty = true;
      m.sleep_requested = true;
    }
    return 0u;
  };
  int passes_asleep = -1;
  std::size_t size_asleep = 0;
  on_sleeps({[&] { clock.t += frames(0.5); },
             [&] {},
             [&] {
               passes_asleep = passes;
               size_asleep = saved().size();
               // Ten seconds pass before the lid opens. Pacing restarts fresh on waking, so no
               // catch-up burst runs and nothing is reported.
               clock.t += 10s;  // a long time with the lid closed
               input([](game::InputState& i) { i.lid_closed = false; });
             },
             [] {}});
  run();
  EXPECT_EQ(passes_asleep, 1);
  EXPECT_EQ(size_asleep, runtime::kBackupSize);
  EXPECT_EQ(clock.sleeps[1], std::chrono::nanoseconds(10ms));
  EXPECT_EQ(clock.sleeps[2], std::chrono::nanoseconds(10ms));
  EXPECT_LE(passes, 2);  // woken with a fresh pacing start: no burst for the ten seconds
  EXPECT_EQ(count(err, kFellBehind), 0u);
}

TEST_F(MachineThreadSave, SleepRequestWithTheLidOpenKeepsRunning) {
  // With the lid open the sleep request is ignored: frames(3.5) gives four passes, and every sleep
  // stays at 1 ms.
  script = [](runtime::Machine& m) {
    m.sleep_requested = true;
    return 0u;
  };
  on_sleeps({[&] { clock.t += frames(3.5); }});
  run();
  EXPECT_EQ(passes, 4);
  for (const auto d : clock.sleeps) EXPECT_EQ(d, std::chrono::nanoseconds(1ms));
}

TEST_F(MachineThreadSave, AnAbnormalEndIsAFaultThatKeepsTheSaveAndTheRecording) {
  const auto events = folder.path() / "events.txt";
  const int fd = ::open(events.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Recording goes to events.txt, so the test can read what reached the file.
  recorder.emplace(folder.path(), fd, 32768, 0);
  script = [this](runtime::Machine& m) -> std::uint32_t {
    if (passes == 1) m.backup_dirty = true;
    // Pass 2 ends the machine with util::fatal. The thread reports this as a fault that mentions
    // possible lost play, and it still writes the backup that was dirtied in pass 1.
    if (passes == 2) util::fatal("the stack ran out");
    return 0;
  };
  clock.on_sleep = [&] { clock.t += frames(2.5); };
  run();
  EXPECT_EQ(passes, 2);
  EXPECT_TRUE(shared->machine_ended_abnormally.load());
  EXPECT_TRUE(shared->fault_reported.load());
  const auto fault = shared->take_fault();
  ASSERT_TRUE(fault);
  EXPECT_NE(fault->find("the stack ran out"), std::string::npos);
  EXPECT_NE(fault->find("the last seconds of play may be lost"), std::string::npos);
  EXPECT_EQ(saved().size(), runtime::kBackupSize);
  // The first pass's lines reached the file although the run never stopped normally.
  EXPECT_NE(fakes::read_text(events).find("\n0 rtc 1700000000\n"), std::string::npos);
}

// ---- the microphone ----

struct CountedStream : game::MicStream {
  // Bumps a shared counter when destroyed, so each time the thread closes a stream is counted.
  explicit CountedStream(int& closed) : closed_(closed) {}
  ~CountedStream() override { ++closed_; }
  int& closed_;
};

TEST_F(MachineThreadTest, MicrophoneFollowsTheSettingAndAFailedOpenIsNotRetried) {
  for (const bool works : {true, false}) {
    int opens = 0, closed = 0;
    auto buffer = std::make_shared<runtime::MicBuffer>();
    // When opening fails, the test expects one attempt in total, even after the setting goes off
    // and on again.
    open_mic = [&]() -> std::optional<game::OpenedMic> {
      ++opens;
      if (!works) return std::nullopt;
      return game::OpenedMic{std::make_unique<CountedStream>(closed), buffer, 16000};
    };
    std::vector<bool> live;
    script = [&](runtime::Machine& m) {
      m.mic.wants_microphone = true;
      // The machine is given the stream's buffer and rate only while a stream is open. The first
      // pass is false because the game first asks for the microphone during that pass.
      live.push_back(m.mic.live_input == buffer && m.mic.input_rate == 16000);
      return 0u;
    };
    auto mic = [&](bool on) { input([on](game::InputState& i) { i.mic_enabled = on; }); };
    auto pass = [&] { clock.t += frames(0.9); };  // one pass after each sleep
    mic(true);
    on_sleeps({pass, pass, [&] { mic(false); pass(); }, [&] { mic(true); pass(); }, pass});
    run();
    SCOPED_TRACE(works);
    if (works) {
      EXPECT_EQ(opens, 2);   // on at the second pass (after the game asked), again after off and on
      EXPECT_EQ(closed, 2);  // off, then the end of the thread
      EXPECT_EQ(live, (std::vector<bool>{false, true, false, true, true}));
    } else {
      EXPECT_EQ(opens, 1);
      EXPECT_EQ(live, std::vector<bool>(5, false));
    }
  }
}

TEST_F(MachineThreadTest, MicrophoneClosesTwoSecondsAfterTheGameLastWantedIt) {
  int opens = 0, closed = 0;
  open_mic = [&]() -> std::optional<game::OpenedMic> {
    ++opens;
    return game::OpenedMic{std::make_unique<CountedStream>(closed), std::make_shared<runtime::MicBuffer>(), 16000};
  };
  bool wants = true;
  // wants is read at each pass, so the step that sets it false decides the last pass that wants
  // the microphone.
  script = [&](runtime::Machine& m) {
    m.mic.wants_microphone = wants;
    return 0u;
  };
  std::vector<int> closed_at;
  auto pass = [&] { clock.t += frames(0.9); };
  auto later = [&](std::chrono::nanoseconds d) {
    // Records the close count before moving the clock by d, so each entry shows the state from
    // before that wait.
    return [&, d] {
      closed_at.push_back(closed);
      clock.t += d;
    };
  };
  input([](game::InputState& i) { i.mic_enabled = true; });
  // Opened at the second step; the game last wants it in the third; 1.0 s, 1.9 s and 2.1 s later.
  on_sleeps({pass, [&] { wants = false; pass(); }, later(1s), later(900ms), later(200ms),
             [&] { closed_at.push_back(closed); pass(); }});
  run();
  EXPECT_EQ(opens, 1);
  // Still open at 1.0 s and 1.9 s after the game last wanted it; closed after the 2.1 s step, and
  // never reopened.
  EXPECT_EQ(closed_at, (std::vector<int>{0, 0, 0, 1}));
}

TEST(MachineThread, RunsOnAThreadNamedGameWithALargeStack) {
  FakeClock clock;
  auto shared = std::make_shared<game::SharedState>();
  clock.on_sleep = [&] {
    clock.t += frames(0.5);
    if (clock.sleeps.size() > 1) shared->update_input([](game::InputState& i) { i.stop = true; });
  };
  std::string name;
  std::size_t stack = 0;
  auto [sender, receiver] = game::frame_channel();
  game::MachineRecord record;
  record.machine = std::make_unique<runtime::Machine>(support::StaticImage{}.engine(), support::blank_bus());
  game::MachineThreadEnv env;
  env.clock = &clock;
  // Runs on the spawned thread and records its name and stack size. The stop is set after the
  // second sleep.
  env.pass = [&](game::MachineRecord& r) {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    r.machine->ticks += TICKS_PER_FRAME;
    return 0u;
  };
  {
    // The block's end destroys the MachineThread; the checks below read what the pass stored, so
    // by then the thread must have finished.
    game::MachineThread thread(
        game::MachineThreadInput{std::move(record), std::nullopt, shared, std::move(sender), std::nullopt, std::nullopt},
        std::move(env));
  }
  EXPECT_EQ(name, "game");
  EXPECT_GE(stack, game::kMachineThreadStack);
  EXPECT_TRUE(receiver.closed() || receiver.waiting() > 0);
}

}  // namespace
