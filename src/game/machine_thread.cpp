// The machine thread's loop, the shared state and the frame channel.
#include "game/machine_thread.h"

#include <fmt/core.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "game/audio.h"
#include "game/battery.h"
#include "core/profile.h"
#include "natives/sdk/clock.h"
#include "util.h"

namespace game {

// ---- shared state ----------------------------------------------------------------------------------

GameStats SharedState::take_stats() {
  // The stats are handed over and reset in one locked step, so each pass's busy time and count
  // land in exactly one take.
  const std::lock_guard lock(stats_mutex);
  return std::exchange(stats, {});
}

// As with the stats, taking the fault empties it, so the main thread gets each message once.
std::optional<std::string> SharedState::take_fault() {
  const std::lock_guard lock(fault_mutex);
  return std::exchange(fault, std::nullopt);
}

std::optional<std::string> SharedState::take_notice() {
  const std::lock_guard lock(notice_mutex);
  return std::exchange(notice, std::nullopt);
}

// Returns a copy, so a pass works on one consistent snapshot without holding the lock.
InputState SharedState::read_input() {
  const std::lock_guard lock(input_mutex);
  return input;
}

// The change runs with input_mutex held, so every field it sets becomes visible to read_input
// together.
void SharedState::update_input(const std::function<void(InputState&)>& change) {
  const std::lock_guard lock(input_mutex);
  change(input);
}

// ---- frame channel ---------------------------------------------------------------------------------

bool FrameChannel::offer(FrameMsg&& msg) {
  // A full queue or a closed receiver drops the frame and returns false; the machine thread never
  // waits on the window.
  const std::lock_guard lock(mutex_);
  if (receiver_closed_ || queue_.size() >= kFrameChannelCapacity) return false;
  queue_.push_back(std::move(msg));
  return true;
}

std::optional<FrameMsg> FrameChannel::poll() {
  const std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  FrameMsg msg = std::move(queue_.front());
  queue_.pop_front();
  return msg;
}

std::size_t FrameChannel::waiting() {
  const std::lock_guard lock(mutex_);
  return queue_.size();
}

void FrameChannel::close_sender() {
  const std::lock_guard lock(mutex_);
  sender_closed_ = true;
}

void FrameChannel::close_receiver() {
  const std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  // Emptying the queue frees the waiting frames at once, and later offers are refused.
  queue_.clear();
}

bool FrameChannel::sender_closed() {
  const std::lock_guard lock(mutex_);
  return sender_closed_;
}

FrameSender::~FrameSender() {
  if (channel_) channel_->close_sender();
}
bool FrameSender::offer(FrameMsg&& msg) { return channel_ && channel_->offer(std::move(msg)); }

FrameReceiver::~FrameReceiver() {
  if (channel_) channel_->close_receiver();
}
std::optional<FrameMsg> FrameReceiver::poll() { return channel_ ? channel_->poll() : std::nullopt; }
std::size_t FrameReceiver::waiting() { return channel_ ? channel_->waiting() : 0; }
// Closed only once the sender is gone and every queued frame has been taken, so the receiver still
// gets the last frames. A receiver without a channel counts as closed.
bool FrameReceiver::closed() { return !channel_ || (channel_->sender_closed() && channel_->waiting() == 0); }

// Both ends share one channel, and each end's destructor closes its own side.
std::pair<FrameSender, FrameReceiver> frame_channel() {
  auto channel = std::make_shared<FrameChannel>();
  return {FrameSender(channel), FrameReceiver(channel)};
}

// One process-wide offset in seconds, added to the local clock to give the game's clock; the
// machine thread reads it with a relaxed load.
std::atomic<std::int64_t>& clock_offset_seconds() {
  static std::atomic<std::int64_t> cell{0};
  return cell;
}

// ---- the wall clock --------------------------------------------------------------------------------

namespace {

class RealPaceClock final : public PaceClock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
  std::int64_t local_seconds() override { return sdk::local_time_seconds(); }
};

}  // namespace

// One shared instance serves every loop whose environment sets no clock.
PaceClock& real_pace_clock() {
  static RealPaceClock clock;
  return clock;
}

