// The program as a player runs it: started with a game file and a fresh user folder, in a real window
// on the X display, its picture read back from the X server, closed with the window's close button.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

#include "extract/content.h"
#include "game/command_line.h"
#include "game/shutdown.h"
#include "gui/drawing_cartridge.h"
#include "support/content_folder.h"
#include "video/ppu/picture.h"
#include "support/test_folder.h"

// The X headers come last: their macros would clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& p) {
  auto d = util::read_file(p);
  return d ? std::string(d->begin(), d->end()) : "";
}

// A run of the program with its own user folder; standard error goes to a file, or with no file to a
// pipe whose reader is already gone (as `game 2>&1 | head -3` once head has ended). The descriptors in
// `closed` are closed when it starts, as a shell's `2>&-` closes them. It starts with the system's
// default action for the broken-pipe signal, as from a shell, whatever this process does with it.
class Program {
 public:
  // Without a home folder the program has no user folder.
  Program(const std::optional<fs::path>& home, const std::vector<std::string>& args,
          const std::optional<fs::path>& log, const std::vector<int>& closed = {}) {
    std::vector<std::string> env = {"GDK_BACKEND=x11", "NO_AT_BRIDGE=1"};
    if (home) {
      env.push_back("HOME=" + home->string());
      env.push_back("XDG_CONFIG_HOME=" + (*home / "config").string());
    }
    for (char** e = environ; *e; ++e) {
      const std::string s = *e;
      if (s.rfind("HOME=", 0) && s.rfind("XDG_CONFIG_HOME=", 0) && s.rfind("TD_", 0)) env.push_back(s);
    }
    std::vector<std::string> argv = {TD_GAME_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int unread[2] = {-1, -1};
    if (log) {
      posix_spawn_file_actions_addopen(&actions, 2, log->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else if (::pipe2(unread, O_CLOEXEC) == 0) {
      ::close(unread[0]);
      posix_spawn_file_actions_adddup2(&actions, unread[1], 2);
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (const int fd : closed) posix_spawn_file_actions_addclose(&actions, fd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    auto cs = [](std::vector<std::string>& v) {
      std::vector<char*> out;
      for (auto& s : v) out.push_back(s.data());
      out.push_back(nullptr);
      return out;
    };
    auto cargv = cs(argv), cenv = cs(env);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (unread[1] >= 0) ::close(unread[1]);
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  void signal(int sig) const { ::kill(pid_, sig); }
  // The exit status once the program has ended within the time; none while it runs.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class XConnection {
 public:
  // Windows come and go while the tree is walked (a menu closes, a dialog opens): asking about one
  // that has just gone is no failure, where Xlib's default would end this process.
  XConnection() : d_(XOpenDisplay(nullptr)) { XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; }); }
  ~XConnection() {
    if (d_) XCloseDisplay(d_);
  }
  ::Display* get() const { return d_; }

  // The first mapped window whose title begins with `prefix`.
  std::optional<Window> find(const std::string& prefix) {
    return find_in(DefaultRootWindow(d_), prefix);
  }
  std::optional<Window> wait_for(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (auto w = find(prefix)) return w;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  // The window's pixels as 0xRRGGBB, row by row.
  std::vector<std::uint32_t> pixels(Window w, int& width, int& height) {
    XWindowAttributes a;
    XGetWindowAttributes(d_, w, &a);
    width = a.width;
    height = a.height;
    std::vector<std::uint32_t> out;
    XImage* img = XGetImage(d_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return out;
    out.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) out[static_cast<std::size_t>(y) * width + x] = XGetPixel(img, x, y) & 0xFFFFFF;
    XDestroyImage(img);
    return out;
  }
  // What the window manager sends when the close button is pressed.
  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    XFlush(d_);
  }

 private:
  std::optional<Window> find_in(Window w, const std::string& prefix) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable) {
      char* name = nullptr;
      if (XFetchName(d_, w, &name) && name) {
        const bool match = std::string(name).rfind(prefix, 0) == 0;
        XFree(name);
        if (match) return w;
      }
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d_, w, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < n && !found; ++i) found = find_in(children[i], prefix);
    if (children) XFree(children);
    return found;
  }
  ::Display* d_;
};

// The places below are in units of
// the combined picture (384 x 256): the upper screen turned a quarter turn counter-clockwise on the
// left, the lower screen on the right.
struct Probe {
  double x, y;
  std::uint32_t rgb;
};
const Probe kProbes[] = {
    {16, 64, gui::rgb888(gui::kWhite)},   // upper screen, row 16
    {16, 200, gui::rgb888(gui::kWhite)},
    {100, 40, gui::rgb888(gui::kGreen)},  // upper screen column 215
    {180, 120, gui::rgb888(gui::kGreen)}, // column 135
    {100, 140, gui::rgb888(gui::kRed)},   // column 115
    {150, 250, gui::rgb888(gui::kRed)},   // column 5
    {200, 10, gui::rgb888(gui::kBlue)},   // lower screen
    {380, 250, gui::rgb888(gui::kBlue)},
};

bool picture_colour(std::uint32_t rgb) {
  for (auto c : {gui::kWhite, gui::kGreen, gui::kRed, gui::kBlue})
    if (rgb == gui::rgb888(c)) return true;
  return false;
}

// Empty when the window shows the picture; else what it shows instead. The picture is the box of the
// pixels in its four colours: the menu bar above it is drawn in the theme's colours.
std::string picture_mismatch(const std::vector<std::uint32_t>& px, int w, int h) {
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (picture_colour(px[static_cast<std::size_t>(y) * w + x])) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  if (x1 < 0) return "no picture in the window";
  const double sx = (x1 - x0 + 1) / 384.0, sy = (y1 - y0 + 1) / 256.0;
  std::string out;
  for (const auto& p : kProbes) {
    const int x = x0 + static_cast<int>(p.x * sx), y = y0 + static_cast<int>(p.y * sy);
    const std::uint32_t got = px[static_cast<std::size_t>(y) * w + x];
    if (got != p.rgb) out += fmt::format("({},{}) {:06x} not {:06x}; ", p.x, p.y, got, p.rgb);
  }
  return out;
}

// Session folders still holding a recording: none after a run that ended as Quit ends it (no fault,
// recordings not kept).
std::size_t kept_sessions(const fs::path& user) {
  std::size_t sessions = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(user / "recordings", ec))
    sessions += fs::exists(entry.path() / "events.txt");
  return sessions;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display.get()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  }
  support::TestFolder root;
  XConnection display;
  fs::path home = root / "home";
  fs::path user = home / "config" / "tandem";

