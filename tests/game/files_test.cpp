/*
 * Tests the file helpers that guard player data: the durable replacing write
 * util::write_file_atomic, the size-bounded read, the cartridge size check, link-safe tree removal
 * and the per-folder lock. FailingFileSystem injects errors at chosen calls. StallingFileSystem
 * and forked children reproduce a process killed mid-write and a second instance that holds the
 * lock. Each test works in its own TestFolder, and pattern(size, seed) supplies contents whose
 * seed tells one image from another when a file is checked after each step.
 */
#include "game/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes.h"
#include "game/battery.h"
#include "game/instance.h"
#include "game/settings.h"
#include "support/named_pipe.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using fakes::pattern;
using fakes::read_bytes;
using namespace std::chrono_literals;


// Writes 1000 bytes, then 300000, then nothing, checking that each write replaces the whole file.
TEST(DurableWrite, ReplacesTheFileAndLeavesNoTemporary) {
  support::TestFolder dir;
  const fs::path path = dir / "tandem.sav";
  ASSERT_TRUE(util::write_file_atomic(path, pattern(1000, 1)));
  ASSERT_TRUE(util::write_file_atomic(path, pattern(300000, 2)));
  EXPECT_EQ(read_bytes(path), pattern(300000, 2));
  // An empty image is a valid write: the file stays and has size 0 rather than being removed.
  ASSERT_TRUE(util::write_file_atomic(path, {}));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  // The temporary sibling is the target name plus ".tmp"; the later tests look for the same name.
  EXPECT_FALSE(fs::exists(dir / "tandem.sav.tmp"));
}

// A player who keeps the save elsewhere and links it into the saves folder keeps the link: the
// write lands in the target (through a chain of links, relative or absolute), and a failed write
// leaves both as they were.
TEST(DurableWrite, ALinkIsFollowedToItsTarget) {
  support::TestFolder dir;
  fs::create_directories(dir / "elsewhere");
  const fs::path target = dir / "elsewhere" / "real.sav";
  ASSERT_TRUE(util::write_file_atomic(target, pattern(100, 1)));
  fs::create_directories(dir / "saves");
  // The relative target "../elsewhere/real.sav" resolves against the link's own folder, saves, not
  // against the working directory.
  fs::create_symlink(fs::path("..") / "elsewhere" / "real.sav", dir / "saves" / "relative.sav");
  // chain.sav points at relative.sav, so reaching real.sav takes two hops.
  fs::create_symlink(dir / "saves" / "relative.sav", dir / "saves" / "chain.sav");
  for (const char* name : {"relative.sav", "chain.sav"}) {
    const fs::path link = dir / "saves" / name;
    // The seed is the name's first character, so the two passes write images that can be told
    // apart.
    ASSERT_TRUE(util::write_file_atomic(link, pattern(200, static_cast<std::uint8_t>(name[0])))) << name;
    // The path is still a link afterwards, so the write went through it instead of replacing it
    // with a regular file.
    EXPECT_TRUE(fs::is_symlink(link)) << name;
    EXPECT_EQ(read_bytes(target), pattern(200, static_cast<std::uint8_t>(name[0]))) << name;
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "real.sav.tmp")) << name;
    fakes::FailingFileSystem failing;
    // The first rename fails, which is the step that would put the new image in place.
    failing.fail_rename = 1;
    EXPECT_FALSE(util::write_file_atomic(link, pattern(300, 9), failing)) << name;
    EXPECT_TRUE(fs::is_symlink(link)) << name;
    // After the failed write the target still holds what this pass wrote before, and the link
    // survives.
    EXPECT_EQ(read_bytes(target), pattern(200, static_cast<std::uint8_t>(name[0]))) << name;
  }
  // A dangling link gets its target made.
  fs::create_symlink(dir / "elsewhere" / "new.sav", dir / "saves" / "dangling.sav");
  // The link's target new.sav does not exist yet; the write creates it through the link.
  ASSERT_TRUE(util::write_file_atomic(dir / "saves" / "dangling.sav", pattern(50, 4)));
  EXPECT_TRUE(fs::is_symlink(dir / "saves" / "dangling.sav"));
  EXPECT_EQ(read_bytes(dir / "elsewhere" / "new.sav"), pattern(50, 4));
}

