/*
 * Tests the session recorder. start_recording makes recordings/<unix seconds> next to the settings
 * file, writes start.sav, starts events.txt with "rate" and "rtc" lines, prunes older sessions,
 * and returns the folder and a recorder. The recorder takes input() and then pass() once per pass,
 * and writes lines only for what changed, each prefixed with the pass number. Ordinary lines wait
 * in a buffer until close or until it fills, while a fault line forces it out. FailingFileSystem
 * injects errors to show that a failed start removes only a folder it made itself.
 */
#include "game/recording.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "fakes.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using fakes::put;
using fakes::read_text;


// Recordings go under user/recordings; output_rate and rtc become the "rate" and "rtc" header
// lines.
game::RecordingSetup setup_in(const fs::path& user, std::int64_t now, util::ByteView save = {}) {
  game::RecordingSetup s;
  s.settings_path = user / "settings.json";
  s.start_save = save;
  s.output_rate = 48000;
  s.rtc = -86400;
  s.unix_seconds = now;
  return s;
}

// Each sample becomes four lowercase hex digits of its 16-bit two's-complement value, joined with
// no separator: -1 gives ffff and -32768 gives 8000. An empty list gives an empty string.
TEST(Recording, MicSamples) {
  struct Case {
    std::vector<std::int16_t> samples;
    const char* text;
  };
  for (const auto& c : std::vector<Case>{{{-1}, "ffff"}, {{256}, "0100"}, {{0, 1, -32768, 32767}, "000000018000" "7fff"}, {{}, ""}})
    EXPECT_EQ(game::join_mic_samples(c.samples), c.text);
}

// Five passes show the line rules. Keys print in hex without leading zeros (0x8001 gives 8001, 1
// gives 1), and touch prints "x y" while pressed or "-" when released. rtc is written only when it
// differs from the last value, and a pass whose only news is sleep writes just "sleep". Within a
// pass the order is keys, touch, rtc, mic, faults, reset, and each fault's line break becomes a
// space.
TEST(Recording, EventLines) {
  support::TestFolder dir;
  // A 524288-byte save checks that start.sav is written whole.
  const util::Bytes save(524288, 0xA5);
  testing::internal::CaptureStderr();
  auto start = game::start_recording(setup_in(dir.path(), 1700000000, save));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(start.recorder);
  const fs::path session = dir / "recordings" / "1700000000";
  EXPECT_EQ(start.folder, session);
  EXPECT_EQ(err, "recording this session: " + session.string() + "\n");
  auto& r = *start.recorder;
  const std::vector<std::string> none;
  // pass 0: A held with the lid closed, pen down
  r.input(0x8001, 1, 10, 20, -86400);
  r.pass({}, false, none, false);
  // pass 1: same input, nothing written; the game sleeps
  r.input(0x8001, 1, 10, 20, -86400);
  r.pass({}, true, none, false);
  // pass 2: pen moved, clock changed, microphone, two faults (one of two lines), reset
  r.input(0x0001, 1, 11, 20, -86399);
  const std::vector<std::int16_t> mic = {-1, 256};
  const std::vector<std::string> faults = {"first\nsecond line", "again"};
  r.pass(mic, false, faults, true);
  // pass 3: pen up; pass 4: pen down again where it was
  r.input(0, 0, 0, 0, -86399);
  r.pass({}, false, none, false);
  r.input(0, 1, 11, 20, -86399);
  r.pass({}, false, none, false);
  start.recorder.reset();  // closing writes out the buffer
  EXPECT_EQ(read_text(session / "events.txt"),
            "rate 48000\n"
            "rtc -86400\n"
            "0 keys 8001\n"
            "0 touch 10 20\n"
            "1 sleep\n"
            "2 keys 1\n"
            "2 touch 11 20\n"
            "2 rtc -86399\n"
            "2 mic ffff0100\n"
            "2 fault first second line\n"
            "2 fault again\n"
            "2 reset\n"
            "3 keys 0\n"
            "3 touch -\n"
            "4 touch 11 20\n");
  EXPECT_EQ(util::read_file(session / "start.sav").value(), save);
}

// What a crash would leave: the file as it stands while the recorder is still open.
TEST(Recording, TheFirstLinesAndEveryFaultAreOnDiskAtOnce) {
  support::TestFolder dir;
  testing::internal::CaptureStderr();
  auto start = game::start_recording(setup_in(dir.path(), 1700000000));
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(start.recorder);
  const fs::path events = dir / "recordings" / "1700000000" / "events.txt";
  EXPECT_EQ(read_text(events), "rate 48000\nrtc -86400\n");
  const std::vector<std::string> none, fault = {"bad opcode"};
  start.recorder->input(1, 0, 0, 0, -86400);
  start.recorder->pass({}, false, none, false);
  EXPECT_EQ(read_text(events), "rate 48000\nrtc -86400\n");  // ordinary lines wait in the buffer
  // The fault forces the buffer out, so the earlier "0 keys 1" reaches disk ahead of the fault
  // line and the order is kept.
  start.recorder->pass({}, false, fault, false);
  EXPECT_EQ(read_text(events), "rate 48000\nrtc -86400\n0 keys 1\n1 fault bad opcode\n");
}