// Full bursts within kQuiet of the last printed line are only counted, and the next line after the
// quiet time sums them up. Example: three silent bursts followed by this one print "4 more times
// in N s", N being the seconds since the last line.
std::optional<std::string> BehindReport::full_burst(PaceClock::Instant now) {
  if (last_line_ && now - *last_line_ < kQuiet) {
    ++unreported_;
    return std::nullopt;
  }
  std::string text = "fell 8 passes behind the wall clock: carrying on from here";
  if (unreported_ != 0)
    text = fmt::format("fell 8 passes behind the wall clock {} more times in {} s: carrying on from here",
                       unreported_ + 1, std::chrono::duration_cast<std::chrono::seconds>(now - *last_line_).count());
  last_line_ = now;
  unreported_ = 0;
  return text;
}

// ---- the loop --------------------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kMaxBurst = 8;
// Joined to the keys while the lid is closed, above the bits of the twelve buttons.
constexpr std::uint16_t kLidClosed = 0x8000;
// The loop sleeps 1 ms between steps when the machine is on time, and 10 ms between polls while
// asleep with the lid shut.
constexpr auto kIdleSleep = std::chrono::milliseconds{1};
constexpr auto kLidSleep = std::chrono::milliseconds{10};
constexpr std::string_view kWirelessText =
    "Wireless play (talking and card exchange with other systems, save transfer, regional capsules) needs a "
    "second Nintendo DS and isn't available here.";

// Ticks the wall clock says should have run in `elapsed`; negative is 0, beyond the range the largest.
std::uint64_t target_ticks(std::chrono::nanoseconds elapsed) {
  // The product is taken in double, so a huge elapsed time is clamped below instead of wrapping.
  // NaN and negative values fail the ticks > 0 test and give 0.
  const double ticks = std::chrono::duration<double>(elapsed).count() * runtime::TICKS_PER_SECOND;
  if (!(ticks > 0)) return 0;
  // The constant is 2^64 − 1, which rounds to 2^64 as a double, so any count that does not fit in
  // 64 bits becomes the largest value.
  if (ticks >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ticks);
}

class Loop {
 public:
  // A clock, pass or file system missing from env falls back to the real one. Pacing is measured
  // from construction, with ticks counted from the machine's current tick count.
  Loop(MachineThreadInput& in, MachineThreadEnv& env)
      : in_(in),
        m_(*in.record.machine),
        clock_(env.clock ? *env.clock : real_pace_clock()),
        pass_(env.pass ? env.pass : run_frame),
        open_mic_(env.open_mic),
        fs_(env.fs ? *env.fs : real_file_system()),
        pacing_start_(clock_.now()),
        tick_base_(m_.ticks),
        save_timer_(pacing_start_) {}

  // Runs until a stop request has been carried out.
  void run() {
    while (step()) {
    }
  }

  // After an abnormal end: the recording and a save attempt, as far as they can still be made.
  void rescue(std::string_view what);

 private:
  bool step();
  void microphone(const InputState& input);
  void burst(const InputState& input, std::uint16_t keys, std::uint64_t target);
  bool one_pass(const InputState& input, std::uint16_t keys);
  void post_notices();
  void post_faults();
  void offer_frame();
  // Moves the pacing origin to now and to the current tick, so time spent asleep or lost in a full
  // burst is never made up afterwards.
  void restart_pacing() {
    pacing_start_ = clock_.now();
    tick_base_ = m_.ticks;
  }
  void finish(const InputState& input);
  void save() { save_if_dirty(in_.save_path, m_.backup, m_.backup_dirty, fs_); }

  MachineThreadInput& in_;
  runtime::Machine& m_;
  PaceClock& clock_;
  std::function<std::uint32_t(MachineRecord&)> pass_;
  MicOpener open_mic_;
  FileSystem& fs_;
  PaceClock::Instant pacing_start_;
  std::uint64_t tick_base_;
  SaveTimer save_timer_;
  BehindReport behind_report_;
  std::optional<OpenedMic> mic_;
  MicUpkeep mic_upkeep_;
  bool sleeping_ = false;
  std::uint32_t last_dispcapcnt_ = 0;
};