  // Empty once the window shows the picture; else what it showed last. The picture comes with the
  // first frames; give it time under a loaded machine.
  std::string wait_for_picture(Window window) {
    std::string mismatch;
    const auto end = std::chrono::steady_clock::now() + 60s;
    do {
      int w = 0, h = 0;
      const auto px = display.pixels(window, w, h);
      mismatch = px.empty() ? "no pixels" : picture_mismatch(px, w, h);
      if (mismatch.empty()) break;
      std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < end);
    return mismatch;
  }

  // Starts the program, waits for its picture, closes the window; gives the exit status and log.
  std::pair<std::optional<int>, std::string> run_once(const std::vector<std::string>& args, const std::string& log_name,
                                                      std::string& mismatch) {
    const fs::path log = root / log_name;
    Program program(home, args, log);
    EXPECT_TRUE(program.started());
    auto window = display.wait_for("Tandem+", 60s);
    if (!window) {
      mismatch = "no window";
      return {program.wait(1ms), read_text(log)};
    }
    mismatch = wait_for_picture(*window);
    display.close(*window);
    auto status = program.wait(30s);
    return {status, read_text(log)};
  }
};

TEST_F(EndToEnd, FirstRunReadsTheGameShowsItsPictureAndEndsCleanly) {
  const fs::path rom = root / "my cartridge.nds";
  support::write_test_file(rom, gui::drawing_cartridge());
  // A save from an earlier run must come through untouched.
  util::Bytes save(512 * 1024);
  for (std::size_t i = 0; i < save.size(); ++i) save[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  support::write_test_file(user / "saves" / "tandem.sav", save);

  std::string mismatch;
  auto [status, log] = run_once({rom.string()}, "first.log", mismatch);
  EXPECT_EQ(mismatch, "") << log;
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("reading " + rom.string() + " into " + (user / "content").string()), std::string::npos) << log;
  EXPECT_NE(log.find("applying the translation (the built-in translation)"), std::string::npos) << log;
  EXPECT_TRUE(extract::content_complete(user / "content"));
  EXPECT_TRUE(fs::is_regular_file(user / "patch" / ".source"));
  EXPECT_NE(read_text(user / "settings.json").find("\"volume\": 100"), std::string::npos);
  auto kept = util::read_file(user / "saves" / "tandem.sav");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(*kept == save);

  // The second run finds the game's files current: nothing is read again.
  const auto stamp = fs::last_write_time(user / "content" / "manifest.json");
  auto [status2, log2] = run_once({rom.string()}, "second.log", mismatch);
  EXPECT_EQ(mismatch, "") << log2;
  EXPECT_EQ(status2, 0) << log2;
  EXPECT_EQ(log2.find("reading "), std::string::npos) << log2;
  EXPECT_EQ(log2.find("applying the translation"), std::string::npos) << log2;
  EXPECT_EQ(fs::last_write_time(user / "content" / "manifest.json"), stamp);
}

