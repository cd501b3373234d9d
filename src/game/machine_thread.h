// The machine thread ("game"): the only owner of the machine while the game runs. It paces the
// emulated console against the wall clock, feeds input and the clock in before every pass, runs one
// pass per emulated frame, records the session, hands faults, notices, statistics and a display copy
// of the memory to the main thread, keeps the battery save on disk, follows the game into sleep while
// the lid is closed, opens and closes the microphone, and on request writes everything out and ends.
//
// Also the types both threads share: SharedState (four mutexes, each held briefly by one side, never two
// together), InputState, GameStats, FrameMsg and the frame channel.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <pthread.h>

#include "game/files.h"
#include "game/frame_driver.h"
#include "game/recording.h"
#include "core/audio_buffers.h"
#include "core/ram.h"

namespace game {

// Busy time (from just before the per-frame driver to the statistics update of that pass) and passes.
struct GameStats {
  std::chrono::nanoseconds busy{0};
  std::uint32_t passes = 0;
  bool operator==(const GameStats&) const = default;
};

// What the main thread tells the machine thread; all fields start at 0 / false.
struct InputState {
  std::uint16_t pen_down = 0;  // 1 while the touch screen is pressed
  std::uint16_t touch_x = 0;   // 0-255, 0 while the pen is up
  std::uint16_t touch_y = 0;   // 0-191, 0 while the pen is up
  std::uint16_t keys = 0;      // bit i while DS button i is held: A B Select Start Right Left Up Down R L X Y
  bool stop = false;
  bool skip_final_save = false;  // with stop: end without the final save write
  bool lid_closed = false;
  bool mic_enabled = false;      // the setting "Use the Microphone"
  bool operator==(const InputState&) const = default;
};

// Shared between the two threads by reference count.
struct SharedState {
  std::mutex stats_mutex;
  GameStats stats;
  std::mutex fault_mutex;
  std::optional<std::string> fault;  // for the problem dialog
  std::mutex notice_mutex;
  std::optional<std::string> notice;  // for the notice dialog
  std::mutex input_mutex;
  InputState input;
  std::atomic<bool> fault_reported{false};  // true once any fault was reported in this run
  // Set when the machine thread ended abnormally (a broken invariant or an exception): the game no
  // longer runs, the last picture stays, and shutdown must not wait for more from it.
  std::atomic<bool> machine_ended_abnormally{false};

  // Each takes its own mutex briefly.
  GameStats take_stats();                   // and resets them
  std::optional<std::string> take_fault();
  std::optional<std::string> take_notice();
  InputState read_input();
  void update_input(const std::function<void(InputState&)>& change);
};
using SharedStateRef = std::shared_ptr<SharedState>;

// What the machine thread sends after every pass: an owned copy, nothing in it points into the machine.
struct FrameMsg {
  ram::MemoryBus bus;           // ram::clone_bus of the machine's bus
  std::uint32_t capture = 0;    // 1 when this pass ran a display capture
  std::uint32_t dispcapcnt = 0; // the value it ran with; with capture 0 that of the last capture
  // What that capture overwrote when it read its own bank as source B (Machine::capture_before).
  std::pair<std::uint64_t, std::vector<std::pair<std::uint64_t, std::uint16_t>>> capture_before;
};

// A bounded first-in first-out channel of FrameMsg from the machine thread (the only sender) to the main
// thread (the only receiver). The sender never waits: a message that finds the channel full, or the
// receiver gone, is dropped. The receiver polls without waiting.
inline constexpr std::size_t kFrameChannelCapacity = 8;

class FrameChannel {
 public:
  bool offer(FrameMsg&& msg);           // false when dropped
  std::optional<FrameMsg> poll();
  std::size_t waiting();
  void close_sender();
  void close_receiver();
  bool sender_closed();

 private:
  std::mutex mutex_;
  std::deque<FrameMsg> queue_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// The two ends. Dropping an end closes its side.
class FrameSender {
 public:
  explicit FrameSender(std::shared_ptr<FrameChannel> channel) : channel_(std::move(channel)) {}
  FrameSender(FrameSender&&) noexcept = default;
  FrameSender& operator=(FrameSender&&) noexcept = default;
  ~FrameSender();
  bool offer(FrameMsg&& msg);  // false when dropped

 private:
  std::shared_ptr<FrameChannel> channel_;
};

class FrameReceiver {
 public:
  explicit FrameReceiver(std::shared_ptr<FrameChannel> channel) : channel_(std::move(channel)) {}
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&&) noexcept = default;
  ~FrameReceiver();
  std::optional<FrameMsg> poll();
  std::size_t waiting();  // messages ready now
  bool closed();          // the sender is gone and nothing is waiting

 private:
  std::shared_ptr<FrameChannel> channel_;
};

std::pair<FrameSender, FrameReceiver> frame_channel();

// The process-wide clock offset in seconds (the "adjust the clock" setting), written whole by the main
// thread and read before every pass.
std::atomic<std::int64_t>& clock_offset_seconds();

// An open microphone stream; dropping it closes the stream.
class MicStream {
 public:
  virtual ~MicStream() = default;
};
struct OpenedMic {
  std::unique_ptr<MicStream> stream;
  runtime::MicBufferRef buffer;
  std::uint32_t rate = 0;
};
// Opens the microphone (printing its own messages); none when it cannot be opened.
using MicOpener = std::function<std::optional<OpenedMic>()>;

// The wall clock as the thread sees it; tests use a fake one.
class PaceClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~PaceClock() = default;
  virtual Instant now() = 0;
  virtual void sleep(std::chrono::nanoseconds d) = 0;
  virtual std::int64_t local_seconds() = 0;  // seconds since 1970 in local time
};
PaceClock& real_pace_clock();

// The "fell behind" line when bursts keep running full (a game that idles without advancing time does
// so hundreds of times a second): the first full burst after ten quiet seconds prints the plain line
// at once; later ones are counted and reported with the next line, at most one every ten seconds.
class BehindReport {
 public:
  static constexpr std::chrono::seconds kQuiet{10};
  // A burst ran its 8th pass at `now`: the line to print, if one is due.
  std::optional<std::string> full_burst(PaceClock::Instant now);

 private:
  std::optional<PaceClock::Instant> last_line_;
  std::uint64_t unreported_ = 0;
};

// What the thread receives at start.
struct MachineThreadInput {
  MachineRecord record;
  std::optional<std::filesystem::path> save_path;
  SharedStateRef shared;
  FrameSender sender;
  std::optional<std::filesystem::path> profile_path;
  std::optional<Recorder> recorder;
};

// The outside world of the thread; every part has the program's default.
struct MachineThreadEnv {
  PaceClock* clock = nullptr;                                  // the real clock when null
  std::function<std::uint32_t(MachineRecord&)> pass;           // run_frame when empty
  MicOpener open_mic;                                          // the microphone never opens when empty
  FileSystem* fs = nullptr;                                    // the real file system when null
};

// Runs until a stop request, then returns. A broken invariant or an exception while the game runs
// ends it too, and is handled as a fault: see the source.
void machine_thread(MachineThreadInput input, MachineThreadEnv env = {});

// The thread itself, named "game", with a stack large enough for deep guest calls
// (kMachineThreadStack). A thread that cannot be made is a broken invariant.
inline constexpr std::size_t kMachineThreadStack = 64u << 20;
class MachineThread {
 public:
  MachineThread(MachineThreadInput input, MachineThreadEnv env = {});
  MachineThread(const MachineThread&) = delete;
  MachineThread& operator=(const MachineThread&) = delete;
  ~MachineThread();  // joins
  void join();
  bool joinable() const { return running_; }

 private:
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace game
