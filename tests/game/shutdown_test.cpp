/*
 * Checks the steps the game takes when it ends or restarts, and the start-up helpers beside them:
 * the order of shutdown, whether a session recording is kept, how a restart command is built and
 * executed, how a helper is started detached, where the third-party notices are written, when the
 * lid counts as closed, and how the presentation worker pool is sized and named. The Shutdown
 * fixture sets up an app inside a temporary folder and wires every callback that shutdown_in_order
 * calls to push a line into a log. The tests then check the order of those lines and the files
 * left behind.
 */
#include "game/shutdown.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <pthread.h>
#include <tbb/parallel_for.h>

#include <gtest/gtest.h>

#include "game/app.h"
#include "game/fakes.h"
#include "game/menus.h"
#include "support/content_folder.h"
#include "support/env_var.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder and app, so settings files and recordings never carry over from
// one test to the next.
class Shutdown : public ::testing::Test {
 protected:
  support::TestFolder root;
  game::App app;
  std::vector<std::string> log;
  // The value the fault-query callback returns; it decides whether the recording survives
  // shutdown.
  bool fault = false;

  void SetUp() override {
    app.settings.path = root / "settings.json";
    app.menus = std::make_shared<game::Menus>(game::build_menus(game::MenuChoices{}));
    app.session_folder = root / "recordings" / "1700000000";
    // The recording holds a real file, so its removal or survival can be seen on disk.
    support::write_test_file(*app.session_folder / "events.txt", util::as_bytes("rate 32768\n"));
    // The log line reports whether the settings file already exists when the join is made, which
    // proves the settings are written before the wait.
    app.join_machine_thread = [this] {
      // The thread's final steps happen while shutdown waits: the settings are already written.
      log.push_back(fs::exists(root / "settings.json") ? "join after settings" : "join before settings");
    };
  }
  // The stop callback logs whether the final save was skipped. The fault callback logs that it was
  // asked and returns the fixture's fault value.
  void shut(bool skip) {
    game::shutdown_in_order(
        app, skip, [this](bool s) { log.push_back(s ? "stop, no final save" : "stop"); },
        [this] {
          log.push_back("fault flag");
          return fault;
        });
  }
};

TEST_F(Shutdown, WritesSettingsStopsWaitsThenRemovesTheUnneededRecording) {
  app.values.volume = 40;
  shut(false);
  // The settings file exists by the time the thread is joined, and the fault flag is asked only
  // after the join.
  EXPECT_EQ(log, (std::vector<std::string>{"stop", "join after settings", "fault flag"}));
  EXPECT_NE(fakes::read_text(root / "settings.json").find("\"volume\": 40"), std::string::npos);
  // With no fault and keep_recordings left unset, the recording folder is deleted.
  EXPECT_FALSE(fs::exists(*app.session_folder));
  // The join callback is cleared after use, so a later shutdown has nothing to wait for.
  EXPECT_FALSE(app.join_machine_thread);

  // A second shutdown (the loop's end after Quit) sets the stop flags again, but writes nothing and
  // waits for nothing.
  log.clear();
  app.values.volume = 60;
  shut(true);
  EXPECT_EQ(log, (std::vector<std::string>{"stop, no final save"}));
  // The volume is still 40 and not 60, which shows that the skip argument suppresses the settings
  // write.
  EXPECT_NE(fakes::read_text(root / "settings.json").find("\"volume\": 40"), std::string::npos);
}