// Key presses typed on the X display reach the game (and its recording), and Control+Q through the
// menu's accelerator ends the program like a close request.
TEST_F(EndToEnd, TypedKeysReachTheRecordingAndControlQEndsTheProgram) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  const fs::path rom = root / "game.nds";
  support::write_test_file(rom, gui::drawing_cartridge());
  const std::string settings = R"({"keep_recordings": true})";
  support::write_test_file(user / "settings.json", util::Bytes(settings.begin(), settings.end()));
  const fs::path log = root / "keys.log";
  Program program(home, {rom.string()}, log);
  ASSERT_TRUE(program.started());
  auto window = display.wait_for("Tandem+", 60s);
  ASSERT_TRUE(window) << read_text(log);
  ASSERT_EQ(wait_for_picture(*window), "") << read_text(log);
  // "x" is the A button (bit 0) and "ArrowUp" is Up (bit 6) by default; held long enough for passes.
  const std::string typed = fmt::format("xdotool windowfocus --sync {} keydown x sleep 0.3 keydown Up sleep 0.3 "
                                        "keyup Up keyup x sleep 0.3 key ctrl+q",
                                        *window);
  EXPECT_EQ(std::system(typed.c_str()), 0);
  EXPECT_EQ(program.wait(30s), 0) << read_text(log);

  std::string events;
  for (const auto& entry : fs::directory_iterator(user / "recordings"))
    if (fs::is_regular_file(entry.path() / "events.txt")) events = read_text(entry.path() / "events.txt");
  EXPECT_NE(events.find(" keys 1\n"), std::string::npos) << events;
  EXPECT_NE(events.find(" keys 41\n"), std::string::npos) << events;
  EXPECT_NE(events.find(" keys 0\n"), std::string::npos) << events;
}