// Each case makes exactly one step fail with EIO. The 524288-byte image must take at least four
// write calls, or the "write midway" case would succeed and fail the ASSERT_FALSE below.
TEST(DurableWrite, FailureAtAnyStepKeepsTheOldFile) {
  struct Case {
    const char* what;
    std::function<void(fakes::FailingFileSystem&)> arm;
  };
  const std::vector<Case> cases = {
      {"create", [](auto& f) { f.fail_open = 1; }},
      {"first write", [](auto& f) { f.fail_write = 1; }},
      {"write midway", [](auto& f) { f.fail_write = 4; }},
      {"flush", [](auto& f) { f.fail_fsync = 1; }},
      {"close", [](auto& f) { f.fail_close = 1; }},
      {"rename", [](auto& f) { f.fail_rename = 1; }},
  };
  // A fresh folder per case keeps the cases independent. FailingFileSystem::close performs the
  // real close before reporting failure, so the "close" case leaks no descriptor.
  for (const auto& c : cases) {
    support::TestFolder dir;
    const fs::path path = dir / "tandem.sav";
    ASSERT_TRUE(util::write_file_atomic(path, pattern(524288, 3)));
    fakes::FailingFileSystem failing;
    failing.error = EIO;
    c.arm(failing);
    // The third argument routes every file call through the failing file system.
    auto s = util::write_file_atomic(path, pattern(524288, 9), failing);
    ASSERT_FALSE(s) << c.what;
    // The message names the target path, not the temporary one, followed by the system's text for
    // EIO.
    EXPECT_EQ(s.error(), path.string() + ": Input/output error") << c.what;
    EXPECT_EQ(read_bytes(path), pattern(524288, 3)) << c.what;
    // No ".tmp" sibling remains after a failure at any of the six steps.
    EXPECT_FALSE(fs::exists(dir / "tandem.sav.tmp")) << c.what;
  }
}

// Writes like the real file system, but after the first chunk tells the parent and waits to be killed.
class StallingFileSystem : public game::FileSystem {
 public:
  // signal_fd is the write end of the pipe the parent waits on.
  explicit StallingFileSystem(int signal_fd) : signal_fd_(signal_fd) {}
  ssize_t write(int fd, const void* data, std::size_t size) override {
    // On the second write the first chunk is already in the temporary file. The child sends one
    // byte to wake the parent, then pauses until it is killed.
    if (++writes_ == 2) {
      const char c = 'w';
      (void)::write(signal_fd_, &c, 1);
      for (;;) ::pause();
    }
    return game::FileSystem::write(fd, data, size);
  }

 private:
  int signal_fd_;
  int writes_ = 0;
};

// Kills a real process between two writes, so no cleanup code in the write can run.
TEST(DurableWrite, ProcessKilledMidWriteLeavesTheOldSave) {
  support::TestFolder dir;
  const fs::path path = dir / "tandem.sav";
  ASSERT_TRUE(util::write_file_atomic(path, pattern(524288, 5)));
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Child branch: it closes the pipe's read end and writes through the stalling file system.
  if (child == 0) {
    ::close(pipe_fds[0]);
    StallingFileSystem stalling(pipe_fds[1]);
    (void)util::write_file_atomic(path, pattern(524288, 6), stalling);
    ::_exit(3);  // never reached: the parent kills the child inside the write
  }
  ::close(pipe_fds[1]);
  char c = 0;
  // Blocks until the child reports that it has stalled, so the kill lands while the temporary file
  // is only partly written.
  ASSERT_EQ(::read(pipe_fds[0], &c, 1), 1);
  ::close(pipe_fds[0]);
  // Part of the new image is on disk in the temporary sibling now.
  EXPECT_GT(fs::file_size(dir / "tandem.sav.tmp"), 0u);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WIFSIGNALED confirms the child died from the signal and never reached _exit(3).
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_bytes(path), pattern(524288, 5));
  // The next write takes over the stale temporary sibling.
  ASSERT_TRUE(util::write_file_atomic(path, pattern(524288, 7)));
  // A full write succeeds over the stale sibling and leaves none behind.
  EXPECT_EQ(read_bytes(path), pattern(524288, 7));
  EXPECT_FALSE(fs::exists(dir / "tandem.sav.tmp"));
}

// The limit is inclusive: exactly 100 bytes with a limit of 100 passes, while a limit of 99 gives
// EFBIG. Errors carry the errno value in .code, for example ENOENT for a missing path and EISDIR
// for a folder.
TEST(BoundedRead, RefusesFromTheSizeAndReadsPlainFilesOnly) {
  support::TestFolder dir;
  ASSERT_TRUE(util::write_file_atomic(dir / "f", pattern(100, 1)));
  EXPECT_EQ(game::read_file_bounded(dir / "f", 100).value(), pattern(100, 1));
  auto big = game::read_file_bounded(dir / "f", 99);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, EFBIG);
  EXPECT_EQ(game::read_file_bounded(dir / "missing", 100).error().code, ENOENT);
  EXPECT_EQ(game::read_file_bounded(dir.path(), 100).error().code, EISDIR);
}