TEST_F(Shutdown, KeepsTheRecordingAfterAFaultOrWhenAskedTo) {
  // For each case: fault is what the callback returns, keep sets keep_recordings, recording says
  // whether the app knows a session folder, and kept is whether events.txt should still exist
  // afterwards.
  struct Case {
    const char* name;
    bool fault, keep, recording;
    bool kept;
  } cases[] = {
      {"clean end", false, false, true, false},
      {"fault", true, false, true, true},
      {"keep recordings", false, true, true, true},
      {"no recording", false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is written again on each pass, because an earlier case may have deleted it.
    support::write_test_file(root / "recordings" / "1700000000" / "events.txt", util::as_bytes("rate 32768\n"));
    app.session_folder = c.recording ? std::optional(root / "recordings" / "1700000000") : std::nullopt;
    fault = c.fault;
    app.values.keep_recordings = c.keep;
    app.shut_down = false;  // each case is a run of its own
    shut(false);
    EXPECT_EQ(fs::exists(root / "recordings" / "1700000000" / "events.txt"), c.kept);
  }
}

// Because "blocked" is a regular file, no folder can be made under it, so writing the settings
// fails.
TEST_F(Shutdown, ASettingsFileThatCannotBeWrittenStopsNothing) {
  fakes::put(root / "blocked", "x");
  app.settings.path = root / "blocked" / "settings.json";
  shut(false);
  EXPECT_EQ(log.front(), "stop");
  // Even after the failed write, shutdown still joins the thread and asks the fault flag, giving
  // three log lines.
  EXPECT_EQ(log.size(), 3u);
  // The failed write leaves the blocking file as it was.
  EXPECT_EQ(fakes::read_text(root / "blocked"), "x");
}

TEST(Restart, AsksForANewRunAfterTheLoopEnds) {
  game::App app;
  game::restart_program(app);
  EXPECT_TRUE(app.restart_requested);
}

// The args come back unchanged, the program path is absolute and exists, and no_patch is set
// exactly when english is false.
TEST(Restart, CommandPassesTheArgumentsAndTheTranslationSwitchOn) {
  const std::vector<std::string> args = {"game", "--mute", "--scale", "2"};
  for (bool english : {true, false}) {
    auto cmd = game::restart_command(args, english);
    ASSERT_TRUE(cmd);
    EXPECT_TRUE(cmd->program.is_absolute());
    EXPECT_TRUE(fs::exists(cmd->program));
    EXPECT_EQ(cmd->args, args);
    EXPECT_EQ(cmd->no_patch, !english);
  }
}

// Runs exec_restart in a child process whose program is a shell checking the variable.
int exit_status_of_restart(bool no_patch, std::optional<std::string> inherited) {
  // The parent's TD_NO_PATCH is set to the inherited value for the duration, and the forked child
  // starts with that environment.
  support::EnvVar env("TD_NO_PATCH", inherited);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // In sh -c, the word after the script becomes $0. The test passes when ${TD_NO_PATCH-unset}
    // equals it. For example, with no_patch true the variable must be "1"; with no_patch false it
    // must be unset, so the expansion yields "unset".
    game::exec_restart({"/bin/sh", {"sh", "-c", "test \"${TD_NO_PATCH-unset}\" = \"$0\"", no_patch ? "1" : "unset"},
                        no_patch});
    ::_exit(99);  // exec failed
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which fails the checks.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Restart, TheNewProcessGetsTheSwitchSetOrClearedWhateverThisOneHad) {
  for (auto inherited : {std::optional<std::string>{}, std::optional<std::string>{"1"}}) {
    // Both switch values must win over both inherited states, so exec_restart must set or clear
    // the variable and not leave it as inherited.
    EXPECT_EQ(exit_status_of_restart(true, inherited), 0);
    EXPECT_EQ(exit_status_of_restart(false, inherited), 0);
  }
}

TEST(Restart, AProgramThatCannotBeStartedReturns) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    game::exec_restart({"/nonexistent/game", {"game"}, false});
    ::_exit(7);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit code 7 is reached only if exec_restart returned instead of replacing the process.
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(StartDetached, TheHelperRunsAndLeavesNoChildBehind) {
  support::TestFolder root;
  const fs::path mark = root / "ran";
  // The shell sleeps and then writes "ok" to the path given as $0, so the mark appears only after
  // start_detached has returned.
  ASSERT_TRUE(game::start_detached({"sh", "-c", "sleep 0.2; echo ok > \"$0\"", mark.string()}));
  // The helper is not this process's child: nothing is left to wait for, even while it still runs.
  int status = 0;
  // waitpid(-1, WNOHANG) fails with ECHILD only when the process has no children at all; a running
  // child of its own would make it return 0.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The test polls for at most 200 × 20 ms, which is four seconds.
  for (int i = 0; i < 200 && !fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds{20});
  EXPECT_EQ(fakes::read_text(mark), "ok\n");
  // An empty argument list starts nothing and reports failure.
  EXPECT_FALSE(game::start_detached({}));
}

TEST(Notices, WrittenIntoTheUserFolderWhenNotBesideTheProgram) {
  // The test program has no notices file beside it.
  support::TestFolder root;
  // Given a user folder, the notices are written inside it under a fixed file name.
  auto p = game::third_party_notices_path(root / "tandem");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, root / "tandem" / "THIRD_PARTY_NOTICES.txt");
  EXPECT_EQ(fakes::read_text(*p), std::string(game::third_party_notices()));
  for (const char* lib : {"GTK", "libepoxy", "oneTBB", "{fmt}", "nlohmann", "OpenSSL", "zlib", "libpng", "ALSA",
                          "SDL2", "PCRE2"})
    EXPECT_NE(game::third_party_notices().find(lib), std::string_view::npos) << lib;
  // Each licence named comes with the text it asks to be passed on with the program.
  const std::pair<const char*, const char*> texts[] = {
      {"MIT", "Permission is hereby granted, free of charge, to any person obtaining a copy"},
      {"zlib", "This software is provided 'as-is', without any express or implied"},
      {"libpng", "This Copyright notice may not be removed or altered from any source or altered source"},
      {"BSD", "Redistributions in binary form must reproduce the above copyright"},
      {"Apache", "TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION"},
      {"LGPL", "GNU LESSER GENERAL PUBLIC LICENSE"},
  };
  for (const auto& [licence, text] : texts)
    EXPECT_NE(game::third_party_notices().find(text), std::string_view::npos) << licence;
  // With no user folder there is no place to write, so no path comes back.
  EXPECT_FALSE(game::third_party_notices_path(std::nullopt));
  fakes::put(root / "file", "x");
  // A folder under a regular file cannot be created, so no path comes back.
  EXPECT_FALSE(game::third_party_notices_path(root / "file" / "sub"));
}

