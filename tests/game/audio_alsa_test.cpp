// The ALSA streams end to end, on devices a test configuration makes: the `file` plugin writes what
// is played into a raw file and feeds a raw file to the capture side, over the `null` device.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "game/audio.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own folder under the system temp directory, named from the process id and the
// test name so that concurrent runs do not share files. TearDown clears the configuration path and
// ALSA's cached configuration, so the next test's ALSA calls parse afresh.
class AlsaFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / fmt_dir();
    fs::create_directories(dir);
    played = dir / "played.raw";
    heard = dir / "heard.raw";
  }
  void TearDown() override {
    // Unset before the global configuration is freed, so that a reload after this test cannot pick
    // up this test's file.
    unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir, ec);
  }
  static std::string fmt_dir() {
    // For process 4242 running OpensTheOutputAndGivesItsQueue this gives
    // "td_alsa_4242_OpensTheOutputAndGivesItsQueue".
    return "td_alsa_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // ALSA reads only this file: the default device plays into `played` and records from `heard`.
  void configure(const std::string& extra = "") {
    const fs::path conf = dir / "asound.conf";
    // The file plugin writes every played frame to `played` as raw bytes and reads capture data
    // from `infile`, while the null slave consumes frames without waiting. `extra` appends further
    // PCM definitions, as the device-list test does.
    std::ofstream(conf) << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << played.string()
                        << "\"\n  infile \"" << heard.string() << "\"\n  format \"raw\"\n}\n"
                        << "pcm.null {\n  type null\n}\n"
                        << extra;
    // ALSA keeps its parsed configuration globally, so it is freed before the path changes and the
    // next open reads this file.
    snd_config_update_free_global();
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }
  template <typename T>
  std::vector<T> read_raw(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A trailing partial element is dropped: 10 bytes read as float give 2 values, and the last 2
    // bytes are ignored.
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }
  fs::path dir, played, heard;
};

// Waits until `done` holds, at most `limit`.
template <typename F>
bool wait_for(F done, std::chrono::milliseconds limit) {
  // Polls every 5 ms. `done` is checked before the deadline, so a condition that holds on the last
  // poll still counts as success.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(AlsaFiles, OneSecondAtVolumeFiftyArrivesAtHalfAmplitude) {
  configure();
  // An empty setting asks for the default device. The file plugin above is expected to give 48000
  // Hz stereo.
  const auto config = game::choose_output(std::nullopt);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->rate, 48000u);
  EXPECT_EQ(config->channels, 2u);

  // The queue is full before the stream starts, as when the machine ran ahead of a slow start.
  const std::size_t samples = 2 * config->rate;  // one second of stereo
  std::vector<float> sent(samples);
  // Each value lies in -1..1. For i = 1: 7919 % 2001 = 1916, and 1.916 - 1 = 0.916.
  for (std::size_t i = 0; i < samples; ++i) sent[i] = static_cast<float>((i * 7919) % 2001) / 1000.0f - 1.0f;
  game::OutputState state;
  state.start = game::AudioClock::now();
  state.queue = std::make_shared<runtime::AudioQueue>();
  state.queue->samples.assign(sent.begin(), sent.end());
  state.volume = std::make_shared<game::VolumeCell>(50);
  // By the target_fill table in audio_test, 300 ms at 48000 Hz is 28800 samples. The 96000 queued
  // are above that, so the first callback plays, and below 4 × 28800 = 115200, so nothing is
  // trimmed.
  state.target = game::target_fill(300, config->rate);
  // A second reference to the queue, because `state` is moved into the stream.
  auto queue = state.queue;
  auto stream = game::start_output(*config, std::move(state));
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(wait_for(
      [&] {
        std::lock_guard lock(queue->mutex);
        return queue->samples.empty();
      },
      10s))
      << "the stream never drained the queue";
  // The stderr capture spans the stream's teardown, where the underrun report is expected.
  // rfind(..., 0) == 0 tests that the output starts with the text.
  testing::internal::CaptureStderr();
  stream->reset();  // the null device takes samples at once, so the queue has run dry by now
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("audio ran dry at ", 0), 0u);

  // The file may hold silence after the underrun, so only the first `samples` values are compared,
  // each at half volume.
  const auto got = read_raw<float>(played);
  ASSERT_GE(got.size(), samples);
  for (std::size_t i = 0; i < samples; ++i) ASSERT_FLOAT_EQ(got[i], sent[i] * 0.5f) << "sample " << i;
}