TEST_F(EndToEnd, WithoutAGameTheFirstRunAsksForItAndCancellingEndsQuietly) {
  Program program(home, {}, root / "ask.log");
  ASSERT_TRUE(program.started());
  auto dialog = display.wait_for("Tandem+", 60s);
  ASSERT_TRUE(dialog) << read_text(root / "ask.log");
  // A question, not the game's window: a small window with a light background (once it is drawn).
  int w = 0, h = 0;
  std::uint32_t middle = 0;
  for (int i = 0; i < 300 && (middle & 0xFF) <= 0x80; ++i) {
    const auto px = display.pixels(*dialog, w, h);
    middle = px.empty() ? 0 : px[static_cast<std::size_t>(h / 2) * w + 4];
    if ((middle & 0xFF) <= 0x80) std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(middle & 0xFF, 0x80u);
  EXPECT_LT(h, 400);
  EXPECT_FALSE(program.wait(500ms)) << "the program must wait for the answer";
  display.close(*dialog);
  EXPECT_EQ(program.wait(30s), 1);
  EXPECT_EQ(read_text(root / "ask.log"), "");  // cancelling is not a failure to report
  EXPECT_FALSE(fs::exists(user / "content"));
}

// Logging out, closing the terminal or Control+C there ends the program as closing its window does:
// status 0, the settings written, the session recording dealt with.
TEST_F(EndToEnd, EndingSignalsEndTheProgramAsClosingItsWindowDoes) {
  const fs::path rom = root / "game.nds";
  support::write_test_file(rom, gui::drawing_cartridge());
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::remove(user / "settings.json");
    const fs::path log = root / "signal.log";
    Program program(home, {rom.string()}, log);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(display.wait_for("Tandem+", 60s)) << read_text(log);
    std::this_thread::sleep_for(500ms);
    program.signal(sig);
    EXPECT_EQ(program.wait(30s), 0) << read_text(log);
    EXPECT_NE(read_text(user / "settings.json").find("\"volume\": 100"), std::string::npos) << read_text(log);
    // No fault and recordings not kept: the session folder is gone, as after Quit.
    EXPECT_EQ(kept_sessions(user), 0u) << read_text(log);
  }
}

// A signal that comes while a menu's dialog waits ends the run all the same: the dialog goes as if
// cancelled, its action does nothing (no import, so no restart into a new run) and the status is 0.
TEST_F(EndToEnd, EndingSignalsWhileADialogWaitsCancelItAndEndTheRun) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  const fs::path rom = root / "game.nds";
  support::write_test_file(rom, gui::drawing_cartridge());
  const util::Bytes current(512 * 1024, 0x11), other(512 * 1024, 0x22);
  const fs::path offered = root / "other.sav";
  support::write_test_file(offered, other);
  struct Case {
    const char* what;
    int sig;
    bool to_question;  // the file is chosen, and the signal comes while the import asks to go on
  };
  for (const Case& c : {Case{"chooser", SIGTERM, false}, Case{"question", SIGINT, true},
                        Case{"chooser, hang-up", SIGHUP, false}}) {
    SCOPED_TRACE(c.what);
    support::write_test_file(user / "saves" / "tandem.sav", current);
    fs::remove(user / "settings.json");
    const fs::path log = root / "dialog.log";
    Program program(home, {rom.string()}, log);
    ASSERT_TRUE(program.started());
    auto window = display.wait_for("Tandem+", 60s);
    ASSERT_TRUE(window) << read_text(log);
    ASSERT_EQ(wait_for_picture(*window), "") << read_text(log);
    // Game > Import Save… from the keyboard: F10 opens the first menu, Right the Game menu.
    const std::string open_import =
        fmt::format("xdotool windowfocus --sync {} key F10 sleep 0.3 key Right sleep 0.3 key Down Down Down Return", *window);
    ASSERT_EQ(std::system(open_import.c_str()), 0);
    auto chooser = display.wait_for("Import a Tandem+ save", 30s);
    ASSERT_TRUE(chooser) << read_text(log);
    if (c.to_question) {
      const std::string choose = fmt::format("xdotool windowfocus --sync {} type --delay 20 '{}' && xdotool key Return",
                                             *chooser, offered.string());
      ASSERT_EQ(std::system(choose.c_str()), 0);
      ASSERT_TRUE(display.wait_for("Import save", 30s)) << read_text(log);
    }
    std::this_thread::sleep_for(300ms);
    program.signal(c.sig);
    EXPECT_EQ(program.wait(30s), 0) << read_text(log);
    EXPECT_TRUE(util::read_file(user / "saves" / "tandem.sav").value_or(util::Bytes{}) == current);
    EXPECT_FALSE(fs::exists(user / "saves" / "tandem.sav.bak"));
    EXPECT_NE(read_text(user / "settings.json").find("\"volume\": 100"), std::string::npos) << read_text(log);
    EXPECT_EQ(kept_sessions(user), 0u) << read_text(log);
  }
}