// 500 passes with a new key value each give one line per pass. Over 1000 bytes are on disk before
// close, so the buffer flushes by itself when full. The exact final text shows nothing was lost or
// written twice. Keys use lowercase hex, so i = 10 gives "9 keys a".
TEST(Recording, LongRunGoesThroughTheBuffer) {
  support::TestFolder dir;
  testing::internal::CaptureStderr();
  auto start = game::start_recording(setup_in(dir.path(), 5));
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(start.recorder);
  std::string want = "rate 48000\nrtc -86400\n";
  for (std::uint16_t i = 1; i <= 500; ++i) {
    start.recorder->input(i, 0, 0, 0, -86400);
    start.recorder->pass({}, false, {}, false);
    want += std::to_string(i - 1) + " keys " + fmt::format("{:x}", i) + "\n";
  }
  // Part of it is on disk before the close, none of it twice.
  EXPECT_GT(read_text(dir / "recordings" / "5" / "events.txt").size(), 1000u);
  start.recorder->close();
  EXPECT_EQ(read_text(dir / "recordings" / "5" / "events.txt"), want);
}

// Of nine sessions, 1000 and 1001 are deleted, leaving seven earlier ones next to the new 2000.
// Entries without a regular events.txt are no sessions and stay untouched: 0500-notes, 0600 (whose
// events.txt is a folder) and the file 0400.txt.
TEST(Recording, PrunesNineToSevenAndKeepsOtherEntries) {
  support::TestFolder dir;
  const fs::path rec = dir / "recordings";
  fs::create_directories(rec);
  for (int t = 1000; t < 1009; ++t) {
    fs::create_directory(rec / std::to_string(t));
    put(rec / std::to_string(t) / "events.txt", "rate 32768\n");
  }
  fs::create_directory(rec / "0500-notes");  // no events.txt: neither counted nor deleted
  put(rec / "0500-notes" / "mine.txt", "keep");
  fs::create_directories(rec / "0600" / "events.txt");  // events.txt that is a folder does not count
  put(rec / "0400.txt", "a file");
  testing::internal::CaptureStderr();
  auto start = game::start_recording(setup_in(dir.path(), 2000));
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(start.recorder);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(rec)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"0400.txt", "0500-notes", "0600", "1002", "1003", "1004", "1005", "1006",
                                            "1007", "1008", "2000"}));
  EXPECT_EQ(read_text(rec / "0500-notes" / "mine.txt"), "keep");
}

// list_recordings keeps the entries that count as sessions: the link 0001 counts because its
// target holds events.txt, and dir/missing is dropped. Pruning nine sessions to seven deletes 0001
// and 0002. The link 0001 is removed as a link, the links inside 0002 go without their targets,
// and the unchanged files in outside prove it.
TEST(Recording, DeletingOldSessionsNeverFollowsALink) {
  support::TestFolder dir;
  const fs::path rec = dir / "recordings";
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  put(outside / "events.txt", "not a session of ours");
  put(outside / "precious", "keep");
  fs::create_directories(rec);
  // The oldest "session" is a link to a folder elsewhere; the next one holds links inside.
  fs::create_directory_symlink(outside, rec / "0001");
  fs::create_directory(rec / "0002");
  put(rec / "0002" / "events.txt", "x");
  fs::create_directory_symlink(outside, rec / "0002" / "inside-link");
  fs::create_symlink(outside / "precious", rec / "0002" / "file-link");
  for (int t = 3; t <= 9; ++t) {
    const fs::path s = rec / fmt::format("{:04}", t);
    fs::create_directory(s);
    put(s / "events.txt", "x");
  }
  const std::vector<fs::path> entries = {rec / "0001", rec / "0002", dir / "missing"};
  EXPECT_EQ(game::list_recordings(entries), (std::vector<fs::path>{rec / "0001", rec / "0002"}));
  game::prune_recordings(rec, 7);
  EXPECT_FALSE(fs::exists(fs::symlink_status(rec / "0001")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(rec / "0002")));
  EXPECT_TRUE(fs::exists(rec / "0003"));
  EXPECT_EQ(read_text(outside / "precious"), "keep");
  EXPECT_EQ(read_text(outside / "events.txt"), "not a session of ours");
}