// Each step reads the input, keeps the microphone up, then wakes or keeps sleeping, stops, catches
// up and saves, in that order. Waking restarts pacing; otherwise the time asleep would count as
// lag and set off full bursts.
bool Loop::step() {
  const InputState input = in_.shared->read_input();
  microphone(input);
  if (sleeping_) {
    if (input.lid_closed && !input.stop) {
      clock_.sleep(kLidSleep);
      return true;
    }
    sleeping_ = false;
    restart_pacing();
  }
  // The lid bit rides on the keys, so the game sees the lid like a button.
  const auto keys = static_cast<std::uint16_t>(input.keys | (input.lid_closed ? kLidClosed : 0));
  // Stop is checked after waking, so a stop that arrives while asleep still reaches finish.
  if (input.stop) {
    finish(input);
    return false;
  }
  const std::uint64_t target = target_ticks(clock_.now() - pacing_start_);
  // Ticks are counted from tick_base_, so restart_pacing resets both sides of this comparison.
  const bool behind = m_.ticks - tick_base_ < target;
  if (behind) burst(input, keys, target);
  if (save_timer_.due(m_.backup_dirty, clock_.now())) save();
  // Only an on-time step sleeps; a step that is behind loops again at once to keep catching up.
  if (!behind) clock_.sleep(kIdleSleep);
  return true;
}

void Loop::microphone(const InputState& input) {
  // Runs on every step, asleep or not, so the device follows both the menu setting and the game's
  // demand.
  switch (mic_upkeep_.step(input.mic_enabled, m_.mic.wants_microphone, clock_.now())) {
    case MicUpkeep::Step::Nothing:
      return;
    case MicUpkeep::Step::Close:
      mic_.reset();
      m_.mic.live_input.reset();
      return;
    case MicUpkeep::Step::Open: {
      // A missing opener counts as a failed open. The result goes to mic_upkeep either way, and on
      // success the machine reads the capture buffer at the device's rate.
      std::optional<OpenedMic> opened = open_mic_ ? open_mic_() : std::nullopt;
      mic_upkeep_.opened(opened.has_value());
      if (!opened) return;
      m_.mic.live_input = opened->buffer;
      m_.mic.input_rate = opened->rate;
      mic_ = std::move(opened);
      return;
    }
  }
}

// Passes until the machine has caught up with `target`, at most kMaxBurst of them; after a full burst
// the lost time is forgiven rather than made up.
void Loop::burst(const InputState& input, std::uint16_t keys, std::uint64_t target) {
  // The loop ends early when the game sleeps or the ticks reach the target. Reaching kMaxBurst
  // passes counts as a full burst, however the loop ended.
  std::uint32_t passes = 0;
  while (passes < kMaxBurst) {
    ++passes;
    if (one_pass(input, keys)) break;  // asleep
    if (m_.ticks - tick_base_ >= target) break;
  }
  if (passes == kMaxBurst) {
    // behind_report_ limits how often the line is printed, but pacing restarts either way,
    // forgiving the lag.
    if (auto line = behind_report_.full_burst(clock_.now())) util::diag("{}\n", *line);
    restart_pacing();
  }
}

// One pass with everything around it; true when the game went to sleep with the lid closed.
bool Loop::one_pass(const InputState& input, std::uint16_t keys) {
  m_.keys = keys;
  m_.pen_down = input.pen_down;
  m_.touch_x = input.touch_x;
  m_.touch_y = input.touch_y;
  // The game's clock is the local time plus the shared offset, added with saturation. The recorder
  // logs the same value with the input.
  const std::int64_t rtc = add_saturating(clock_.local_seconds(), clock_offset_seconds().load(std::memory_order_relaxed));
  m_.clock = sdk::civil_time_from_seconds(rtc);
  if (in_.recorder) in_.recorder->input(keys, input.pen_down, input.touch_x, input.touch_y, rtc);

  const PaceClock::Instant start = clock_.now();
  const std::uint32_t reset = pass_(in_.record);
  if (reset != 0) util::diag("the game asked for a reset\n");
  // Taking the flag clears it, so a sleep request made with the lid open is dropped, not acted on
  // later.
  const bool sleep = std::exchange(m_.sleep_requested, false);
  const std::vector<std::uint16_t> used = std::exchange(m_.mic.samples_used, {});
  if (in_.recorder) {
    // The samples the pass used are converted element by element to signed 16-bit for the
    // recorder.
    const std::vector<std::int16_t> mic(used.begin(), used.end());
    in_.recorder->pass(mic, sleep, m_.messages, reset != 0);
  }
  {
    // Busy time covers only the pass itself, not the bookkeeping after it.
    const std::lock_guard lock(in_.shared->stats_mutex);
    in_.shared->stats.busy += clock_.now() - start;
    ++in_.shared->stats.passes;
  }
  post_notices();
  post_faults();
  // Notices, faults and a frame go out after every pass, including the one in which the game goes
  // to sleep.
  offer_frame();
  // Sleeping needs both the game's request and a closed lid, and the save is written before the
  // loop starts polling the lid.
  if (!sleep || !input.lid_closed) return false;
  save();
  sleeping_ = true;
  return true;
}