// Messages nobody can read any more lose nothing but themselves: the first run, which says the most,
// reads the game, shows its picture and, closed, ends as Quit ends it. A standard stream closed at
// start (`game 2>&-`, or all three) is no number for the display connection or a file to take.
TEST_F(EndToEnd, StandardStreamsNobodyReadsEndTheRunAsQuitDoes) {
  const fs::path rom = root / "game.nds";
  support::write_test_file(rom, gui::drawing_cartridge());
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::vector<int> closed;
  };
  for (const Case& c : {Case{"standard error into a pipe nobody reads", {"--mute"}, {}},
                        Case{"standard error closed", {}, {2}}, Case{"all three closed", {}, {0, 1, 2}}}) {
    SCOPED_TRACE(c.what);
    fs::remove(user / "settings.json");
    std::vector<std::string> args = {rom.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Program program(home, args, std::nullopt, c.closed);
    ASSERT_TRUE(program.started());
    auto window = display.wait_for("Tandem+", 60s);
    ASSERT_TRUE(window);
    EXPECT_EQ(wait_for_picture(*window), "");
    display.close(*window);
    EXPECT_EQ(program.wait(30s), 0);
    EXPECT_TRUE(extract::content_complete(user / "content"));
    EXPECT_NE(read_text(user / "settings.json").find("\"volume\": 100"), std::string::npos);
    EXPECT_EQ(kept_sessions(user), 0u);
  }
}

// `game --help 2>&1 | true`: the usage goes into a pipe whose reader has gone. The write fails and the
// program ends as usual, where the system's default would end it by the broken-pipe signal.
TEST_F(EndToEnd, HelpIntoAPipeNobodyReadsEndsWithStatusZero) {
  Program program(home, {"--help"}, std::nullopt);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait(30s), 0);
}