TEST_F(AlsaFiles, OpensTheOutputAndGivesItsQueue) {
  configure();
  testing::internal::CaptureStderr();
  auto out = game::open_audio_output(std::nullopt, 150, std::make_shared<game::VolumeCell>(100));
  // The stream is released before stderr is read, so anything printed while it shuts down is part
  // of the check.
  out.stream.reset();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.find("no sound"), std::string::npos) << printed;
  EXPECT_TRUE(out.queue);
  EXPECT_EQ(out.rate, 48000u);
}

TEST_F(AlsaFiles, AnAbsentDeviceSettingPlaysOnTheDefault) {
  configure();
  testing::internal::CaptureStderr();
  // An unknown device name is expected to fall back to the default with a notice, not to end in
  // silence.
  auto out = game::open_audio_output(std::string("no such card"), 150, std::make_shared<game::VolumeCell>(100));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("the output device no such card is not there: the default plays\n"), std::string::npos)
      << printed;
  EXPECT_TRUE(out.stream);
}

TEST_F(AlsaFiles, WithoutADeviceTheGameGoesOnSilent) {
  // A default device whose slave does not exist.
  const fs::path conf = dir / "asound.conf";
  std::ofstream(conf) << "pcm.!default {\n  type plug\n  slave.pcm \"nowhere\"\n}\n";
  snd_config_update_free_global();
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  testing::internal::CaptureStderr();
  auto out = game::open_audio_output(std::nullopt, 150, std::make_shared<game::VolumeCell>(100));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "no sound: no output device\n");
  EXPECT_FALSE(out.stream);
  // A failed open leaves both the stream and the queue empty.
  EXPECT_FALSE(out.queue) << "without a device the machine keeps no queue";
}

TEST_F(AlsaFiles, TheMicrophoneBringsTheInputIntoTheBuffer) {
  // The capture side reads its input from a pipe, so that it takes exactly what the test writes and
  // then waits, as a real microphone would.
  ASSERT_EQ(::mkfifo(heard.c_str(), 0600), 0);
  std::vector<std::int16_t> input(9600);
  // Values run from -30000 to 29999. For i = 0 the value is -30000.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::int16_t>((i * 613) % 60000 - 30000);
  std::thread writer([&] {
    std::ofstream pipe(heard, std::ios::binary);
    pipe.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * 2));
    pipe.flush();
    // The pipe stays open for 300 ms, so the capture never sees end of file while the stream is
    // running.
    std::this_thread::sleep_for(300ms);  // the stream is stopped before the pipe ends
  });
  configure();
  testing::internal::CaptureStderr();
  auto mic = game::open_microphone();
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(mic) << printed;
  EXPECT_EQ(printed, "microphone: 48000 Hz\n");
  const bool arrived = wait_for(
      [&] {
        std::lock_guard lock(mic->buffer->mutex);
        return mic->buffer->samples.size() >= 4800;
      },
      10s);
  std::vector<float> got;
  {
    std::lock_guard lock(mic->buffer->mutex);
    got.assign(mic->buffer->samples.begin(), mic->buffer->samples.end());
  }
  mic->stream.reset();
  // Joined before any ASSERT can return, since destroying a joinable std::thread calls
  // std::terminate.
  writer.join();
  ASSERT_TRUE(arrived) << got.size() << " samples";
  ASSERT_LE(got.size(), input.size());
  // Each captured value is the input over 32768. For i = 0: -30000 / 32768 ≈ -0.9155. Fewer
  // samples than were written is accepted.
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_FLOAT_EQ(got[i], input[i] / 32768.0f) << "sample " << i;
}

TEST_F(AlsaFiles, NoCaptureDeviceIsReported) {
  const fs::path conf = dir / "asound.conf";
  // The same missing-slave configuration, here used to check the capture side.
  std::ofstream(conf) << "pcm.!default {\n  type plug\n  slave.pcm \"nowhere\"\n}\n";
  snd_config_update_free_global();
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  testing::internal::CaptureStderr();
  const auto mic = game::open_microphone();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "no microphone: no input device\n");
  ASSERT_FALSE(mic);
  EXPECT_EQ(mic.error(), "no input device");
}

TEST_F(AlsaFiles, OutputDevicesAreListedFromTheHints) {
  // A named PCM with a hint description. The listing is expected to return the name "speakers",
  // not the description.
  configure("pcm.speakers {\n  type null\n  hint.description \"Test speakers\"\n}\n");
  const auto devices = game::list_output_devices();
  EXPECT_NE(std::ranges::find(devices, "speakers"), devices.end());
  EXPECT_EQ(std::ranges::find(devices, "Test speakers"), devices.end()) << "names, not descriptions";
}

}  // namespace