// A named pipe where a player's file belongs is an unreadable file like a folder: the start goes on
// with defaults, an empty save or the import's refusal, and never waits for a writer.
TEST(PlayerFiles, NamedPipesAreUnreadableFilesAndAreNotWaitedOn) {
  // Each case reads the same named pipe through a different path of the program and checks how
  // that path reports it.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> read;
  };
  const std::vector<Case> cases = {
      {"bounded read",
       [](const fs::path& p) {
         const auto r = game::read_file_bounded(p, 100);
         ASSERT_FALSE(r);
         // A pipe is refused with EINVAL rather than opened and read.
         EXPECT_EQ(r.error().code, EINVAL);
       }},
      {"settings",
       [](const fs::path& p) {
         const auto file = game::read_settings_file(p);
         // The settings file is marked damaged with the system's text for EINVAL, and its object
         // stays empty, so defaults apply.
         EXPECT_EQ(file.damaged, std::optional<std::string>("Invalid argument"));
         EXPECT_TRUE(file.object.empty());
       }},
      {"battery save",
       [](const fs::path& p) {
         fakes::ScriptedDialogs dialogs;
         const auto loaded = game::load_save(p, dialogs);
         // No write_path comes back, and the player is told once that the save could not be read.
         EXPECT_FALSE(loaded.write_path);
         ASSERT_EQ(dialogs.messages.size(), 1u);
         EXPECT_NE(dialogs.messages[0].find("could not be read: Invalid argument"), std::string::npos);
       }},
      {"imported save",
       [](const fs::path& p) {
         fakes::ScriptedDialogs dialogs;
         dialogs.files.push_back(p);
         int stops = 0;
         // The first argument is the current save's path. The callback counts calls, and its
         // staying at 0 shows a refused import never reaches it.
         EXPECT_EQ(game::import_save(p.parent_path() / "tandem.sav", dialogs, [&] { ++stops; }),
                   game::ImportResult::NothingDone);
         EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Import|That file could not be read."});
         EXPECT_EQ(stops, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::TestFolder dir;
    const fs::path pipe = dir / "player.file";
    ASSERT_TRUE(support::make_pipe(pipe));
    // The helpers may print warnings; the captured text is discarded so only in_time decides the
    // case.
    testing::internal::CaptureStderr();
    // in_time is the helper's result; the case passes only if it is true, which the test takes as
    // the read not having waited for a writer on the pipe.
    const bool in_time = support::ends_without_a_writer([&] { c.read(pipe); }, {pipe});
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(in_time);
  }
}

TEST(RomSize, LargerThanAnyCartridgeIsRefusedUnread) {
  support::TestFolder dir;
  struct Case {
    std::uint64_t size;
    bool ok;
  };
  // The expected message below shows kMaxRomSize + 1 as 536870913, so exactly 536870912 bytes is
  // allowed and one byte more is refused. 1024 is a small file that passes.
  for (const Case c : {Case{game::kMaxRomSize, true}, Case{game::kMaxRomSize + 1, false}, Case{1024, true}}) {
    const fs::path rom = dir / "game.nds";
    {
      const int fd = ::open(rom.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      // ftruncate makes a sparse file, so testing the large sizes writes nothing. Refusal by size
      // alone means the file is never read.
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);  // sparse: nothing is written
      ::close(fd);
    }
    auto s = game::check_rom_size(rom);
    EXPECT_EQ(s.has_value(), c.ok) << c.size;
    if (!c.ok) {
      EXPECT_EQ(s.error(), rom.string() + ": 536870913 bytes is more than a DS game file can hold");
    }
  }
  // A missing file is an error as well.
  EXPECT_FALSE(game::check_rom_size(dir / "none.nds"));
}

TEST(RemoveTree, NeverFollowsALink) {
  support::TestFolder dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "sub");
  ASSERT_TRUE(util::write_file_atomic(outside / "keep.txt", pattern(10, 1)));
  ASSERT_TRUE(util::write_file_atomic(outside / "sub" / "keep2.txt", pattern(10, 2)));
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "a" / "b");
  ASSERT_TRUE(util::write_file_atomic(tree / "a" / "b" / "f", pattern(10, 3)));
  // A folder link inside the tree points at outside; following it would delete keep.txt and
  // sub/keep2.txt.
  fs::create_directory_symlink(outside, tree / "a" / "dirlink");
  fs::create_symlink(outside / "keep.txt", tree / "filelink");
  // A dangling link must be removable even though it has no target.
  fs::create_symlink(dir / "nowhere", tree / "dangling");
  const fs::path top_link = dir / "toplink";
  fs::create_directory_symlink(outside, top_link);

  // symlink_status checks the path itself, so a leftover dangling link would still count as
  // existing.
  EXPECT_TRUE(game::remove_tree(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  // Called on a link to a folder, remove_tree removes only the link; outside keeps its files.
  EXPECT_TRUE(game::remove_tree(top_link));
  EXPECT_FALSE(fs::exists(fs::symlink_status(top_link)));
  EXPECT_EQ(read_bytes(outside / "keep.txt"), pattern(10, 1));
  EXPECT_EQ(read_bytes(outside / "sub" / "keep2.txt"), pattern(10, 2));
  // A path that does not exist counts as success.
  EXPECT_TRUE(game::remove_tree(dir / "missing"));
}

TEST(FolderLock, SecondOpenOfTheFolderIsBusyUntilTheFirstEnds) {
  support::TestFolder dir;
  auto first = game::lock_folder(dir.path());
  ASSERT_TRUE(first);
  auto second = game::lock_folder(dir.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, game::LockFailure::Busy);
  *first = game::FolderLock{};
  EXPECT_TRUE(game::lock_folder(dir.path()));
  // A missing folder is Unavailable, a different kind from Busy, so callers can tell "cannot lock"
  // from "someone holds it".
  EXPECT_EQ(game::lock_folder(dir / "missing").error().kind, game::LockFailure::Unavailable);
}

// A child process holds the lock until it is told to let go through a pipe.
struct LockHolder {
  // -1 when the pipes, the fork or the child's lock attempt failed; the tests check it with
  // ASSERT_GT.
  pid_t pid = -1;
  int release_fd = -1;
  explicit LockHolder(const fs::path& folder) {
    // ready carries one byte from child to parent; release is closed by the parent to let the
    // child go.
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid = ::fork();
    // Child: takes the lock, reports 'y' or 'n', then blocks reading release until the parent
    // closes its end. _exit then ends the process and with it the lock.
    if (pid == 0) {
      ::close(release[1]);
      ::close(ready[0]);
      auto lock = game::lock_folder(folder);
      const char c = lock ? 'y' : 'n';
      (void)::write(ready[1], &c, 1);
      char r;
      (void)::read(release[0], &r, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    // The parent returns only after the child has answered, so the folder is already locked when
    // the test goes on.
    if (::read(ready[0], &c, 1) != 1 || c != 'y') pid = -1;
    ::close(ready[0]);
    release_fd = release[1];
  }
  // Closing the only remaining write end gives the child's read end-of-file. Setting release_fd to
  // -1 makes a second call do nothing.
  void release() {
    if (release_fd >= 0) ::close(release_fd);
    release_fd = -1;
  }
  // Releases before waiting; without the release, waitpid would block forever on a child still
  // reading.
  ~LockHolder() {
    release();
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

TEST(FolderLock, SecondInstanceIsToldOnceAndRefused) {
  support::TestFolder dir;
  LockHolder other(dir.path());
  ASSERT_GT(other.pid, 0);
  fakes::ScriptedDialogs dialogs;
  testing::internal::CaptureStderr();
  // A 0 ms wait gives up at once. The player gets exactly one message, and the same error text
  // goes to stderr after "Tandem+: ".
  auto lock = game::lock_user_folder(dir.path(), 0ms, dialogs);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(lock);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_TRUE(dialogs.messages[0].starts_with("Tandem+|Tandem+ is already running")) << dialogs.messages[0];
  EXPECT_EQ(err, "Tandem+: " + lock.error() + "\n");
}

TEST(FolderLock, RestartedProgramWaitsForTheOldOne) {
  support::TestFolder dir;
  LockHolder other(dir.path());
  ASSERT_GT(other.pid, 0);
  // Letting go after 200 ms falls within the 5000 ms wait, so the lock is taken without any
  // message.
  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    other.release();
  });
  fakes::ScriptedDialogs dialogs;
  auto lock = game::lock_user_folder(dir.path(), 5000ms, dialogs);
  releaser.join();
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->held());
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST(FolderLock, FolderThatCannotBeLockedDoesNotStopTheRun) {
  support::TestFolder dir;
  fakes::ScriptedDialogs dialogs;
  // The folder does not exist, so it cannot be locked. The call still succeeds, with held() false
  // and no message, so the run goes on.
  auto lock = game::lock_user_folder(dir / "not-made-yet", 0ms, dialogs);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(lock->held());
  EXPECT_TRUE(dialogs.messages.empty());
}

}  // namespace