TEST(Lid, ClosedWhileTheItemIsCheckedOrTheWindowHidden) {
  game::App app;
  // Bit 0 of i sets the checked item and bit 1 hides the window. Only i == 0, where neither is
  // set, leaves the lid open.
  for (int i = 0; i < 4; ++i) {
    app.lid_item_checked = i & 1;
    app.window_hidden = i & 2;
    EXPECT_EQ(game::lid_closed(app), i != 0);
  }
}

// Two cores are held back and at least one worker remains. For example, 8 cores give 6 and 3 cores
// give 1. An unknown core count gives 2.
TEST(PresentWorkers, TwoFewerThanTheCoresAndAtLeastOne) {
  struct Case {
    std::optional<std::size_t> cores;
    std::size_t workers;
  } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 6}, {std::nullopt, 2}};
  for (const auto& c : cases) EXPECT_EQ(game::present_worker_count(c.cores), c.workers);
  EXPECT_EQ(game::present_thread_name(0), "present 0");
  EXPECT_EQ(game::present_thread_name(13), "present 13");
}

// A program started under taskset counts the cores it may use, not the machine's: a pool larger than
// them makes the thread library warn at every start.
TEST(PresentWorkers, CountTheCoresTheProcessMayRunOn) {
  cpu_set_t original;
  // The original affinity is kept, so every narrowing below can be undone.
  ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(game::available_cores(), std::optional<std::size_t>(CPU_COUNT(&original)));
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
  // The test narrows the process to its first n allowed cores, for n up to 3. It restores the full
  // set before the check, so a failed expectation cannot leave the process pinned.
  for (std::size_t n = 1; n <= std::min<std::size_t>(allowed.size(), 3); ++n) {
    SCOPED_TRACE(n);
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (std::size_t i = 0; i < n; ++i) CPU_SET(allowed[i], &fewer);
    ASSERT_EQ(::sched_setaffinity(0, sizeof fewer, &fewer), 0);
    const auto cores = game::available_cores();
    ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(cores, std::optional<std::size_t>(n));
  }
}

TEST(PresentWorkers, JobsRunInsideThePoolOnNamedWorkers) {
  // A pool of three named worker threads.
  game::WorkerPool pool(3);
  EXPECT_EQ(pool.workers(), 3u);
  std::mutex m;
  std::set<std::string> names;
  std::atomic<int> sum{0};
  pool.run([&] {
    // The sleep keeps each iteration busy long enough that tbb spreads the 400 iterations over
    // several threads, and each records the name of its thread.
    tbb::parallel_for(0, 400, [&](int i) {
      sum += i;
      std::this_thread::sleep_for(std::chrono::microseconds{100});
      // Linux limits thread names to 16 bytes including the terminating zero.
      char name[16] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      std::lock_guard lock(m);
      names.insert(name);
    });
  });
  // 0 + 1 + … + 399 = 79800: every iteration ran exactly once.
  EXPECT_EQ(sum.load(), 400 * 399 / 2);
  std::size_t workers = 0;
  // Counts the thread names that begin with "present ".
  for (const auto& n : names) workers += n.rfind("present ", 0) == 0;
  EXPECT_GE(workers, 1u);
  EXPECT_LE(workers, 3u);
  // The only other thread that takes part is the caller.
  EXPECT_LE(names.size(), workers + 1);
}

}  // namespace