// The settings file after one run holds the graphics settings as the menus showed them, including
// those the command line set for the run.
TEST_F(EndToEnd, TheFirstSettingsWriteHoldsWhatTheMenusShowed) {
  const fs::path rom = root / "game.nds";
  support::write_test_file(rom, gui::drawing_cartridge());
  struct Case {
    std::vector<std::string> args;
    std::uint64_t resolution;
    bool smooth, cpu;
  };
  const std::vector<Case> cases = {
      {{}, 3, false, false},  // as the file had it
      {{"--res", "2", "--smooth", "--cpu"}, 2, true, true},
      {{"--res", "4"}, 4, false, false},
      {{"--res", "6"}, 1, false, false},  // no menu item for it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    support::write_test_file(user / "settings.json", util::as_bytes(R"({"resolution": 3, "gpu": true})"));
    std::vector<std::string> args = {rom.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string mismatch;
    auto [status, log] = run_once(args, "menus.log", mismatch);
    EXPECT_EQ(status, 0) << log;
    const auto written = nlohmann::json::parse(read_text(user / "settings.json"), nullptr, false);
    ASSERT_TRUE(written.is_object()) << log;
    EXPECT_EQ(written.value("resolution", 0), c.resolution);
    EXPECT_EQ(written.value("smooth_motion", !c.smooth), c.smooth);
    // The GPU item is checked only while a GPU draws the 3D.
    const bool on_gpu = log.find("3D beyond the DS on the GPU") != std::string::npos;
    EXPECT_EQ(written.value("gpu", !on_gpu), on_gpu);
    if (c.cpu) {
      EXPECT_FALSE(on_gpu);
    }
  }
}

TEST_F(EndToEnd, AContentArgumentThatDoesNotExistIsSaidAndEnds) {
  const fs::path missing = root / "no such content";
  Program program(home, {missing.string()}, root / "missing.log");
  ASSERT_TRUE(program.started());
  auto dialog = display.wait_for("Tandem+", 60s);
  ASSERT_TRUE(dialog) << read_text(root / "missing.log");
  display.close(*dialog);
  EXPECT_EQ(program.wait(30s), 1);
  EXPECT_EQ(read_text(root / "missing.log"), "Tandem+: " + missing.string() + ": no such file or folder\n");
  EXPECT_FALSE(fs::exists(user / "content"));
}

// Every library the built program loads by itself is named in its notices; the system's C and C++
// runtime need none. A library added to the build without a notice fails here.
TEST(Notices, NameEveryLibraryTheProgramLinks) {
  const std::pair<const char*, const char*> names[] = {
      {"libfmt.so", "{fmt}"},        {"libcrypto.so", "OpenSSL"},  {"libz.so", "zlib"},
      {"libtbb.so", "oneTBB"},       {"libgtk-3.so", "GTK 3"},     {"libgdk-3.so", "GTK 3"},
      {"libgdk_pixbuf-2.0.so", "GdkPixbuf"}, {"libgobject-2.0.so", "GObject"}, {"libglib-2.0.so", "GLib"},
      {"libgio-2.0.so", "GIO"},      {"libpango", "Pango"},        {"libcairo", "cairo"},
      {"libatk", "ATK"},             {"libharfbuzz.so", "HarfBuzz"}, {"libepoxy.so", "libepoxy"},
      {"libasound.so", "ALSA"},      {"libSDL2-2.0.so", "SDL2"},   {"libpng", "libpng"},
      {"libvulkan.so", "Vulkan"},
  };
  const std::string runtime[] = {"libc.so", "libm.so", "libstdc++.so", "libgcc_s.so", "ld-linux", "libpthread.so",
                                 "libdl.so"};
  const std::string notices(game::third_party_notices());
  const std::string command = std::string("readelf -d '") + TD_GAME_PROGRAM + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string listing;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) listing.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0) << "readelf is needed (binutils)";
  std::size_t needed = 0;
  for (std::size_t at = listing.find("Shared library: ["); at != std::string::npos;
       at = listing.find("Shared library: [", at + 1)) {
    const std::size_t start = at + 17, end = listing.find(']', start);
    const std::string soname = listing.substr(start, end - start);
    ++needed;
    bool known = false;
    for (const auto& r : runtime) known = known || soname.starts_with(r);
    for (const auto& [prefix, name] : names)
      if (soname.starts_with(prefix)) {
        known = true;
        EXPECT_NE(notices.find(name), std::string::npos) << soname << ": " << name;
      }
    EXPECT_TRUE(known) << soname << " is linked but named nowhere in the notices";
  }
  EXPECT_GT(needed, 5u);
}

TEST_F(EndToEnd, HelpAnywherePrintsTheUsageLineAndTouchesNoFolder) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"--scale", "2", "--help"}, {"content", "--mute", "-h", "--res"}}) {
    Program program(home, args, root / "help.log");
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(30s), 0);
    EXPECT_EQ(read_text(root / "help.log"), std::string(game::kUsage) + "\n");
    EXPECT_FALSE(fs::exists(home));
  }
}

TEST_F(EndToEnd, WithoutAUserFolderTheProgramSaysSoAndEnds) {
  Program program(std::nullopt, {}, root / "nohome.log");
  ASSERT_TRUE(program.started());
  auto dialog = display.wait_for("Tandem+", 60s);
  ASSERT_TRUE(dialog) << read_text(root / "nohome.log");
  display.close(*dialog);
  EXPECT_EQ(program.wait(30s), 1);
  EXPECT_EQ(read_text(root / "nohome.log"),
            "Tandem+: There is no user folder to keep the game in (HOME / APPDATA is not set).\n");
}

}  // namespace