// Two starts in the same second share recordings/77. The first recorder gets an input but no pass,
// so it writes no event line. The second start rewrites events.txt from its header rather than
// appending a second one, and it replaces start.sav.
TEST(Recording, SameSecondReusesTheFolder) {
  support::TestFolder dir;
  testing::internal::CaptureStderr();
  {
    auto first = game::start_recording(setup_in(dir.path(), 77, util::as_bytes("first")));
    first.recorder->input(1, 0, 0, 0, -86400);
  }
  auto second = game::start_recording(setup_in(dir.path(), 77, util::as_bytes("second")));
  testing::internal::GetCapturedStderr();
  second.recorder->close();
  EXPECT_EQ(read_text(dir / "recordings" / "77" / "events.txt"), "rate 48000\nrtc -86400\n");
  EXPECT_EQ(read_text(dir / "recordings" / "77" / "start.sav"), "second");
}

// No folder results when no_record is set, when there is no settings path, or when the path has no
// parent folder. A clock before zero names the folder 0. The folder goes next to the given
// settings path, so dir/recordings is never made.
TEST(Recording, NoRecordingWhenAskedOrWithoutSettingsFolder) {
  support::TestFolder dir;
  auto s = setup_in(dir.path(), 1);
  s.no_record = true;
  EXPECT_FALSE(game::start_recording(s).folder);
  s.no_record = false;
  s.settings_path.reset();
  EXPECT_FALSE(game::start_recording(s).folder);
  s.settings_path = fs::path("settings.json");  // no parent folder
  EXPECT_FALSE(game::start_recording(s).folder);
  s.unix_seconds = -5;  // a clock before 1970 names the folder 0
  s.settings_path = dir / "other" / "settings.json";
  testing::internal::CaptureStderr();
  auto start = game::start_recording(s);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(start.folder, dir / "other" / "recordings" / "0");
  EXPECT_FALSE(fs::exists(dir / "recordings"));
}

// One case fails the first write, which is start.sav's; the other fails opening events.txt. The
// error line names the failing file and gives the EIO message. Session folder 9 is removed, while
// recordings itself stays.
TEST(Recording, FailedStartLeavesNoSessionFolder) {
  struct Case {
    const char* what;
    bool fail_events;  // else start.sav fails
  };
  for (const Case c : {Case{"start.sav", false}, Case{"events.txt", true}}) {
    support::TestFolder dir;
    fakes::FailingFileSystem failing;
    failing.error = EIO;
    if (c.fail_events) {
      failing.only_path = "events.txt";
      failing.fail_open = 1;
    } else {
      failing.fail_write = 1;
    }
    testing::internal::CaptureStderr();
    auto start = game::start_recording(setup_in(dir.path(), 9, util::as_bytes("save")), failing);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(start.recorder) << c.what;
    EXPECT_FALSE(start.folder) << c.what;
    EXPECT_EQ(err, "no recording: " + (dir / "recordings" / "9" / c.what).string() + ": Input/output error\n") << c.what;
    EXPECT_FALSE(fs::exists(dir / "recordings" / "9")) << c.what;
    EXPECT_TRUE(fs::is_directory(dir / "recordings")) << c.what;
  }
}

// A same-second folder that already existed survives the failed start, and its events.txt keeps
// its earlier content because the failing open leaves it as it was.
TEST(Recording, FailedStartKeepsAnEarlierRunsFolderOfTheSameSecond) {
  support::TestFolder dir;
  fs::create_directories(dir / "recordings" / "9");
  put(dir / "recordings" / "9" / "events.txt", "earlier");
  fakes::FailingFileSystem failing;
  failing.only_path = "events.txt";
  failing.fail_open = 1;
  testing::internal::CaptureStderr();
  auto start = game::start_recording(setup_in(dir.path(), 9), failing);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(start.recorder);
  EXPECT_EQ(read_text(dir / "recordings" / "9" / "events.txt"), "earlier");
}

// A regular file named recordings blocks the folder, and the error names that path. Only the
// prefix of the message is checked.
TEST(Recording, RecordingsFolderThatCannotBeMade) {
  support::TestFolder dir;
  put(dir / "recordings", "a file in the way");
  testing::internal::CaptureStderr();
  auto start = game::start_recording(setup_in(dir.path(), 9));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(start.recorder);
  EXPECT_TRUE(err.starts_with("no recording: " + (dir / "recordings").string() + ": ")) << err;
}

// abandon_recording resets both the recorder and the folder and deletes the session folder, while
// recordings itself stays.
TEST(Recording, AbandonedByAFailedStartUp) {
  support::TestFolder dir;
  testing::internal::CaptureStderr();
  auto start = game::start_recording(setup_in(dir.path(), 12));
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(fs::exists(dir / "recordings" / "12" / "events.txt"));
  game::abandon_recording(start);
  EXPECT_FALSE(start.recorder);
  EXPECT_FALSE(start.folder);
  EXPECT_FALSE(fs::exists(dir / "recordings" / "12"));
  EXPECT_TRUE(fs::is_directory(dir / "recordings"));
}

}  // namespace