void Loop::post_notices() {
  for (const std::string& notice : std::exchange(m_.notices, {})) {
    // Only notices that mention wireless reach the player, and all of them show the same fixed
    // text. Other notices are neither logged nor shown.
    if (notice.find("wireless") == std::string::npos) continue;
    util::diag("{}: back to the menu\n", notice);
    const std::lock_guard lock(in_.shared->notice_mutex);
    in_.shared->notice = std::string(kWirelessText);
  }
}

void Loop::post_faults() {
  for (std::string& message : std::exchange(m_.messages, {})) {
    util::diag("game code stopped: {}\n", message);
    // Every fault is logged, but the exchange lets only the run's first one reach the main thread.
    if (in_.shared->fault_reported.exchange(true)) continue;
    const std::lock_guard lock(in_.shared->fault_mutex);
    in_.shared->fault = std::move(message);
  }
}

void Loop::offer_frame() {
  // Each frame carries a clone of the bus. Without a capture request, the last capture register
  // value is resent with capture 0.
  FrameMsg msg{ram::clone_bus(m_.bus), 0, last_dispcapcnt_, {}};
  if (m_.capture_request) {
    msg.capture = 1;
    msg.dispcapcnt = last_dispcapcnt_ = *m_.capture_request;
    msg.capture_before = m_.capture_before;
  }
  in_.sender.offer(std::move(msg));
}

// skip_final_save lets a stop leave the save file untouched. The recorder is closed last, after
// the save and the profile.
void Loop::finish(const InputState& input) {
  if (!input.skip_final_save) save();
  if (in_.profile_path) {
    runtime::flush_instruction_counts(m_);
    profile::write_profile(m_.count_samples, m_.engine.content_folder / "../fid/labels_all.csv", *in_.profile_path);
  }
  mic_.reset();
  m_.mic.live_input.reset();
  if (in_.recorder) in_.recorder->close();
}

// Saves and closes the recorder first, then marks the fault as reported and writes this message
// over any earlier one.
void Loop::rescue(std::string_view what) {
  util::diag("the game stopped: {}\n", what);
  save();
  if (in_.recorder) in_.recorder->close();
  in_.shared->fault_reported.store(true);
  {
    const std::lock_guard lock(in_.shared->fault_mutex);
    in_.shared->fault = fmt::format(
        "The game stopped because of an internal error ({}). Your save was written as far as possible, "
        "but the last seconds of play may be lost.",
        what);
  }
  in_.shared->machine_ended_abnormally.store(true);
}

}  // namespace

void machine_thread(MachineThreadInput input, MachineThreadEnv env) {
  Loop loop(input, env);
  // The thread must never end without telling the player: a broken invariant or any exception in a
  // pass counts as a fault of the run, not a silent stop.
  try {
    loop.run();
  } catch (const std::exception& e) {
    loop.rescue(e.what());
  } catch (...) {
    loop.rescue("unknown error");
  }
}

// ---- the thread ------------------------------------------------------------------------------------

namespace {

struct ThreadStart {
  MachineThreadInput input;
  MachineThreadEnv env;
};

void* thread_entry(void* arg) {
  // The thread takes ownership of the start block and frees it when machine_thread returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  // "game" is the name thread listings show for this thread.
  pthread_setname_np(pthread_self(), "game");
  machine_thread(std::move(start->input), std::move(start->env));
  return nullptr;
}

}  // namespace

MachineThread::MachineThread(MachineThreadInput input, MachineThreadEnv env) {
  // The start block is handed to the thread only after pthread_create succeeds; until then the
  // unique_ptr here still owns it.
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(input), std::move(env)});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The stack size comes from kMachineThreadStack instead of the platform default.
  pthread_attr_setstacksize(&attr, kMachineThreadStack);
  const int error = pthread_create(&thread_, &attr, thread_entry, start.get());
  pthread_attr_destroy(&attr);
  if (error != 0) util::fatal(fmt::format("cannot start the machine thread: {}", std::strerror(error)));
  start.release();
  running_ = true;
}

MachineThread::~MachineThread() { join(); }

// running_ makes a second join, including the destructor's, do nothing.
void MachineThread::join() {
  if (!running_) return;
  pthread_join(thread_, nullptr);
  running_ = false;
}

}  // namespace game
